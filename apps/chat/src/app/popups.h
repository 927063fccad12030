// The popups of the window: the context menu, the emoji picker, the edit history and the
// attachment picker.
#pragma once

#include "app/chat_app.h"
#include "app/paint/paint.h"
#include "welm_ui/state.h"

namespace chat {

// The open context menu, when there is one.
void draw_context_menu_popup(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context);
// Each paints its popup when it is open, after a Dismiss target over the whole window.
void draw_emoji_picker(ChatApp& app, const PaintContext& paint);
void draw_edit_history(ChatApp& app, const PaintContext& paint);
void draw_attachment_picker(ChatApp& app, const PaintContext& paint);

}  // namespace chat
