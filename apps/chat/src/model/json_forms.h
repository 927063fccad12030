// The JSON forms of the chat records: compact text with keys in field order, and strict
// reading (see json_records/records.h for the rules and the error texts). Including this
// header gives every record below `json_records::to_json`, `from_json` and `to_debug`, also
// as parts of larger forms such as chat actions.
#pragma once

#include <string>
#include <string_view>

#include "json_records/records.h"
#include "model/agent_work.h"
#include "model/call_continuation.h"
#include "model/records.h"

// {"Image":{...}}, {"Video":{...}} or {"File":{...}}.
template <>
struct json_records::Form<chat::Attachment> {
    static constexpr auto layout = json_records::external_union<chat::Attachment>(
        "Attachment",
        json_records::variant<chat::ImageAttachment>(
            "Image", "Image",
            json_records::field("name", &chat::ImageAttachment::name),
            json_records::field("blob", &chat::ImageAttachment::blob),
            json_records::field("w", &chat::ImageAttachment::w),
            json_records::field("h", &chat::ImageAttachment::h)),
        json_records::variant<chat::VideoAttachment>(
            "Video", "Video",
            json_records::field("name", &chat::VideoAttachment::name),
            json_records::field("blob", &chat::VideoAttachment::blob),
            json_records::field("w", &chat::VideoAttachment::w),
            json_records::field("h", &chat::VideoAttachment::h),
            json_records::field("size", &chat::VideoAttachment::size)),
        json_records::variant<chat::FileAttachment>(
            "File", "File",
            json_records::field("name", &chat::FileAttachment::name),
            json_records::field("blob", &chat::FileAttachment::blob),
            json_records::field("size", &chat::FileAttachment::size)));
};

template <>
struct json_records::Form<chat::Mention> {
    static constexpr auto layout = json_records::record<chat::Mention>(
        "Mention",
        json_records::field("user", &chat::Mention::user),
        json_records::field("start", &chat::Mention::start),
        json_records::field("len", &chat::Mention::len),
        json_records::field("is_agent", &chat::Mention::is_agent));
};

template <>
struct json_records::Form<chat::SpanUnit> {
    static constexpr auto layout = json_records::unit_enum<chat::SpanUnit>(
        "SpanUnit", json_records::name(chat::SpanUnit::Chars, "Chars"),
        json_records::name(chat::SpanUnit::Bytes, "Bytes"));
};

template <>
struct json_records::Form<chat::Span> {
    static constexpr auto layout = json_records::record<chat::Span>(
        "Span",
        json_records::field("start", &chat::Span::start),
        json_records::field("end", &chat::Span::end),
        json_records::field("unit", &chat::Span::unit));
};

// "span" is always written, as null when absent; an object may leave it out.
template <>
struct json_records::Form<chat::ResourceRef> {
    static constexpr auto layout = json_records::record<chat::ResourceRef>(
        "ResourceRef",
        json_records::field("kind", &chat::ResourceRef::kind),
        json_records::field("id", &chat::ResourceRef::id),
        json_records::field("label", &chat::ResourceRef::label),
        json_records::field("span", &chat::ResourceRef::span));
};

// "Text" / "Voice" (the document stores the lower-case words).
template <>
struct json_records::Form<chat::ChannelKind> {
    static constexpr auto layout = json_records::unit_enum<chat::ChannelKind>(
        "ChannelKind", json_records::name(chat::ChannelKind::Text, "Text"),
        json_records::name(chat::ChannelKind::Voice, "Voice"));
};

template <>
struct json_records::Form<realtime_continuity::RealtimeMediaFacets> {
    using R = realtime_continuity::RealtimeMediaFacets;
    static constexpr auto layout = json_records::record<R>(
        "RealtimeMediaFacets",
        json_records::field("microphone", &R::microphone),
        json_records::field("camera", &R::camera),
        json_records::field("screen_share", &R::screen_share),
        json_records::field("share_audio", &R::share_audio)).deny_unknown_fields();
};

template <>
struct json_records::Form<realtime_continuity::RealtimeControlIntent> {
    using R = realtime_continuity::RealtimeControlIntent;
    static constexpr auto layout = json_records::record<R>(
        "RealtimeControlIntent",
        json_records::field("microphone_muted", &R::microphone_muted),
        json_records::field("camera_muted", &R::camera_muted),
        json_records::field("screen_share_paused", &R::screen_share_paused),
        json_records::field("share_audio_muted", &R::share_audio_muted)).deny_unknown_fields();
};

// The saved call state refuses keys it does not know, at every level.
template <>
struct json_records::Form<chat::ChatCallContinuation> {
    static constexpr auto layout = json_records::record<chat::ChatCallContinuation>(
        "ChatCallContinuation",
        json_records::field("workspace_id", &chat::ChatCallContinuation::workspace_id),
        json_records::field("channel_id", &chat::ChatCallContinuation::channel_id),
        json_records::field("media", &chat::ChatCallContinuation::media),
        json_records::field("controls", &chat::ChatCallContinuation::controls)).deny_unknown_fields();
};

// ---- agent work ----

// {"state":"taken"}, {"state":"waiting","app":..}, {"state":"doing","did":..,"about":..},
// {"state":"done","did":..}, {"state":"refused"}.
template <>
struct json_records::Form<chat::AgentWorkState> {
    using S = chat::AgentWorkState;
    static constexpr auto layout = json_records::internal_union<S>(
        "AgentWorkState", "state",
        json_records::variant<S::Taken>("taken", "Taken"),
        json_records::variant<S::Waiting>("waiting", "Waiting", json_records::field("app", &S::Waiting::app)),
        json_records::variant<S::Doing>("doing", "Doing", json_records::field("did", &S::Doing::did),
                                        json_records::field("about", &S::Doing::about)),
        json_records::variant<S::Done>("done", "Done", json_records::field("did", &S::Done::did)),
        json_records::variant<S::Refused>("refused", "Refused"));
};

// "model" / "floor".
template <>
struct json_records::Form<chat::ReasoningRoute> {
    static constexpr auto layout = json_records::unit_enum<chat::ReasoningRoute>(
        "ReasoningRoute", json_records::name(chat::ReasoningRoute::Model, "model", "Model"),
        json_records::name(chat::ReasoningRoute::Floor, "floor", "Floor"));
};

template <>
struct json_records::Form<chat::AgentReasoning> {
    static constexpr auto layout = json_records::record<chat::AgentReasoning>(
        "AgentReasoning",
        json_records::field("route", &chat::AgentReasoning::route),
        json_records::field("why", &chat::AgentReasoning::why).with_default());
};

// {"outcome":"asked"}, {"outcome":"applied"}, {"outcome":"no_change"},
// {"outcome":"refused","why":..}.
template <>
struct json_records::Form<chat::AgentStepOutcome> {
    using O = chat::AgentStepOutcome;
    static constexpr auto layout = json_records::internal_union<O>(
        "AgentStepOutcome", "outcome",
        json_records::variant<O::Asked>("asked", "Asked"),
        json_records::variant<O::Applied>("applied", "Applied"),
        json_records::variant<O::NoChange>("no_change", "NoChange"),
        json_records::variant<O::Refused>("refused", "Refused", json_records::field("why", &O::Refused::why)));
};

// "id" is left out while empty and "sequence" while 0; both read as those when missing.
template <>
struct json_records::Form<chat::AgentStep> {
    static constexpr auto layout = json_records::record<chat::AgentStep>(
        "AgentStep",
        json_records::field("id", &chat::AgentStep::id).with_default().skip_when_default(),
        json_records::field("sequence", &chat::AgentStep::sequence).with_default().skip_when_default(),
        json_records::field("resource", &chat::AgentStep::resource),
        json_records::field("label", &chat::AgentStep::label),
        json_records::field("outcome", &chat::AgentStep::outcome));
};

// "reasoning" is written only when present and "trace" only when not empty.
template <>
struct json_records::Form<chat::AgentWork> {
    static constexpr auto layout = json_records::record<chat::AgentWork>(
        "AgentWork",
        json_records::field("state", &chat::AgentWork::state),
        json_records::field("since", &chat::AgentWork::since),
        json_records::field("reasoning", &chat::AgentWork::reasoning).with_default().skip_when_default(),
        json_records::field("trace", &chat::AgentWork::trace).with_default().skip_when_default());
};

template <>
struct json_records::Form<chat::StoredAgentTransition> {
    static constexpr auto layout = json_records::record<chat::StoredAgentTransition>(
        "StoredAgentTransition",
        json_records::field("state", &chat::StoredAgentTransition::state),
        json_records::field("since", &chat::StoredAgentTransition::since));
};

namespace chat {

// Compact JSON of the records kept as text in the document or handed to the framework.
// These never fail.
std::string encode_resource_ref(const ResourceRef& ref);
std::string encode_call_continuation(const ChatCallContinuation& state);
std::string encode_stored_transition(const StoredAgentTransition& transition);
// The text null when absent.
std::string encode_optional_reasoning(const std::optional<AgentReasoning>& reasoning);
std::string encode_step_outcome(const AgentStepOutcome& outcome);
std::string encode_agent_work(const AgentWork& work);

// Strict reading of the same texts (from the document, or the framework's saved bytes). The
// error carries the message and the position where reading stopped.
json_records::Result<ResourceRef> decode_resource_ref(std::string_view text);
json_records::Result<ChatCallContinuation> decode_call_continuation(std::string_view bytes);
json_records::Result<StoredAgentTransition> decode_stored_transition(std::string_view text);
// null reads as absent.
json_records::Result<std::optional<AgentReasoning>> decode_optional_reasoning(std::string_view text);
json_records::Result<AgentStepOutcome> decode_step_outcome(std::string_view text);
json_records::Result<AgentWork> decode_agent_work(std::string_view text);

}  // namespace chat
