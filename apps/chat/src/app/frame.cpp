#include "app/frame.h"

#include "app/call_stage.h"
#include "app/cards.h"
#include "app/composer.h"
#include "app/message_list.h"
#include "app/popups.h"
#include "app/right_panel.h"
#include "welm_ui/scene.h"

namespace chat {

void draw_frame(ChatApp& app, welm_ui::State& state, welm_ui::Painter& painter) {
    (void)state;
    app.hit_targets.clear();
    painter.scene.fill(app.window_rect, painter.theme.window_background, painter.transform);
}

}  // namespace chat
