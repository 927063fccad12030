/*
 * Saves an active voice call as a JSON continuation and restores it, and drives the realtime host
 * session for that call. `realtime_session` queues SessionStart and SessionLiveNotice requests in
 * `app.call.host` and hands them over. `handle_realtime_host_event` updates the same HostBridge
 * from request outcomes and session lifecycle events. That shared state (requested flag, handle,
 * announced session record, restored continuation, pending leave) links the two paths. The ChatApp
 * members at the end only forward to the free functions.
 */
#include "app/continuity.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "app/chat_app.h"
#include "app/sync.h"
#include "doc/access.h"
#include "doc/readers.h"
#include "model/json_forms.h"

namespace chat {

namespace rt = welm_ui::realtime;

// Yields a continuation only for an active call whose channel is a Voice channel in the view.
// Microphone is always on and shared audio always off, so the restorable check can fail here only
// on the ids.
std::optional<ChatCallContinuation> active_call_channel(const ChatState& app) {
    const CallView& call = app.call.call_view;
    if (!call.call_active) return std::nullopt;
    const auto channel = std::find_if(app.view.channels.begin(), app.view.channels.end(), [&](const Channel& c) {
        return c.id == call.call_channel && c.kind == ChannelKind::Voice;
    });
    if (channel == app.view.channels.end()) return std::nullopt;
    ChatCallContinuation continuation;
    continuation.workspace_id = channel->workspace;
    continuation.channel_id = call.call_channel;
    continuation.media = {.microphone = true,
                          .camera = !call.camera_off,
                          .screen_share = call.sharing_screen,
                          .share_audio = false};
    continuation.controls = {.microphone_muted = call.muted,
                             .camera_muted = call.camera_off,
                             .screen_share_paused = false,
                             .share_audio_muted = true};
    if (!call_continuation_is_restorable(continuation)) return std::nullopt;
    return continuation;
}

// Requires valid workspace and channel ids, the microphone on and no shared audio.
bool call_continuation_is_restorable(const ChatCallContinuation& continuation) {
    return is_valid_call_id(continuation.workspace_id) && is_valid_call_id(continuation.channel_id) &&
           continuation.media.microphone && !continuation.media.share_audio;
}

RealtimeSessionRecord realtime_session_record(const ChatCallContinuation& continuation) {
    return RealtimeSessionRecord{std::string(kRealtimeApplicationId), continuation.workspace_id,
                                 continuation.channel_id, continuation.media, continuation.controls};
}

// Returns true when exactly one side is present and false when both are absent. Otherwise it
// compares workspace, channel, media and controls; the record's session id and application are not
// compared.
bool session_differs(const std::optional<RealtimeSessionRecord>& session,
                     const std::optional<ChatCallContinuation>& continuation) {
    if (session.has_value() != continuation.has_value()) return true;
    if (!session) return false;
    return session->workspace_id != continuation->workspace_id || session->channel_id != continuation->channel_id ||
           session->media != continuation->media || session->controls != continuation->controls;
}

std::optional<rt::SavedState> save_call_continuation(const ChatState& app) {
    const std::optional<ChatCallContinuation> continuation = active_call_channel(app);
    if (!continuation) return std::nullopt;
    const std::string json = encode_call_continuation(*continuation);
    rt::SavedState state;
    state.format = rt::SavedState::Format::Json;
    // Reserves at least 128 bytes: a 90-byte JSON text still reserves 128.
    state.bytes.reserve(std::max<std::size_t>(128, json.size()));
    state.bytes.assign(json.begin(), json.end());
    return state;
}

// Only the Json format is accepted. The decoded continuation must be restorable and name a Voice
// channel of the same workspace read from the document. On success it is only stored in
// `restored_continuation`; no request is queued here.
bool restore_call_continuation(CallViewAndHost& call, const rt::SavedState& state,
                               const automerge_doc::Document& doc) {
    if (state.format != rt::SavedState::Format::Json) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(state.bytes.data()), state.bytes.size());
    json_records::Result<ChatCallContinuation> decoded = decode_call_continuation(bytes);
    if (!decoded) return false;
    if (!call_continuation_is_restorable(*decoded)) return false;
    const std::vector<Channel> channels = read_channels(doc);
    const bool known = std::any_of(channels.begin(), channels.end(), [&](const Channel& c) {
        return c.id == decoded->channel_id && c.workspace == decoded->workspace_id && c.kind == ChannelKind::Voice;
    });
    if (!known) return false;
    call.host.restored_continuation = std::move(*decoded);
    return true;
}

std::vector<HostRequest> realtime_session(ChatState& app) {
    HostBridge& host = app.call.host;
    // At most one start request is outstanding: `session_requested` blocks repeats until an
    // outcome clears it or a handle exists.
    if (!host.session_handle && !host.session_requested) {
        if (const std::optional<ChatCallContinuation> continuation = active_call_channel(app)) {
            host.session_requested = true;
            host.host_requests.push_back(
                next_host_request(host, SessionStart{realtime_session_record(*continuation)}));
        }
    }
    // The live flag is consumed once. The notice goes out only when the announced session's
    // channel is the active call's channel; otherwise the flag is dropped.
    if (host.session_live) {
        host.session_live = false;
        if (host.session && app.call.call_view.call_active && host.session->channel_id == app.call.call_view.call_channel) {
            host.host_requests.push_back(next_host_request(host, SessionLiveNotice{host.session->session}));
        }
    }
    // Hands over the queued requests and leaves the queue empty.
    return std::exchange(host.host_requests, {});
}

namespace {

// Refused and Withdrawn clear the requested flag so that the next `realtime_session` may ask
// again. Granted also stores the handle, which then stops further requests.
void handle_outcome(HostBridge& host, const rt::RequestOutcome& outcome) {
    switch (outcome.kind) {
        case rt::RequestOutcome::Kind::Granted:
            host.session_requested = false;
            host.session_handle = outcome.handle;
            break;
        case rt::RequestOutcome::Kind::Restored:
            host.restored_session_ready = true;
            break;
        case rt::RequestOutcome::Kind::Refused:
        case rt::RequestOutcome::Kind::Withdrawn:
            host.session_requested = false;
            break;
        case rt::RequestOutcome::Kind::Other:
            break;
    }
}

// False when no handle is held.
bool names_handle(const HostBridge& host, const std::string& session) {
    return host.session_handle && *host.session_handle == session;
}

// Announcements from another application, or that are not restorable, are ignored; an accepted one
// replaces `host.session`. An update is answered only for the current session, with texts, and
// when it matches the restored continuation exactly; with no restored continuation,
// `session_differs` is true and nothing is sent. The last three cases act only when the event
// names the held handle.
void handle_lifecycle(HostBridge& host, const rt::SessionLifecycle& lifecycle) {
    if (const auto* announced = std::get_if<rt::SessionAnnounced>(&lifecycle)) {
        if (announced->application != kRealtimeApplicationId) return;
        const ChatCallContinuation continuation{announced->workspace_id, announced->channel_id, announced->media,
                                                announced->controls};
        if (!call_continuation_is_restorable(continuation)) return;
        RealtimeSessionRecord record = realtime_session_record(continuation);
        record.session = announced->session;
        host.session = std::move(record);
    } else if (const auto* updated = std::get_if<rt::SessionUpdated>(&lifecycle)) {
        if (!host.session || host.session->session != updated->session) return;
        if (updated->texts.empty() || session_differs(host.session, host.restored_continuation)) return;
        host.host_requests.push_back(next_host_request(host, SessionAnswer{host.session->session, updated->texts}));
    } else if (const auto* ended = std::get_if<rt::SessionEnded>(&lifecycle)) {
        if (names_handle(host, ended->session)) host.pending_leave_request = ended->session;
    } else if (const auto* record = std::get_if<rt::SessionRecordWithdrawn>(&lifecycle)) {
        if (names_handle(host, record->session)) host.session.reset();
    } else if (const auto* handle = std::get_if<rt::SessionHandleWithdrawn>(&lifecycle)) {
        if (names_handle(host, handle->session)) host.session_handle.reset();
    }
}

}  // namespace

// An event whose detail does not hold the variant its kind names is ignored.
void handle_realtime_host_event(ChatState& app, const rt::HostEvent& event) {
    if (event.kind == rt::kRequestOutcomeEvent) {
        if (const auto* outcome = std::get_if<rt::RequestOutcome>(&event.detail)) handle_outcome(app.call.host, *outcome);
    } else if (event.kind == rt::kSessionLifecycleEvent) {
        if (const auto* lifecycle = std::get_if<rt::SessionLifecycle>(&event.detail)) {
            handle_lifecycle(app.call.host, *lifecycle);
        }
    }
}

}  // namespace chat

namespace chat {

// Each member passes the app itself, or its call part, to the free function of the same name.
std::optional<welm_ui::realtime::SavedState> ChatApp::save_call_continuation() const {
    return chat::save_call_continuation(*this);
}

bool ChatApp::restore_call_continuation(const welm_ui::realtime::SavedState& state, automerge_doc::Document& doc) {
    return chat::restore_call_continuation(call, state, doc);
}

std::vector<HostRequest> ChatApp::realtime_session() { return chat::realtime_session(*this); }

void ChatApp::handle_realtime_host_event(const welm_ui::realtime::HostEvent& event) {
    chat::handle_realtime_host_event(*this, event);
}

}  // namespace chat
