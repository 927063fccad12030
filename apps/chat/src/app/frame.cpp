#include "app/frame.h"

#include "welm_ui/scene.h"

namespace chat {

void draw_frame(ChatApp& app, welm_ui::State& state, welm_ui::Painter& painter) {
    (void)state;
    app.hit_targets.clear();
    painter.scene.fill(app.window_rect, painter.theme.window_background, painter.transform);
}

void handle_input_event(ChatApp& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                        automerge_doc::Document& doc, bool& handled, double scale_factor) {
    (void)app;
    (void)event;
    (void)context;
    (void)doc;
    (void)handled;
    (void)scale_factor;
}

}  // namespace chat
