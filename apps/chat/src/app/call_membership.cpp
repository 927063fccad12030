/*
 * Joins the local user to a voice channel and publishes their call state, both as chat actions
 * dispatched into the document. join_voice_channel first leaves any call in a different channel.
 * It then opens the view and records membership, the transport's address and the call state. Last,
 * it starts the microphone, the peer connections and the join tone. publish_call_state sends
 * nothing unless the view's call is active.
 */
#include "app/call_membership.h"

#include <optional>
#include <string>

#include "actions/constructors.h"
#include "actions/dispatch.h"
#include "app/call_view.h"
#include "app/commands.h"
#include "app/media_pump.h"
#include "audio/tones.h"
#include "media/frame.h"

namespace chat {

void join_voice_channel(ChatState& app, std::string_view channel_id, automerge_doc::Document& doc) {
    if (!check_write_permission(app.identity)) return;
    const std::string channel(channel_id);
    const std::string& user = app.identity.local_user.id;
    CallView& view = app.call.call_view;
    // The leave reads view.call_channel, so it has to come before open_call_view(view, channel).
    if (view.call_active && view.call_channel != channel) {
        dispatch_chat_action(app.framework.action_host, doc, new_leave_call(view.call_channel, user));
    }
    open_call_view(view, channel);
    dispatch_chat_action(app.framework.action_host, doc, new_join_call(channel, user));
    // The transport's address is dispatched only when the transport reports one; without it the
    // join goes on regardless.
    if (const std::optional<std::string> ticket = app.media.media_transport->address()) {
        dispatch_chat_action(app.framework.action_host, doc, ChatAction::SetCallTicket{channel, user, *ticket});
    }
    publish_call_state(app, doc);
    app.media.media_transport->publish_kind(MediaKind::Microphone);
    connect_call_peers(app, doc);
    play_join_tone(app.media.gstreamer_ready);
    app.layout.relayout_requested = true;
}

void publish_call_state(ChatState& app, automerge_doc::Document& doc) {
    const CallView& view = app.call.call_view;
    if (!view.call_active) return;
    dispatch_chat_action(app.framework.action_host, doc,
                         new_set_call_state(view.call_channel, app.identity.local_user.id, view.muted, view.deafened,
                                            view.camera_off));
}

}  // namespace chat
