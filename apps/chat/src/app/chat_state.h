// The state the chat window keeps between frames, apart from the widget face that the UI
// framework drives (app/chat_app.h). It holds no document: the framework lends it to each call.
// The fields come in groups by concern; a function that needs only one or two groups takes those,
// and ChatState gathers them all into the one record the window owns.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/call_view.h"
#include "app/context_menu.h"
#include "app/draft_store.h"
#include "app/floating_surface_request.h"
#include "app/host_bridge.h"
#include "app/image_store.h"
#include "app/media_drops.h"
#include "app/message_rows.h"
#include "app/panel_animator.h"
#include "app/screen_pick.h"
#include "app/tooltip_host.h"
#include "app/ui_target.h"
#include "app/video_player.h"
#include "app/view_model_cache.h"
#include "attachments/files.h"
#include "attachments/workers.h"
#include "channel/channel.h"
#include "directories/local_identity.h"
#include "doc/repair.h"
#include "media/screen_share.h"
#include "media/gstreamer_setup.h"
#include "media/transport.h"
#include "model/records.h"
#include "render_call/call_scene.h"
#include "welm_callstream/callstream.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/color.h"
#include "welm_ui/context.h"
#include "welm_ui/geometry.h"
#include "welm_ui/layout.h"
#include "replication/status.h"
#include "welm_ui/text_input.h"

namespace chat {

// The chat read from the document, rebuilt by refresh_view_model every frame.
struct ViewSnapshot {
    std::vector<Workspace> workspaces;
    std::vector<Channel> channels;
    std::vector<Category> categories;
    std::vector<Person> people;
    std::vector<Message> messages;
    std::vector<Message> all_messages;  // read on first use: see all_messages_of
    std::vector<Person> users;
    std::string draft_text;
    std::string thread_draft_text;
    std::unordered_map<std::string, std::vector<CallParticipant>> voice_members;
};

// The window's text inputs: the two composers, the edit field and the inline rename field, and
// the composers' drafts, which stay on this copy.
struct TextInputs {
    DraftStore drafts;
    welm_ui::TextInput composer = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput thread_composer = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput edit_input = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput rename_input = welm_ui::TextInput::local(13.0f);
};

// What is selected and where the message list stands.
struct Selection {
    std::string selected_workspace;
    std::string context_workspace;
    std::string selected_channel;
    std::optional<std::string> open_thread;
    // How the right panel's override stood before the open thread took the panel; the panel goes
    // back to it when the thread closes.
    std::optional<bool> panel_override_before_thread;
    std::optional<std::string> emoji_target;
    std::optional<std::string> history_message;
    std::optional<std::string> editing_message;
    std::optional<MenuSubject> rename_target;
    bool inbox_mode = false;
    bool thread_composer_focused = false;
    bool stick_to_bottom = true;
    double scroll_offset = 0.0;
    double list_content_height = 0.0;
    std::optional<std::string> reveal_message;
    bool reveal_pending = false;
    std::optional<std::string> highlighted_person;
    std::optional<std::string> pending_composer_text;
    // A voice channel opened from outside the sidebar (search, an outside caller), joined at the
    // next sync.
    std::optional<std::string> pending_voice_join;
};

// The attachment picker and its listing; the import fields (pending_import, import_counter,
// attachment_status and the import results channel) come from AttachmentImportState, so the
// import starter works on the state directly.
struct AttachmentPicker : AttachmentImportState {
    AttachmentPicker();  // the listing results channel, of capacity 1

    bool attachment_popover_open = false;
    std::vector<AttachableFile> picker_entries;
    std::optional<std::uint64_t> picker_request;
    std::uint64_t picker_counter = 0;
    welm::Sender<ListingResult> listing_results_tx;
    welm::Receiver<ListingResult> listing_results;
};

// The channel swipe gesture on the conversation list.
struct ChannelDrag {
    bool active = false;
    welm_ui::Point start;
    welm_ui::Point current;
    std::optional<std::size_t> channel_index;
};

// The question asked before a channel that holds messages is deleted: which channel, its name
// and message count when asked, and where the card was last drawn.
struct DeleteConfirmation {
    std::string channel;
    std::string name;
    std::size_t messages = 0;
    welm_ui::Rect card;
};

// Popups, hit targets and the pointer.
struct Popups {
    std::optional<OpenContextMenu> context_menu;
    bool emoji_picker_open = false;
    welm_ui::Point emoji_anchor;
    welm_ui::Point history_anchor;
    std::vector<HitTarget> hit_targets;
    std::optional<UiTarget> hovered_target;
    std::optional<std::size_t> focus_index;
    // The ring on a message (arrow keys move it along the list) and on a cell of the open emoji
    // picker.
    std::optional<std::string> focused_message;
    std::size_t picker_focus = 0;
    // The rows of the messages drawn this frame, the list's and the thread panel's, by message id.
    std::vector<std::pair<std::string, welm_ui::Rect>> message_rects;
    TooltipHost tooltips;
    welm_ui::Point pointer_position;
    ChannelDrag channel_drag;
    std::optional<DeleteConfirmation> delete_confirmation;
};

// The call view and the bridge to the host's realtime session.
struct CallViewAndHost {
    CallView call_view;
    ParticipantsPanel participants_panel;
    std::optional<FloatingSurfaceRequest> deferred_floating_request;
    HostBridge host;
    welm_ui::Rect host_surface_rect;  // as the floating-surface host last gave it
};

// Who the local user is, the names and colours of the others, and what the user may do.
struct Identity {
    LocalUser local_user;
    std::vector<std::string> own_ids;
    std::unordered_map<std::string, std::string> display_names;
    std::unordered_map<std::string, welm_ui::Color> user_colors;
    welm_ui::PermissionContext permissions = welm_ui::PermissionContext::permissive();
};

// The framework objects the window owns.
struct FrameworkObjects {
    welm_ui::ActionHost action_host;
    ImageStore images;
    VideoPlayer video_player;
    std::optional<welm_ui::NodeId> root_node;
    std::optional<welm_ui::NodeId> video_node;
};

// What the call media keeps per remote sender, by the sender's user id.
struct PeerMedia {
    std::map<std::string, std::uint64_t> last_sequence;
    std::map<std::string, welm_callstream::H264Decoder> decoders;
    std::map<std::string, welm_callstream::VideoStreamReceiver> screen_receivers;
    std::map<std::string, PeerPicture> camera_images;
    std::map<std::string, PeerPicture> screen_images;
};

// The pipelines and codecs of a call (app/call_media.h). Only the media pump and the files that
// start or stop them see inside; everyone else holds them through CallMediaPtr.
struct CallMedia;
struct CallMediaDelete {
    void operator()(CallMedia* media) const noexcept;
};
using CallMediaPtr = std::unique_ptr<CallMedia, CallMediaDelete>;
// No capture, playback or codec yet.
CallMediaPtr make_call_media();

// The media of a call: the transport, the pipelines and codecs, what is kept per remote sender
// and the status text.
struct CallMediaState {
    std::unique_ptr<MediaTransport> media_transport = simulated_media_transport();
    bool gstreamer_ready = false;
    CallMediaPtr call_media = make_call_media();
    std::uint64_t media_sequence = 0;
    std::optional<std::string> media_stop_message;
    PeerMedia peer_media;
    // Whether GStreamer's test sources may stand in for a missing camera or microphone (tests).
    StandIns capture_stand_ins = StandIns::Refuse;
    // A camera or microphone that could not be opened is tried again from these instants on.
    std::chrono::steady_clock::time_point camera_retry_at{};
    std::chrono::steady_clock::time_point microphone_retry_at{};
    ScreenSourcePicker screen_source_picker = pick_screen_source;
    // The screen of a restored call being picked off the UI thread (app/screen_pick.h).
    std::optional<PendingScreenPick> pending_screen_pick;
    // What the media pump dropped (app/media_pump.cpp).
    MediaDropCounts media_drops;
};

// The window's geometry, the side panels and the animation flags.
struct LayoutAndAnimation {
    PanelAnimator left_panel;
    PanelAnimator right_panel;
    welm_ui::Rect window_rect;
    float text_scale = 1.0f;
    // The sidebar's list below its header: how far it is scrolled down, where it showed in the
    // last frame, how tall its content was, and each row target's place before it was cut to
    // the list (by the target's command id), to scroll a focused row into view.
    double sidebar_scroll = 0.0;
    welm_ui::Rect sidebar_list;
    double sidebar_content_height = 0.0;
    std::vector<std::pair<std::string, welm_ui::Rect>> sidebar_rows;
    bool narrow = false;
    bool compact = false;
    bool relayout_requested = false;
    bool animating = false;
};

struct StartupFlags {
    bool starter_scene = false;
    bool live_app = false;
    bool screen_share_publish_pending = false;
    bool demo_attachments_migrated = false;
    // The drafts an earlier version kept in the shared document were moved to `drafts`.
    bool drafts_moved_out = false;
};

// What is kept between frames to redo only what changed, and what tells the framework whether
// the window needs drawing.
struct FrameMemory {
    // Containers two copies made apart are repaired when a sync starts on other heads than the
    // last one ended with (synced_heads, below).
    LayoutRepairMemo layout_repair;

    // Kept by the view model between frames.
    ViewModelCache view_model_cache;
    mutable MessageLookup message_lookup;
    MessageListCache message_list_cache;

    // Bumped whenever something the window draws may have changed outside an input event (the
    // document, a step of sync, call media); draw notes the revision it drew.
    std::uint64_t visible_revision = 1;
    std::uint64_t drawn_revision = 0;
    bool animated_when_drawn = false;
    std::vector<automerge_doc::ChangeHash> synced_heads;

    // How replication stands (replication/status.h), as of the last sync; whether a
    // notice of it was shown then.
    replication::StatusView sync_status;
    bool notice_shown = false;
};

// Everything the window keeps between frames.
struct ChatState : ViewSnapshot,
                   TextInputs,
                   Selection,
                   AttachmentPicker,
                   Popups,
                   CallViewAndHost,
                   Identity,
                   FrameworkObjects,
                   CallMediaState,
                   LayoutAndAnimation,
                   StartupFlags,
                   FrameMemory {};

}  // namespace chat
