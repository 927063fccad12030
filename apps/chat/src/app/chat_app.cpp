/*
 * Builds the window's starting states and implements ChatApp's widget interface, mostly by
 * forwarding to the frame, input, sync and resource helpers. All three constructors start from
 * starting_app_state: initial_app_state starts GStreamer, new_shot_app_state does not, and
 * new_chat_app then swaps in the loaded identity, drafts and real transport and drops the demo
 * selection. build_layout places one video-player leaf inside a root that fills the window, and
 * apply_layout depends on the leaf id it stores. draw records which revision it showed and whether
 * anything was animating, and has_damage compares these to ask for another frame.
 */
#include "app/chat_app.h"

#include <cstdlib>
#include <string_view>

#include <memory>
#include <utility>

#include "actions/resources.h"
#include "app/frame.h"
#include "app/input.h"
#include "app/search_provider.h"
#include "app/sync.h"
#include "app/sync_status.h"
#include "model/clock.h"
#include "app/text_fonts.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "attachments/images.h"
#include "directories/data_dirs.h"
#include "media/transport_start.h"
#include "welm_actions/context.h"
#include "welm_actions/resource.h"
#include "welm_ui/state.h"

namespace chat {

namespace {

// Point size of the composer, thread composer and edit inputs, which all come from new_text_input;
// the rename field uses the smaller kRenameTextSize.
constexpr float kMessageTextSize = 15.0f;
constexpr float kRenameTextSize = 13.0f;

// Copies the result's kind, and its error only when the kind is Failed, so handled and not-handled
// outcomes carry no error.
welm_ui::widget::OperationOutcome outcome_of(const welm_ui::widget::OperationResult& result) {
    welm_ui::widget::OperationOutcome outcome;
    outcome.kind = result.kind;
    if (result.kind == welm_ui::widget::OperationResult::Kind::Failed) outcome.error = result.error;
    return outcome;
}

}  // namespace

// Multi-line and wrapping, with Enter set to submit.
welm_ui::TextInput new_text_input() {
    welm_ui::TextInput input = welm_ui::TextInput::local(kMessageTextSize);
    input.options = {.multi_line = true, .enter_submits = true, .wrap = true};
    return input;
}

// The single-line variant for renaming, at the smaller rename size; wrap stays on.
welm_ui::TextInput new_rename_input() {
    welm_ui::TextInput input = welm_ui::TextInput::local(kRenameTextSize);
    input.options = {.multi_line = false, .enter_submits = true, .wrap = true};
    return input;
}

namespace {

// The starting state; GStreamer is initialised only when `start_media` is set.
ChatApp starting_app_state(bool start_media) {
    ChatApp app;  // the import and listing results channels, each of capacity 1
    app.inputs.composer = new_text_input();
    app.inputs.thread_composer = new_text_input();
    // The demo selection of workspace, channel and open thread; new_chat_app clears all four
    // again.
    app.selection.selected_workspace = "ws_acme";
    app.selection.context_workspace = "ws_acme";
    app.selection.selected_channel = "c_crit";
    app.selection.open_thread = "m_concept";
    app.inputs.edit_input = new_text_input();
    app.inputs.rename_input = new_rename_input();
    app.call.call_view = default_call_view();
    app.call.participants_panel = new_participants_transition();
    app.layout.left_panel = open_panel_animator();
    app.layout.right_panel = closed_panel_animator();
    app.identity.local_user = default_local_user();
    // The && short-circuits, so init_gstreamer is not called at all when start_media is false.
    app.media.gstreamer_ready = start_media && init_gstreamer();
    // A simulated transport to begin with; new_chat_app replaces it with create_media_transport.
    app.media.media_transport = simulated_media_transport();
    app.identity.permissions = welm_ui::PermissionContext::permissive();
    app.framework.images = ImageStore::with_source(new_image_resolver(), painted_demo_image);
    app.layout.text_scale = 1.0f;
    // Starts pinned to the newest message.
    app.selection.stick_to_bottom = true;
    return app;
}

}  // namespace

ChatApp initial_app_state() {
    return starting_app_state(true);
}

// A screenshot draws one frame and plays no sound, so it leaves GStreamer (and its plugin
// registry) alone.
ChatApp new_shot_app_state() {
    return starting_app_state(false);
}

ChatApp new_chat_app() {
    // Built on initial_app_state, so GStreamer is initialised here as well; the lines below
    // override the demo parts.
    ChatApp app = initial_app_state();
    app.startup.live_app = true;
    app.identity.local_user = load_local_identity();
    // Drafts are opened only when a data directory is known; without one, inputs.drafts keeps its
    // default.
    if (const std::optional<std::filesystem::path> dir = chat_data_dir()) app.inputs.drafts = DraftStore::open(*dir / kDraftsFile);
    app.media.media_transport = create_media_transport();
    // Machines without a camera or microphone (test machines) may let GStreamer's test sources
    // stand in for them; a user's machine never does.
    if (const char* v = std::getenv("WELM_CHAT_TEST_SOURCES"); v && std::string_view(v) == "1")
        app.media.capture_stand_ins = StandIns::Accept;
    // Drops the four demo selection values that starting_app_state set.
    app.selection.selected_workspace.clear();
    app.selection.context_workspace.clear();
    app.selection.selected_channel.clear();
    app.selection.open_thread.reset();
    return app;
}

// ---- widget interface ----

void ChatApp::sync(automerge_doc::Document& doc) { sync_frame(*this, doc); }

// Builds a two-node tree: a root of 100% by 100% and one leaf for the video player. When the call
// view is not expanded, the leaf is given percentages of the window; when it is expanded, the leaf
// is placed in pixels at floating_call_rect, relative to the window rect from the last
// apply_layout.
std::optional<welm_ui::NodeId> ChatApp::build_layout(welm_ui::LayoutTree& tree, welm_ui::NodeMap& nodes) {
    using welm_ui::Dimension;
    welm_ui::LayoutStyle leaf;
    if (!call.call_view.expanded) {
        leaf.left = Dimension::percent(50.5);
        leaf.top = Dimension::percent(30.0);
        leaf.width = Dimension::percent(25.0);
        leaf.height = Dimension::percent(23.0);
    } else {
        const welm_ui::Rect r = floating_call_rect(*this);
        // A rect of 1 px or less on either side counts as unsized, and the leaf then gets zero
        // size at the window's corner; for example, a 300×1 rect gives a 0×0 leaf at 0,0.
        const bool sized = r.width() > 1.0 && r.height() > 1.0;
        leaf.left = Dimension::pixels(sized ? r.left - layout.window_rect.left : 0.0);
        leaf.top = Dimension::pixels(sized ? r.top - layout.window_rect.top : 0.0);
        leaf.width = Dimension::pixels(sized ? r.width() : 0.0);
        leaf.height = Dimension::pixels(sized ? r.height() : 0.0);
    }
    const welm_ui::NodeId leaf_id = tree.new_leaf(leaf);
    welm_ui::LayoutStyle root;
    root.width = Dimension::percent(100.0);
    root.height = Dimension::percent(100.0);
    const welm_ui::NodeId root_id = tree.new_with_children(root, {leaf_id});
    // The root maps to the app itself and the leaf to the video player; both ids are kept so
    // apply_layout can find the leaf.
    nodes.insert(root_id, *this);
    nodes.insert(leaf_id, framework.video_player);
    framework.root_node = root_id;
    framework.video_node = leaf_id;
    return root_id;
}

// Stores the window rect in absolute coordinates (origin plus the root's computed offset), sizes
// the collapsed call surface from it, then lays out the video player.
void ChatApp::apply_layout(const welm_ui::LayoutTree& tree, welm_ui::NodeId root, welm_ui::Point origin) {
    const std::optional<welm_ui::ComputedLayout> box = tree.layout(root);
    // With no computed box for the root, everything keeps its previous value, including the window
    // rect.
    if (!box) return;
    layout.window_rect = welm_ui::Rect::from_xywh(origin.x + box->x, origin.y + box->y, box->width, box->height);
    if (!call.call_view.expanded) {
        // Collapsed, the surface matches the leaf's percentages: 25% by 23% of the window, so a
        // 1200×800 window gives 300×184.
        call.call_view.surface_width = layout.window_rect.width() * 0.25;
        call.call_view.surface_height = layout.window_rect.height() * 0.23;
        call.call_view.placement.attached_chrome = {12.0, 40.0, 12.0, call_panel_height(call)};
    }
    // Nothing to place until build_layout has stored the video leaf.
    if (!framework.video_node) return;
    welm_ui::Point player_origin{layout.window_rect.left, layout.window_rect.top};
    if (!call.call_view.expanded) {
        // Collapsed, the player's origin is floating_call_rect's corner minus the leaf's computed
        // offset in the tree, or the corner itself if the leaf has no layout.
        const welm_ui::Rect r = floating_call_rect(*this);
        const std::optional<welm_ui::ComputedLayout> leaf = tree.layout(*framework.video_node);
        player_origin = {r.left - (leaf ? leaf->x : 0.0), r.top - (leaf ? leaf->y : 0.0)};
    }
    framework.video_player.apply_layout(tree, *framework.video_node, player_origin);
}

void ChatApp::draw(welm_ui::State& state, welm_ui::Painter& painter) {
    // Afterwards, the visible revision is marked as drawn and the animation state is recorded;
    // has_damage compares both.
    draw_frame(*this, state, painter);
    memory.drawn_revision = memory.visible_revision;
    memory.animated_when_drawn = needs_animation_frame();
}

void ChatApp::handle_event(const welm_ui::Event& event, const welm_ui::EventContext& context,
                           automerge_doc::Document& doc, bool& handled, double scale_factor,
                           const welm_ui::LayoutContext& layout) {
    (void)layout;
    // The layout context is not used; the event goes to handle_input_event together with the scale
    // factor.
    handle_input_event(*this, event, context, doc, handled, scale_factor);
}

std::vector<std::string> ChatApp::operation_kinds() const { return {"chat.operation"}; }

std::string_view ChatApp::type_name() const { return "ChatApp"; }

welm_ui::Rect ChatApp::bounds() const { return layout.window_rect; }

// Only a context menu that is held and marked open counts; a closed menu still held does not.
bool ChatApp::has_open_popup() const { return popups.context_menu.has_value() && popups.context_menu->menu.open; }

// Drawn again when something changed, not every frame: see has_damage.
bool ChatApp::redraws_every_frame() const { return false; }

bool ChatApp::paints_whole_bounds() const { return true; }

void ChatApp::root_resources(automerge_doc::Document& doc, std::vector<welm_actions::Resource>& out) {
    std::vector<welm_actions::Resource> roots = resource_roots(resource_context(*this), doc);
    // The copies go before the people, who stay last.
    if (auto sync = sync_resource(memory.sync_status, unix_now_secs())) {
        // Goes in before the last root, which holds the people, or becomes the only root when
        // there are none; for example, [a, b, people] becomes [a, b, sync, people].
        roots.insert(roots.empty() ? roots.end() : roots.end() - 1, std::move(*sync));
    }
    out.insert(out.end(), std::make_move_iterator(roots.begin()), std::make_move_iterator(roots.end()));
}

bool ChatApp::resource_at(automerge_doc::Document& doc, std::string_view address, welm_actions::Resource& out) {
    // The sync address is answered straight from the sync status, not through resolve_resource; it
    // is false while there is no sync resource.
    if (address == kSyncResource) {
        auto sync = sync_resource(memory.sync_status, unix_now_secs());
        if (!sync) return false;
        out = std::move(*sync);
        return true;
    }
    std::optional<welm_actions::Resource> found = resolve_resource(resource_context(*this), doc, address);
    if (!found) return false;
    out = std::move(*found);
    return true;
}

void ChatApp::search_provider(automerge_doc::Document& doc,
                              std::vector<std::shared_ptr<welm_ui::search::SearchProvider>>& out) {
    const std::vector<Message>& messages = all_messages_of(*this, doc);
    out.push_back(std::make_shared<ChatSearchProvider>(view.categories, view.channels, view.workspaces, messages, view.users));
}

std::optional<welm_ui::widget::Heads> ChatApp::take_action_reports() { return framework.action_host.take_action_reports(); }

std::optional<std::string> ChatApp::take_document_changes(const automerge_doc::Document& doc) {
    const ChangeDigest digest = change_watch.look(doc);
    // An empty digest means nothing changed since the last look, so nullopt is returned and no
    // JSON is built.
    if (digest.empty()) return std::nullopt;
    return digest.json();
}

welm_ui::widget::OperationResult ChatApp::chat_operation_result(const welm_actions::EncodedAction& operation,
                                                                std::uint8_t operation_type,
                                                                automerge_doc::Document& doc) {
    ChatOperationAnswer answer = handle_chat_operation(operation, operation_type, doc);
    // Three ways out: an error becomes failed, true becomes handled and false becomes not_handled.
    if (!answer) return welm_ui::widget::OperationResult::failed(std::move(answer.error()));
    return *answer ? welm_ui::widget::OperationResult::handled() : welm_ui::widget::OperationResult::not_handled();
}

welm_ui::widget::OperationOutcome ChatApp::operation_outcome(const welm_actions::EncodedAction& operation,
                                                             std::uint8_t operation_type,
                                                             automerge_doc::Document& doc,
                                                             const welm_actions::ActionContext& host_context) {
    (void)host_context;
    return outcome_of(chat_operation_result(operation, operation_type, doc));
}

welm_ui::widget::OperationOutcome ChatApp::operation_outcome_without_context(
    const welm_actions::EncodedAction& operation, std::uint8_t operation_type, automerge_doc::Document& doc) {
    // host_context is ignored by operation_outcome, so an empty context gives the same outcome as
    // a real one.
    return operation_outcome(operation, operation_type, doc, welm_actions::ActionContext{});
}

bool ChatApp::floating_drag_active() const {
    return call.call_view.placement.drag_active() || call.call_view.placement.handoff_animating;
}

// True while anything still moves or loads: the panels, the participants panel, a drag or handoff
// of the call surface, a pending tooltip, or images that are not idle.
bool ChatApp::needs_animation_frame() const {
    return layout.animating || call.participants_panel.animating || call.call_view.placement.drag_active() ||
           call.call_view.placement.is_handoff_animating() || popups.tooltips.has_pending() || !framework.images.is_idle();
}

// Returns the pending request and clears it in one step, so each request is answered once.
bool ChatApp::take_relayout_request() { return std::exchange(layout.relayout_requested, false); }

// A frame drawn while something animated or loaded is followed by one more: an image that
// finished loading after it was drawn, or the last step of a tooltip, is shown at once.
bool ChatApp::has_damage() const { return memory.visible_revision != memory.drawn_revision || memory.animated_when_drawn; }

void ChatApp::report_window_rect(std::vector<welm_ui::Rect>& rects) { rects.push_back(layout.window_rect); }

void ChatApp::draw_with_context(welm_ui::State& state, welm_ui::Painter& painter,
                                const welm_ui::PermissionContext& host_permissions,
                                const welm_ui::PresenceCtx& presence) {
    // The host's permissions replace the app's own before every draw, so this frame and the write
    // checks that follow see them.
    identity.permissions = host_permissions;
    refresh_presence(identity, presence);
    draw(state, painter);
}

std::span<const welm_ui::FontChoice> ChatApp::text_fonts() const { return kWindowFonts; }

// Keeps frames coming while work goes on between draws: a pending listing or import, an active
// call, a pending screen pick, unsaved drafts or a shown notice.
bool ChatApp::needs_steady_frames() const {
    return attachments.picker_request.has_value() || attachments.pending_import.has_value() || call.call_view.call_active ||
           media.pending_screen_pick.has_value() || inputs.drafts.unsaved() || memory.notice_shown;
}

}  // namespace chat
