// Carrying a call across a restart of the application, and the realtime session that the UI
// framework hosts for the call: what is saved and restored, the session record, the requests
// queued for the framework and the reaction to its events.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_state.h"
#include "app/host_bridge.h"
#include "automerge_doc/document.h"
#include "model/call_continuation.h"
#include "welm_ui/realtime.h"

namespace chat {

// The realtime application the program's sessions belong to.
inline constexpr std::string_view kRealtimeApplicationId = "welm.chat";

// The continuation of the current call: its voice channel's workspace and id, the media in use
// and the control choices. None outside a call, when the call's channel is not a voice channel
// of the view model, or when the result would not be restorable.
std::optional<ChatCallContinuation> active_call_channel(const ChatState& app);
// Both ids are valid call ids, the microphone is in use and shared audio is not.
bool call_continuation_is_restorable(const ChatCallContinuation& continuation);
// The session record {"welm.chat", workspace, channel, media, controls} of a continuation.
RealtimeSessionRecord realtime_session_record(const ChatCallContinuation& continuation);
// Whether a session record and a continuation differ: only one of them present, or any of the
// ids, facets or intents different.
bool session_differs(const std::optional<RealtimeSessionRecord>& session,
                     const std::optional<ChatCallContinuation>& continuation);

// The JSON form of the current call's continuation; none outside a call.
std::optional<welm_ui::realtime::SavedState> save_call_continuation(const ChatState& app);
// Takes back a saved continuation: it must be JSON, decode, be restorable and name a voice
// channel of its workspace in `doc`. It is kept for the restore that the framework reports
// later; anything else is refused (false) and changes nothing.
bool restore_call_continuation(CallViewAndHost& call, const welm_ui::realtime::SavedState& state,
                               const automerge_doc::Document& doc);

// The voice channels of `doc` whose call lists the local user.
std::vector<std::string> local_user_calls(const ChatState& app, const automerge_doc::Document& doc);

// Queues a session start when a call is active and no session exists or was asked for, a live
// notice after a restored session went live, then hands over every queued request once.
std::vector<HostRequest> realtime_session(ChatState& app);
// Follows the framework's report on a session request or on the session's lifecycle.
void handle_realtime_host_event(ChatState& app, const welm_ui::realtime::HostEvent& event);

}  // namespace chat
