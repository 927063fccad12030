/*
 * Opens, paints and answers the question asked before a channel that holds messages is deleted.
 * ask_before_channel_delete stores a DeleteConfirmation in app.popups. draw_delete_confirmation
 * paints it on each frame while it is set, records the card's rectangle on it and pushes a
 * window-wide Dismiss target first, then one DeleteAnswer target per button.
 * take_delete_confirmation clears the question whatever the answer and hands back the channel id
 * to act on.
 */
#include "app/delete_confirm.h"

#include <algorithm>
#include <string>

#include "app/view_model.h"
#include "doc/readers.h"
#include "welm_ui/theme.h"

namespace chat {

namespace {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;

constexpr float kTitleSize = 15.0f;
constexpr float kDetailSize = 12.5f;
constexpr float kButtonSize = 13.0f;
// Inner margin of the card on every side; the title and the detail wrap at the card width minus
// twice this.
constexpr double kPadding = 20.0;
constexpr double kCardWidth = 400.0;
constexpr double kWindowMargin = 12.0;
constexpr double kButtonGap = 10.0;
constexpr std::string_view kKeep = "Keep";
constexpr std::string_view kDelete = "Delete";

// Centres the label by measuring it with the same size and weight it is drawn with.
void draw_button(const PaintContext& paint, const Rect& rect, std::string_view label, Color fill, Color text) {
    paint.fill_rounded_rect(rect, fill, 8.0);
    const welm_ui::TextSize m = paint.text.measure_weighted(label, kButtonSize, welm_ui::weight::semibold);
    paint.draw_text(label, text, welm_ui::weight::semibold, kButtonSize, rect.left + (rect.width() - m.width) / 2.0,
                    rect.top + (rect.height() - m.height) / 2.0);
}

}  // namespace

// A channel with no messages gets no question, and the caller goes on to delete it at once. An
// open context menu is closed. The name falls back to the channel id when the view model has no
// record, and the card rectangle stays empty until the first paint.
bool ask_before_channel_delete(ChatState& app, const automerge_doc::Document& doc, std::string_view channel) {
    const std::size_t messages = read_messages(doc, channel).size();
    if (messages == 0) return false;
    const Channel* record = lookup_channel(app.view, channel);
    app.popups.context_menu.reset();
    app.popups.delete_confirmation = DeleteConfirmation{std::string(channel), record != nullptr ? record->name : std::string(channel),
                                                 messages, Rect{}};
    return true;
}

std::optional<std::string> take_delete_confirmation(Popups& popups) {
    // std::exchange leaves no question open, whether or not one was there.
    std::optional<DeleteConfirmation> question = std::exchange(popups.delete_confirmation, std::nullopt);
    if (!question) return std::nullopt;
    return std::move(question->channel);
}

std::string delete_question_title(const DeleteConfirmation& question) { return "Delete #" + question.name + "?"; }

std::string delete_question_detail(const DeleteConfirmation& question) {
    // For example, 1 gives "Its message will be deleted for everyone." and 3 gives "Its 3 messages
    // will be deleted for everyone."
    const std::string count = question.messages == 1 ? std::string("Its message") : "Its " + std::to_string(question.messages) + " messages";
    return count + " will be deleted for everyone.";
}

void draw_delete_confirmation(ChatState& app, const PaintContext& paint) {
    if (!app.popups.delete_confirmation) return;
    DeleteConfirmation& question = *app.popups.delete_confirmation;
    const welm_ui::Theme& theme = paint.theme;
    const Rect& window = app.layout.window_rect;
    // Pushed before the buttons, so it covers the whole window around the card.
    push_hit_target(app.popups, window, UiTarget::Dismiss{});
    paint.fill_rect(window, theme.scrim);

    // The scale is capped at 1.5, so the card is at most 600 wide, and it keeps a 12 margin but is
    // never narrower than 200. With scale 1.2 in an 800-wide window: 480. In a 300-wide window:
    // 276. In a 200-wide window: 200.
    const double width = std::max(std::min(kCardWidth * std::min<double>(app.layout.text_scale, 1.5), window.width() - 2.0 * kWindowMargin), 200.0);
    const double wrap = width - 2.0 * kPadding;
    const std::string title = delete_question_title(question);
    const std::string detail = delete_question_detail(question);
    const double title_height =
        paint.text.measure_wrapped(title, kTitleSize, welm_ui::weight::semibold, wrap).height;
    const double detail_height = paint.text.measure_wrapped(detail, kDetailSize, welm_ui::weight::regular, wrap).height;
    const welm_ui::TextSize keep = paint.text.measure_weighted(kKeep, kButtonSize, welm_ui::weight::semibold);
    const welm_ui::TextSize remove = paint.text.measure_weighted(kDelete, kButtonSize, welm_ui::weight::semibold);
    const double button_height = std::max(keep.height, remove.height) + 16.0;
    // Padding, title, an 8 gap, detail, an 18 gap, the buttons and padding again.
    const double height = kPadding + title_height + 8.0 + detail_height + 18.0 + button_height + kPadding;

    // Centred, but clamped to the window's top-left when the card is larger than the window.
    const double left = window.left + std::max((window.width() - width) / 2.0, 0.0);
    const double top = window.top + std::max((window.height() - height) / 2.0, 0.0);
    const Rect card = Rect::from_xywh(left, top, width, height);
    // Refreshed on every paint, so it follows resizes and scale changes.
    question.card = card;
    // A soft shadow: the card grown by 5 on each side, in black at alpha 70/255.
    paint.fill_rounded_rect(card.inflated(5.0), Color::black().with_alpha(70.0f / 255.0f), 18.0);
    paint.fill_rounded_rect(card, theme.popup_surface, 14.0);
    paint.stroke_rounded_rect(card, Colors::hairline_on(theme.panel_surface, 26), 14.0, 1.0);

    welm_ui::TextStyle style;
    style.size = kTitleSize;
    style.weight = welm_ui::weight::semibold;
    style.wrap_width = wrap;
    double y = top + kPadding;
    // The title is laid out with the same size, weight and wrap it was measured with, so it fills
    // the height reserved for it.
    paint.text.draw_layout(paint.scene, paint.transform.translated(left + kPadding, y), paint.text.layout_cached(title, style),
                           theme.primary_text);
    y += title_height + 8.0;
    style.size = kDetailSize;
    style.weight = welm_ui::weight::regular;
    paint.text.draw_layout(paint.scene, paint.transform.translated(left + kPadding, y), paint.text.layout_cached(detail, style),
                           theme.secondary_text);

    // The buttons sit right-aligned on the bottom padding: Delete at the right edge, Keep 10 to
    // its left.
    const double bottom = card.bottom - kPadding;
    // Each button is its label plus 16 on each side.
    const double delete_width = remove.width + 32.0;
    const double keep_width = keep.width + 32.0;
    const Rect delete_button{card.right - kPadding - delete_width, bottom - button_height, card.right - kPadding, bottom};
    const Rect keep_button{delete_button.left - kButtonGap - keep_width, delete_button.top,
                           delete_button.left - kButtonGap, bottom};
    draw_button(paint, keep_button, kKeep, theme.control_surface, theme.primary_text);
    draw_button(paint, delete_button, kDelete, theme.danger, Color::white());
    push_hit_target(app.popups, keep_button, UiTarget::DeleteAnswer{false});
    push_hit_target(app.popups, delete_button, UiTarget::DeleteAnswer{true});
}

}  // namespace chat
