// The per-frame sync: everything that came back from outside the UI thread or outside the program
// since the last frame, then the snapshot rebuilt from the document.
#pragma once

#include "app/chat_state.h"
#include "app/host_bridge.h"
#include "automerge_doc/document.h"

namespace chat {

inline constexpr std::string_view kApplicationId = "so.welm.chat";

// The steps of ChatApp::sync, in their order.
void sync_frame(ChatState& app, automerge_doc::Document& doc);

// Each step on its own.
void take_host_leave_request(ChatState& app, automerge_doc::Document& doc);
// Resumes the call of a restored session when the framework reported it and it matches the
// continuation kept by restore. A session that shares the screen starts the pick of the screen on
// a thread of its own and goes live when finish_restored_screen_share has its result.
void restore_realtime_session(ChatState& app, automerge_doc::Document& doc);
// Takes the result of a restored session's screen pick once it is back: the share starts and the
// session goes live, or (nothing picked, or the share cannot start) the call ends and the
// framework is told. A result for a call that was left meanwhile is dropped.
void finish_restored_screen_share(ChatState& app, automerge_doc::Document& doc);
// In the live application, first repairs containers two copies made apart when the document
// changed since the last sync (changes from other copies arrive between frames).
void seed_and_write_local_user(ChatState& app, automerge_doc::Document& doc);
void poll_listing_result(ChatState& app);
// In the live application, takes how replication stands when it changed, and notes when a
// notice of it starts or stops showing (each needs drawing).
void take_sync_status(ChatState& app);
void poll_import_result(ChatState& app, automerge_doc::Document& doc);
// The media pump of a live application; a screenshot application only tears media down.
void run_call_media(ChatState& app, automerge_doc::Document& doc);

// Dispatches MarkRead for the selected channel when the user is at the newest message and its
// read marker is behind.
void mark_current_channel_read(ChatState& app, automerge_doc::Document& doc);
// Dispatches the local screen-sharing flag while a call is active.
void publish_screen_share(ChatState& app, automerge_doc::Document& doc);
// The next request for the host, numbered by the bridge's saturating counter (the first is 1).
HostRequest next_host_request(HostBridge& bridge, HostRequestPayload payload);

}  // namespace chat
