// ChatApp: the program's one application object. The UI framework owns it for the life of the
// window, lends it the document in each call and drives it through the widget interface. It
// holds a snapshot of the chat read from the document, the selection, the text inputs, popups
// and pointer state, the call view, the host bridge, the framework objects it owns, the media
// state of a call, the panel animators and a handful of flags.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/call_view.h"
#include "app/context_menu.h"
#include "app/floating_surface_request.h"
#include "app/host_bridge.h"
#include "app/image_store.h"
#include "app/media_drops.h"
#include "app/message_rows.h"
#include "app/operations.h"
#include "app/panel_animator.h"
#include "app/screen_pick.h"
#include "app/tooltip_host.h"
#include "app/ui_target.h"
#include "app/video_player.h"
#include "app/view_model_cache.h"
#include "attachments/files.h"
#include "attachments/workers.h"
#include "audio/playback.h"
#include "channel/channel.h"
#include "directories/local_identity.h"
#include "doc/repair.h"
#include "media/pipelines.h"
#include "media/screen_share.h"
#include "media/transport.h"
#include "model/records.h"
#include "render_call/call_scene.h"
#include "welm_callstream/callstream.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/color.h"
#include "welm_ui/context.h"
#include "welm_ui/floating_surface.h"
#include "welm_ui/geometry.h"
#include "welm_ui/layout.h"
#include "welm_ui/realtime.h"
#include "welm_ui/text_input.h"
#include "welm_ui/widget.h"

namespace chat {

// The channel swipe gesture on the conversation list.
struct ChannelDrag {
    bool active = false;
    welm_ui::Point start;
    welm_ui::Point current;
    std::optional<std::size_t> channel_index;
};

// What the call media keeps per remote sender, by the sender's user id.
struct PeerMedia {
    std::map<std::string, std::uint64_t> last_sequence;
    std::map<std::string, welm_callstream::H264Decoder> decoders;
    std::map<std::string, welm_callstream::VideoStreamReceiver> screen_receivers;
    std::map<std::string, PeerPicture> camera_images;
    std::map<std::string, PeerPicture> screen_images;
};

// The import fields (pending_import, import_counter, attachment_status and the import results
// channel) come from AttachmentImportState, so the import starter works on the app directly.
struct ChatApp final : welm_ui::widget::Widget,
                       AttachmentImportState,
                       welm_ui::floating_surface::FloatingSurfaceHost,
                       welm_ui::realtime::RealtimeContinuity,
                       welm_ui::realtime::RealtimeHost {
    ChatApp();
    ChatApp(ChatApp&&) = default;
    ChatApp& operator=(ChatApp&&) = default;
    ~ChatApp() override = default;

    // ---- view-model snapshot (rebuilt by refresh_view_model) ----
    std::vector<Workspace> workspaces;
    std::vector<Channel> channels;
    std::vector<Category> categories;
    std::vector<Person> people;
    std::vector<Message> messages;
    std::vector<Message> all_messages;
    std::vector<Person> users;
    std::string draft_text;
    std::string thread_draft_text;
    std::unordered_map<std::string, std::vector<CallParticipant>> voice_members;

    // ---- text inputs ----
    welm_ui::TextInput composer = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput thread_composer = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput edit_input = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput rename_input = welm_ui::TextInput::local(13.0f);

    // ---- selection and navigation ----
    std::string selected_workspace;
    std::string context_workspace;
    std::string selected_channel;
    std::optional<std::string> open_thread;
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

    // ---- attachment picker (the import fields are in AttachmentImportState) ----
    bool attachment_popover_open = false;
    std::vector<AttachableFile> picker_entries;
    std::optional<std::uint64_t> picker_request;
    std::uint64_t picker_counter = 0;
    welm::Sender<ListingResult> listing_results_tx;
    welm::Receiver<ListingResult> listing_results;

    // ---- popups and pointer ----
    std::optional<OpenContextMenu> context_menu;
    bool emoji_picker_open = false;
    welm_ui::Point emoji_anchor;
    welm_ui::Point history_anchor;
    std::vector<HitTarget> hit_targets;
    std::optional<UiTarget> hovered_target;
    std::optional<std::size_t> focus_index;
    TooltipHost tooltips;
    welm_ui::Point pointer_position;
    ChannelDrag channel_drag;

    // ---- call view and host bridge ----
    CallView call_view;
    ParticipantsPanel participants_panel;
    std::optional<FloatingSurfaceRequest> deferred_floating_request;
    HostBridge host;
    welm_ui::Rect host_surface_rect;  // as the floating-surface host last gave it

    // ---- identity, presence and permissions ----
    LocalUser local_user;
    std::vector<std::string> own_ids;
    std::unordered_map<std::string, std::string> display_names;
    std::unordered_map<std::string, welm_ui::Color> user_colors;
    welm_ui::PermissionContext permissions = welm_ui::PermissionContext::permissive();

    // ---- framework objects owned by the app ----
    welm_ui::ActionHost action_host;
    ImageStore images;
    VideoPlayer video_player;
    std::optional<welm_ui::NodeId> root_node;
    std::optional<welm_ui::NodeId> video_node;

    // ---- media of a call ----
    std::unique_ptr<MediaTransport> media_transport = simulated_media_transport();
    bool gstreamer_ready = false;
    std::optional<AudioCapture> microphone_capture;
    std::optional<AudioPlayback> audio_playback;
    std::optional<VideoCapture> camera_capture;
    std::optional<VideoCapture> screen_capture;
    std::optional<welm_callstream::H264Encoder> camera_encoder;
    std::optional<welm_callstream::VideoStreamSender> screen_sender;
    std::uint64_t media_sequence = 0;
    std::optional<std::string> media_stop_message;
    PeerMedia peer_media;
    // Whether GStreamer's test sources may stand in for a missing camera or microphone (tests).
    StandIns capture_stand_ins = StandIns::Refuse;
    // A camera or microphone that could not be opened is tried again from these instants on.
    std::chrono::steady_clock::time_point camera_retry_at{};
    std::chrono::steady_clock::time_point microphone_retry_at{};
    ScreenSourcePicker screen_source_picker = pick_screen_source;
    ScreenCaptureOpener<VideoCapture> screen_capture_opener = open_screen_capture_for_share;
    // The screen of a restored call being picked off the UI thread (app/screen_pick.h).
    std::optional<PendingScreenPick> pending_screen_pick;

    // ---- layout and animation ----
    PanelAnimator left_panel;
    PanelAnimator right_panel;
    welm_ui::Rect window_rect;
    float text_scale = 1.0f;
    bool narrow = false;
    bool compact = false;
    bool relayout_requested = false;
    bool animating = false;

    // ---- start-up flags ----
    bool starter_scene = false;
    bool live_app = false;
    bool screen_share_publish_pending = false;
    bool demo_attachments_migrated = false;

    // ---- changes that reach the document between frames (replication with other copies) ----
    // Containers two copies made apart are repaired when a sync starts on other heads than the
    // last one ended with (synced_heads, below).
    LayoutRepairMemo layout_repair;

    // Performs a "chat.operation" payload for the framework; `operation_type` is the type byte of
    // the action that produced it (1 Effect, 2 View). Targets are looked up in the view model of
    // the last refresh; messages and users are read from `doc`.
    ChatOperationAnswer handle_chat_operation(const welm_actions::EncodedAction& operation,
                                              std::uint8_t operation_type, const automerge_doc::Document& doc);

    // ---- widget interface ----
    void sync(automerge_doc::Document& doc) override;
    std::optional<welm_ui::NodeId> build_layout(welm_ui::LayoutTree& tree, welm_ui::NodeMap& nodes) override;
    void apply_layout(const welm_ui::LayoutTree& tree, welm_ui::NodeId root, welm_ui::Point origin) override;
    void draw(welm_ui::State& state, welm_ui::Painter& painter) override;
    void handle_event(const welm_ui::Event& event, const welm_ui::EventContext& context,
                      automerge_doc::Document& doc, bool& handled, double scale_factor,
                      const welm_ui::LayoutContext& layout) override;
    std::vector<std::string> operation_kinds() const override;
    std::string_view type_name() const override;
    welm_ui::Rect bounds() const override;
    bool has_open_popup() const override;
    bool redraws_every_frame() const override;
    bool paints_whole_bounds() const override;
    void root_resources(automerge_doc::Document& doc, std::vector<welm_actions::Resource>& out) override;
    bool resource_at(automerge_doc::Document& doc, std::string_view address,
                     welm_actions::Resource& out) override;
    // One fresh ChatSearchProvider over a copy of the view model.
    void search_provider(std::vector<std::shared_ptr<welm_ui::search::SearchProvider>>& out) override;
    std::optional<welm_ui::widget::Heads> take_action_reports() override;
    welm_ui::widget::OperationResult chat_operation_result(const welm_actions::EncodedAction& operation,
                                                           std::uint8_t operation_type,
                                                           automerge_doc::Document& doc) override;
    welm_ui::widget::OperationOutcome operation_outcome(const welm_actions::EncodedAction& operation,
                                                        std::uint8_t operation_type, automerge_doc::Document& doc,
                                                        const welm_actions::ActionContext& host_context) override;
    welm_ui::widget::OperationOutcome operation_outcome_without_context(
        const welm_actions::EncodedAction& operation, std::uint8_t operation_type,
        automerge_doc::Document& doc) override;
    bool floating_drag_active() const override;
    bool needs_animation_frame() const override;
    bool take_relayout_request() override;
    bool has_damage() const override;
    void report_window_rect(std::vector<welm_ui::Rect>& rects) override;
    void draw_with_context(welm_ui::State& state, welm_ui::Painter& painter,
                           const welm_ui::PermissionContext& permissions,
                           const welm_ui::PresenceCtx& presence) override;
    bool needs_steady_frames() const override;
    // An action an outside caller sent, run as the window runs its own (app/outside_actions.cpp).
    bool dispatch_outside_action(const welm_actions::TypedAction& action, const welm_actions::EncodedAction& encoded,
                                 automerge_doc::Document& doc, welm_ui::OutsideDispatch& out) override;

    // ---- accessibility (app/accessibility.cpp) ----
    bool accessibility(const welm_ui::State& state, welm_ui::a11y::AccessNode& root) override;
    std::optional<welm_ui::Rect> synthetic_accessibility_rect(welm_ui::widget::SyntheticId id) const override;
    bool focus_synthetic_accessibility(welm_ui::widget::SyntheticId id) override;
    bool perform_semantic_action(std::string_view action_id, const welm_ui::a11y::SemanticRequest& request,
                                 automerge_doc::Document& doc) override;

    // ---- realtime continuity and host (app/continuity.cpp) ----
    welm_ui::realtime::RealtimeHost* realtime_host() override { return this; }
    const welm_ui::realtime::RealtimeContinuity* realtime_continuity() const override { return this; }
    welm_ui::realtime::RealtimeContinuity* realtime_continuity_mut() override { return this; }
    std::optional<welm_ui::realtime::SavedState> save_call_continuation() const override;
    bool restore_call_continuation(const welm_ui::realtime::SavedState& state,
                                   automerge_doc::Document& doc) override;
    std::vector<HostRequest> realtime_session() override;
    void handle_realtime_host_event(const welm_ui::realtime::HostEvent& event) override;

    // ---- floating call surface host (app/floating_call.cpp) ----
    const welm_ui::floating_surface::FloatingSurfaceHost* floating_surface_host() const override { return this; }
    welm_ui::floating_surface::FloatingSurfaceHost* floating_surface_host_mut() override { return this; }
    std::optional<FloatingSurfaceRequest> take_floating_surface_request() override;
    void draw_floating_surface(welm_ui::State& state, welm_ui::Painter& painter) override;
    std::vector<welm_ui::floating_surface::FloatingSurfaceBounds> floating_surface_bounds() const override;
    std::optional<std::string> floating_surface_key() const override;
    void set_surface_host_rect(welm_ui::Rect rect) override;
    void confirm_floating_adoption(const welm_ui::floating_surface::FloatingSurfaceEvent& event) override;

    // ---- popups and context menu (app/popups.cpp, app/input.cpp) ----
    // The open context menu's rectangle; none without an open menu.
    std::optional<welm_ui::Rect> popup_rect() const override;

    // ---- media pump (app/media_pump.cpp) ----
    MediaDropCounts media_drops;

    // ---- kept between frames by the view model, to redo only what changed ----
    ViewModelCache view_model_cache;
    mutable MessageLookup message_lookup;
    MessageListCache message_list_cache;

    // ---- damage (has_damage) ----
    // Bumped whenever something the window draws may have changed outside an input event (the
    // document, a step of sync, call media); draw notes the revision it drew.
    std::uint64_t visible_revision = 1;
    std::uint64_t drawn_revision = 0;
    bool animated_when_drawn = false;
    std::vector<automerge_doc::ChangeHash> synced_heads;
};

// The complete state with its starting values: the demo selection ("ws_acme", "c_crit", the
// thread of "m_concept"), the default local user, whether GStreamer initialised and the
// loopback transport.
ChatApp initial_app_state();
// initial_app_state, for screenshots.
ChatApp new_shot_app_state();
// The interactive application: live, with the loaded identity and an empty selection that the
// first sync fills.
ChatApp new_chat_app();

// The three options of the composers and the edit input; the rename input's two.
welm_ui::TextInput new_text_input();
welm_ui::TextInput new_rename_input();

}  // namespace chat
