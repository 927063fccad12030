/*
 * Holds one local realtime session across frames and the call state kept on disk. start() runs
 * once: it takes the kept call and either hands it to the continuity and queues a restored
 * announcement, or marks stale state. after_frame() then grants queued session requests, drops the
 * session when the call ends or changes channel, and rewrites or forgets the kept call whenever
 * the saved bytes or the application change. Events collect in events_ until take_events() moves
 * them out, and the stale markers are each read once. close() keeps the final state marked clean
 * for the next start.
 */
#include "welm_ui/session_host.h"

#include <cstdio>
#include <string_view>
#include <utility>
#include <variant>

#include "json_records/reader.h"
#include "welm_actions/executor.h"
#include "welm_actions/log.h"
#include "welm_actions/resource.h"
#include "welm_ui/widget.h"

namespace welm_ui::realtime {
namespace {

using json_records::Content;

// Searches the map's parallel keys and values linearly and returns the first match, so a repeated
// key later in the object is ignored; null for a non-map or a missing key.
const Content* member(const Content& object, std::string_view key) {
    if (object.kind != Content::Kind::Map) return nullptr;
    for (std::size_t i = 0; i < object.keys.size(); ++i) {
        if (object.keys[i] == key) return &object.values[i];
    }
    return nullptr;
}

// On failure `out` is left untouched; a present key with a non-string value also fails.
bool read_text(const Content& object, std::string_view key, std::string& out) {
    const Content* value = member(object, key);
    if (value == nullptr || value->kind != Content::Kind::String) return false;
    out = value->string;
    return true;
}

// Pairs `names` and `flags` by position. It fails if the inner object or any named flag is missing
// or not a bool, and flags written before the failing name keep their new values.
bool read_flags(const Content& object, std::string_view key,
                std::initializer_list<std::string_view> names, std::initializer_list<bool*> flags) {
    const Content* inner = member(object, key);
    if (inner == nullptr || inner->kind != Content::Kind::Map) return false;
    auto flag = flags.begin();
    for (std::string_view name : names) {
        const Content* value = member(*inner, name);
        if (value == nullptr || value->kind != Content::Kind::Bool) return false;
        **flag++ = value->boolean;
    }
    return true;
}

// The call resource of a voice channel, and its action that takes the local user out.
constexpr std::string_view kCallResourcePrefix = "chat.call:";
constexpr std::string_view kLeaveAction = "leave";

}  // namespace

// Rejects non-JSON formats, parse errors and trailing input after the root value. Every field is
// required, and extra keys are ignored. Example: an object with ids and "media" but no "controls"
// yields none.
std::optional<CallFields> read_call_fields(const SavedState& state) {
    if (state.format != SavedState::Format::Json) return std::nullopt;
    json_records::Reader reader(
        std::string_view(reinterpret_cast<const char*>(state.bytes.data()), state.bytes.size()));
    Content root;
    if (!reader.parse_content(root) || !reader.end()) return std::nullopt;
    CallFields fields;
    RealtimeMediaFacets& m = fields.media;
    RealtimeControlIntent& c = fields.controls;
    if (!read_text(root, "workspace_id", fields.workspace_id) ||
        !read_text(root, "channel_id", fields.channel_id) ||
        !read_flags(root, "media", {"microphone", "camera", "screen_share", "share_audio"},
                    {&m.microphone, &m.camera, &m.screen_share, &m.share_audio}) ||
        !read_flags(
            root, "controls",
            {"microphone_muted", "camera_muted", "screen_share_paused", "share_audio_muted"},
            {&c.microphone_muted, &c.camera_muted, &c.screen_share_paused, &c.share_audio_muted})) {
        return std::nullopt;
    }
    return fields;
}

// Pre-increment makes the first handle "local-1", then "local-2"; 0 is never used.
std::string LocalSessionHost::next_handle() {
    return "local-" + std::to_string(++handles_);
}

// Empty when no session is live; this is the application name stored with the kept call.
std::string LocalSessionHost::application() const {
    return live_record_ ? live_record_->session : std::string();
}

void LocalSessionHost::start(RealtimeContinuity* continuity, automerge_doc::Document& doc) {
    std::optional<kept::KeptCall> kept = files_.take_call();
    // Nothing kept means nothing carries over, so every call entry of the local user counts as
    // stale.
    if (!kept) {
        stale_everywhere_ = true;
        return;
    }
    const std::optional<CallFields> fields = read_call_fields(kept->state);
    // The continuity is asked only for a call kept at a clean close; the short-circuit skips the
    // call otherwise.
    const bool restored = kept->clean && continuity != nullptr &&
                          continuity->restore_call_continuation(kept->state, doc);
    // The announcement needs the parsed workspace and channel and a non-empty application, on top
    // of the continuity's acceptance.
    if (restored && fields && !kept->application.empty()) {
        const std::string handle = next_handle();
        live_handle_ = handle;
        live_record_ = RealtimeSessionRecord{kept->application, fields->workspace_id,
                                             fields->channel_id, fields->media, fields->controls};
        // The first after_frame checks that the application really rejoined this channel.
        expect_rejoin_ = fields->channel_id;
        events_.push_back(HostEvent{kSessionLifecycleEvent,
                                    SessionLifecycle{SessionAnnounced{
                                        kept->application, handle, fields->workspace_id,
                                        fields->channel_id, fields->media, fields->controls}}});
        events_.push_back(
            HostEvent{kRequestOutcomeEvent, RequestOutcome{RequestOutcome::Kind::Restored, {}}});
        return;
    }
    // Any failed carry-over marks the kept channel stale when it could be read, and everything
    // stale as well.
    if (fields) stale_channel_ = fields->channel_id;
    stale_everywhere_ = true;
}

std::vector<HostEvent> LocalSessionHost::take_events() {
    // Leaves the queue empty so each event is delivered once.
    return std::exchange(events_, {});
}

// Replaces any live session without queueing a withdrawal for it; the Granted outcome carries the
// new handle.
void LocalSessionHost::grant(const SessionStart& start) {
    const std::string handle = next_handle();
    live_handle_ = handle;
    live_record_ = start.record;
    events_.push_back(
        HostEvent{kRequestOutcomeEvent, RequestOutcome{RequestOutcome::Kind::Granted, handle}});
}

void LocalSessionHost::withdraw() {
    if (!live_handle_) return;
    // Queues the record withdrawal before the handle withdrawal, both with the same handle.
    const std::string handle = *std::exchange(live_handle_, std::nullopt);
    live_record_.reset();
    events_.push_back(
        HostEvent{kSessionLifecycleEvent, SessionLifecycle{SessionRecordWithdrawn{handle}}});
    events_.push_back(
        HostEvent{kSessionLifecycleEvent, SessionLifecycle{SessionHandleWithdrawn{handle}}});
}

void LocalSessionHost::after_frame(std::vector<HostRequest> requests,
                                   std::optional<SavedState> current) {
    for (HostRequest& request : requests) {
        if (const auto* start = std::get_if<SessionStart>(&request.payload)) {
            grant(*start);
        } else if (const auto* failed = std::get_if<RestoreFailureNotice>(&request.payload)) {
            // The application left the restored call again; the session is over.
            if (live_handle_ && *live_handle_ == failed->session) {
                // Only clears the session; no withdrawal events are queued for a session the
                // application itself gave up.
                live_handle_.reset();
                live_record_.reset();
            }
        }
        // Live notices and answers need nothing from a local host.
    }

    // Fields are none outside a call and also when the current state does not parse.
    const std::optional<CallFields> fields = current ? read_call_fields(*current) : std::nullopt;
    // Checked once, on the first frame after a restore. Example: restored "c1" with the current
    // channel "c2" or no call makes "c1" stale.
    if (expect_rejoin_) {
        if (!fields || fields->channel_id != *expect_rejoin_) stale_channel_ = *expect_rejoin_;
        expect_rejoin_.reset();
    }
    // A session lasts as long as the call in its channel: when the call ends or moves to another
    // channel, the session is withdrawn and the application asks for a new one.
    if (live_handle_ &&
        (!current || (fields && live_record_ && fields->channel_id != live_record_->channel_id))) {
        // A current state that does not parse does not withdraw; only a missing state or a parsed
        // channel that differs from the record's does.
        withdraw();
    }

    if (current) {
        Written now{application(), current->bytes};
        // Comparing the application and the bytes together rewrites the file when either changes.
        // The call is kept as not clean, so a process that ends without close leaves it to be
        // reported stale. written_ only advances after a successful keep, so a failed write is
        // retried next frame.
        if (written_ != now) {
            if (files_.keep_call(kept::KeptCall{false, now.application, *current}))
                written_ = std::move(now);
        }
    } else if (written_) {
        // Forgets the kept call only once, after something was written.
        files_.forget_call();
        written_.reset();
    }
}

std::optional<std::string> LocalSessionHost::take_stale_channel() {
    // Reading clears the value, so each stale channel is reported once.
    return std::exchange(stale_channel_, std::nullopt);
}

bool LocalSessionHost::take_stale_everywhere() {
    // Reading resets the flag, so it is true at most once per set.
    return std::exchange(stale_everywhere_, false);
}

void LocalSessionHost::close(std::optional<SavedState> current) {
    if (current) {
        // Kept as clean, which is what lets the next start offer it to the continuity.
        files_.keep_call(kept::KeptCall{true, application(), std::move(*current)});
    } else {
        files_.forget_call();
    }
    // Resetting makes the next after_frame write again instead of taking the file as current.
    written_.reset();
}

bool leave_stale_call(widget::Widget& app, automerge_doc::Document& doc,
                      const welm_actions::ActionRegistry& registry, const std::string& channel) {
    welm_actions::Resource call;
    // The resource key is the prefix plus the channel, e.g. channel "abc" gives "chat.call:abc".
    if (!app.resource_at(doc, std::string(kCallResourcePrefix) + channel, call)) return false;
    const welm_actions::ActionSpec* leave = call.find_action(kLeaveAction);
    if (leave == nullptr) return false;
    // The leave action takes no arguments; a failed dispatch is logged with the action's kind.
    const welm_actions::EncodedAction encoded = leave->run(welm_actions::ActionArgs{});
    auto receipt = welm_actions::executor::dispatch_encoded(registry, doc, encoded);
    if (!receipt) {
        welm_actions::log::action_dispatch_failed(receipt.error(), encoded.kind);
        return false;
    }
    return true;
}

}  // namespace welm_ui::realtime
