// ChatApp: the program's one application object. The UI framework owns it for the life of the
// window, lends it the document in each call and drives it through the widget interface. What it
// keeps between frames is ChatState (app/chat_state.h); this is its face towards the framework.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/change_digest.h"
#include "app/chat_state.h"
#include "app/floating_surface_request.h"
#include "app/host_bridge.h"
#include "app/operations.h"
#include "welm_ui/floating_surface.h"
#include "welm_ui/geometry.h"
#include "welm_ui/realtime.h"
#include "welm_ui/text_input.h"
#include "welm_ui/widget.h"

namespace chat {

// The widget face over the state (app/chat_state.h): what the framework calls each frame, on each
// event and for assistive technology, the realtime continuity and the floating call surface.
struct ChatApp final : welm_ui::widget::Widget,
                       ChatState,
                       welm_ui::floating_surface::FloatingSurfaceHost,
                       welm_ui::realtime::RealtimeContinuity,
                       welm_ui::realtime::RealtimeHost {
    ChatApp() = default;
    ChatApp(ChatApp&&) = default;
    ChatApp& operator=(ChatApp&&) = default;
    ~ChatApp() override = default;

    // Performs a "chat.operation" payload for the framework; `operation_type` is the type byte of
    // the action that produced it (1 Effect, 2 View). Targets are looked up in the view model of
    // the last refresh; messages and users are read from `doc`, and a screen share is published to it.
    ChatOperationAnswer handle_chat_operation(const welm_actions::EncodedAction& operation,
                                              std::uint8_t operation_type, automerge_doc::Document& doc);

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
    void search_provider(automerge_doc::Document& doc,
                         std::vector<std::shared_ptr<welm_ui::search::SearchProvider>>& out) override;
    std::optional<welm_ui::widget::Heads> take_action_reports() override;
    // The channels and messages changed since the last call (ChangeWatch), as ChangeDigest::json.
    std::optional<std::string> take_document_changes(const automerge_doc::Document& doc) override;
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
    std::span<const welm_ui::FontChoice> text_fonts() const override;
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
    std::vector<std::string> local_user_calls(const automerge_doc::Document& doc) const override;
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

    // Where the document stood at the last take_document_changes.
    ChangeWatch change_watch;
};

// The complete state with its starting values: the demo selection ("ws_acme", "c_crit", the
// thread of "m_concept"), the default local user, whether GStreamer initialised and the
// loopback transport.
ChatApp initial_app_state();
// initial_app_state, for screenshots: the same except that GStreamer is not initialised
// (`gstreamer_ready` false).
ChatApp new_shot_app_state();
// The interactive application: live, with the loaded identity and an empty selection that the
// first sync fills.
ChatApp new_chat_app();

// The three options of the composers and the edit input; the rename input's two.
welm_ui::TextInput new_text_input();
welm_ui::TextInput new_rename_input();

}  // namespace chat
