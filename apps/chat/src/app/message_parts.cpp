/*
 * Measures and draws one message row as a fixed stack of parts: header, body (or the edit box),
 * the edited mark, attachment, reaction chips, thread summary and a trailing gap. Each part is a
 * struct with a static `measure` that returns its height and a static `draw` that paints it at a
 * given top. The `Parts` tuple lists them in `RowPart` order, which is checked at compile time.
 * `measure_row` fills `RowParts::heights` in that order, and `draw_row` walks the same order,
 * adding each height to a running top. The `place_*` functions turn metrics and columns into
 * rectangles for the header, the summary and the chips, and the draw code paints at those
 * rectangles. Drawing also records each row's rectangle and pushes click targets into
 * `app.popups`; `RowMetrics` holds sizes at text scale 1, which `scaled` multiplies by the text
 * scale.
 */
#include "app/message_parts.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "app/cards.h"
#include "app/chat_state.h"
#include "app/message_list.h"
#include "app/ui_target.h"
#include "app/view_model.h"
#include "paint/attachment_size.h"
#include "paint/colors.h"
#include "welm_ui/scene.h"

namespace chat {
namespace {

using welm_ui::Rect;

// The size of `text` as PaintContext::draw_text lays it out.
welm_ui::TextSize text_size(welm_ui::TextRenderer& text, std::string_view s, float size,
                            std::uint8_t weight) {
    // An empty string returns a zero size without building a layout, so an empty name or time
    // takes no width.
    if (s.empty()) return {};
    welm_ui::TextStyle style;
    style.size = size;
    style.weight = weight;
    return text.layout_cached(s, style).size();
}

// `text` centred in `rect`, as a rectangle.
Rect centred(welm_ui::TextRenderer& text, std::string_view s, float size, std::uint8_t weight,
             const Rect& rect) {
    // The text's middle is put on the rect's middle: a 100-wide rect at 0 and 40-wide text give
    // left = 50 - 20 = 30.
    const welm_ui::TextSize m = text.measure_weighted(s, size, weight);
    const double left = (rect.left + rect.right) / 2.0 - m.width / 2.0;
    const double top = (rect.top + rect.bottom) / 2.0 - m.height / 2.0;
    return Rect{left, top, left + m.width, top + m.height};
}

void draw_centered(const PaintContext& paint, std::string_view text, welm_ui::Color color,
                   std::uint8_t weight, float size, const Rect& rect) {
    const Rect at = centred(paint.text, text, size, weight, rect);
    paint.draw_text(text, color, weight, size, at.left, at.top);
}

// Measuring and drawing both take the body's layout from here with the same `wrap`, so the height
// measured is the height drawn.
const welm_ui::TextLayout& plain_body(const PaintContext& paint, const RowMetrics& m,
                                      std::string_view text, double wrap) {
    welm_ui::TextStyle style;
    style.size = m.body_text;
    style.wrap_width = wrap;
    return paint.text.layout_cached(text, style);
}

// The runs are rebuilt on each call against the window background, and the layout is looked up by
// runs, size, wrap and line factor.
const welm_ui::RichTextLayout& rich_body(const ChatState& app, const PaintContext& paint,
                                         const RowMetrics& m, const Message& message, double wrap) {
    const std::vector<welm_ui::RichRun> runs =
        message_rich_text(app, message, paint.theme, paint.theme.window_background);
    return paint.text.rich_layout_cached(runs, m.body_text, wrap, m.rich_line_factor);
}

// Rich text is used only when the metrics allow mention runs (compact rows do not) and the message
// has mentions; otherwise the body is plain text.
bool shows_mentions(const RowMetrics& m, const Message& message) {
    return m.mention_runs && !message.mentions.empty();
}

// 1 gives "1 reply"; 0 and anything above 1 give "{n} replies".
std::string replies_label(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

// What measuring a part reads.
struct MeasureInput {
    const ChatState& app;
    const PaintContext& paint;
    const RowMetrics& m;
    const RowSubject& row;
    const RowColumns& cols;
    // The body text's height from `measure_body_text`, passed in so that `BodyPart` does not lay
    // the body out a second time.
    double body_text;
};

// What drawing a part reads: the row's top and its parts' heights besides the part's own place.
struct DrawInput {
    ChatState& app;
    const PaintContext& paint;
    welm_ui::DrawContext& context;
    const RowMetrics& m;
    const RowSubject& row;
    const RowColumns& cols;
    const RowParts& parts;
    // `BodyPart` reads this to start the menu target above its own top.
    double row_top;
};

// Each part: `measure` gives its height (0 when the row has none of it), `draw` paints it at
// `top`, `height` high, and pushes its targets.

struct HeaderPart {
    static constexpr RowPart kPart = RowPart::Header;
    static double measure(const MeasureInput& in) {
        // A row without a header, such as a later message in an author group, still gets `top_gap`
        // here, so the header slot is never absent from the height sum.
        return in.row.header ? in.m.header_height : in.m.top_gap;
    }
    static void draw(const DrawInput& in, double top, double /*height*/) {
        // Without a header the slot only spaces the row and paints nothing.
        if (!in.row.header) return;
        const Message& message = in.row.message;
        const PaintContext& paint = in.paint;
        const Person* person = lookup_person(in.app.view, message.author);
        // An unknown author uses colour slot 0 for both the avatar and the name.
        const std::uint64_t slot =
            person != nullptr ? static_cast<std::uint64_t>(person->color_idx) : 0;
        const std::string name = person_display_name(in.app, message.author);
        const std::string time = clock_label(message.ts);
        const HeaderPlace place = place_header(paint.text, in.m, in.cols, name, time, top);
        if (person != nullptr) {
            paint.draw_avatar(person->name, slot, person->status, place.avatar.x, place.avatar.y,
                              in.cols.avatar_radius);
        } else {
            // An author who cannot be looked up is drawn as "?" in slot 0, with no presence
            // status.
            paint.draw_avatar("?", 0, std::nullopt, place.avatar.x, place.avatar.y,
                              in.cols.avatar_radius);
        }
        paint.draw_text(name, palette_color(paint.theme, slot), in.m.name_weight, in.m.name_text,
                        place.name.left, place.name.top);
        paint.draw_text(time, paint.theme.secondary_text, in.m.time_text, place.time.left,
                        place.time.top);
    }
};

// Draws the box, the hint and the Save and Cancel buttons, and pushes their targets. The box
// reaches `edit_box_outset` past the body column on both sides and is `body + edit_box_padding`
// tall. The controls line sits `edit_controls_top` below the box; Save ends at the box's right
// edge, and Cancel lies to its left between `cancel_left` and `cancel_right` from the wrap edge.
void draw_edit_box(const DrawInput& in, double top, double body) {
    ChatState& app = in.app;
    const PaintContext& paint = in.paint;
    const welm_ui::Theme& theme = paint.theme;
    const RowMetrics& m = in.m;
    const double BL = in.cols.text_x;
    const double W = in.cols.wrap;
    const Rect box{BL - m.edit_box_outset, top, BL + W + m.edit_box_outset,
                   top + body + m.edit_box_padding};
    paint.fill_rounded_rect(box, theme.control_surface, 10.0);
    paint.stroke_rounded_rect(box, theme.input_outline, 10.0, 1.6);
    app.inputs.edit_input.set_placeholder("Edit message\xE2\x80\xA6");
    // The input pads its text by 4, so its text starts at the body column and wraps at W, as
    // the box was measured, 8 inside the box's outline.
    shift_input_viewport(app.inputs.edit_input, Rect{BL - 4.0, top, BL + W + 4.0, box.bottom});
    // Focus is set again on every frame the row is drawn in edit mode.
    app.inputs.edit_input.set_focus(true);
    welm_ui::Painter painter{paint.scene, paint.transform, paint.text, paint.theme, in.context};
    app.inputs.edit_input.draw(painter);
    push_hit_target(app.popups, box, UiTarget::FocusEdit{});

    // `g` is the top of the controls line, which both buttons and the hint share.
    const double g = box.bottom + m.edit_controls_top;
    paint.draw_text("Enter to save \xC2\xB7 Esc to cancel", theme.secondary_text, m.edit_hint_text,
                    BL, g + m.edit_hint_top);
    const Rect save{BL + W - m.save_left, g, BL + W + m.edit_box_outset, g + m.edit_button_height};
    paint.fill_rounded_rect(save, theme.accent, 7.0);
    draw_centered(paint, "Save", welm_ui::Colors::text_on(theme, theme.accent),
                  welm_ui::weight::semibold, m.edit_button_text, save);
    push_hit_target(app.popups, save, UiTarget::EditSave{});
    const Rect cancel{BL + W - m.cancel_left, g, BL + W - m.cancel_right, g + m.edit_button_height};
    paint.fill_rounded_rect(cancel, welm_ui::Colors::lift(theme, 0.72), 7.0);
    draw_centered(paint, "Cancel", theme.primary_text, welm_ui::weight::regular, m.edit_button_text,
                  cancel);
    push_hit_target(app.popups, cancel, UiTarget::EditCancel{});
}

struct BodyPart {
    static constexpr RowPart kPart = RowPart::Body;
    static double measure(const MeasureInput& in) {
        // While editing, the height is the input's measured text plus the box padding plus the
        // controls line, with no body gap. Otherwise a body of 40 with a gap of 6 gives 46, and
        // empty text gives 0, so no gap is added either.
        if (in.row.editing) return in.body_text + in.m.edit_box_padding + in.m.edit_controls_height;
        return in.body_text > 0.0 ? in.body_text + in.m.body_gap : 0.0;
    }
    static void draw(const DrawInput& in, double top, double height) {
        const Message& message = in.row.message;
        const PaintContext& paint = in.paint;
        const double x = in.cols.text_x;
        if (in.row.editing) {
            // The box is sized from `parts.body_text`, the measured height of the input's text,
            // not from the stored message text.
            draw_edit_box(in, top, in.parts.body_text);
            return;
        }
        if (!message.text.empty()) {
            // This is the same test `measure_body_text` uses, so the layout drawn is the one that
            // was measured.
            if (shows_mentions(in.m, message)) {
                paint.text.draw_rich(paint.scene, paint.transform.translated(x, top),
                                     rich_body(in.app, paint, in.m, message, in.cols.wrap),
                                     paint.theme.primary_text);
            } else {
                paint.text.draw_layout(paint.scene, paint.transform.translated(x, top),
                                       plain_body(paint, in.m, message.text, in.cols.wrap),
                                       paint.theme.primary_text);
            }
        }
        // Every message has a menu while writing is allowed (react, reply); one's own always has
        // one. Its target reaches from the name line (the row's top gap) to the body's end.
        if (in.m.actions && (is_self_id(in.app.identity, message.author) ||
                             in.app.identity.permissions.check(welm_ui::AccessRequest::Write))) {
            // With a header the target starts at the name's top; without one it starts `top_gap`
            // below the row's top. It ends at the body part's end, body gap included.
            const double from =
                in.row.header ? in.row_top + in.m.name_top : in.row_top + in.m.top_gap;
            push_hit_target(in.app.popups, Rect{in.cols.left, from, in.cols.right, top + height},
                            UiTarget::MessageMenu{message.id});
        }
    }
};

struct EditedPart {
    static constexpr RowPart kPart = RowPart::Edited;
    static double measure(const MeasureInput& in) {
        // The mark is shown only on rows with actions, for edited messages that are not being
        // edited right now.
        return in.m.actions && in.row.message.edited && !in.row.editing ? in.m.edited_height : 0.0;
    }
    static void draw(const DrawInput& in, double top, double height) {
        // Written as a negated comparison so that a NaN height also skips drawing.
        if (!(height > 0.0)) return;
        const double x = in.cols.text_x;
        const std::string_view mark = "(edited) \xC2\xB7 view history";
        const welm_ui::Size size =
            in.paint.draw_text(mark, in.paint.theme.secondary_text, in.m.edited_text, x, top);
        // The target is 4 wider than the text and `edited_target_height` tall, and the history
        // pop-up is anchored `history_anchor` below the mark's top.
        push_hit_target(
            in.app.popups, Rect{x, top, x + size.width + 4.0, top + in.m.edited_target_height},
            UiTarget::EditHistory{in.row.message.id, welm_ui::Point{x, top + in.m.history_anchor}});
    }
};

struct AttachmentPart {
    static constexpr RowPart kPart = RowPart::Attachment;
    static double measure(const MeasureInput& in) {
        const Message& message = in.row.message;
        // The block's height depends on the wrap width and the text scale that `scaled` stored in
        // `m.scale`.
        return message.attachment
                   ? attachment_block_height(*message.attachment, in.cols.wrap, in.m.scale)
                   : 0.0;
    }
    static void draw(const DrawInput& in, double top, double /*height*/) {
        const Message& message = in.row.message;
        if (message.attachment)
            draw_attachment_card(in.app, in.paint, *message.attachment, in.cols.text_x, top,
                                 in.cols.wrap);
    }
};

struct ReactionsPart {
    static constexpr RowPart kPart = RowPart::Reactions;
    static double measure(const MeasureInput& in) {
        const std::vector<Reaction>& reactions = in.row.message.reactions;
        // A message without reactions gets no chips line, so no add-reaction chip appears for it
        // either.
        if (reactions.empty()) return 0.0;
        // The height is the line count from the same `reaction_chips` call and style that
        // `place_reactions` uses: 2 lines at a pitch of 30 give 60.
        return in.m.reaction_pitch *
               reaction_chips(in.paint.text, reactions, in.cols.wrap, row_chip_style(in.m)).lines;
    }
    static void draw(const DrawInput& in, double top, double /*height*/) {
        const Message& message = in.row.message;
        if (message.reactions.empty()) return;
        const PaintContext& paint = in.paint;
        const welm_ui::Theme& theme = paint.theme;
        const RowMetrics& m = in.m;
        for (const ChipPlace& chip :
             place_reactions(paint.text, m, in.cols, message.reactions, top)) {
            switch (chip.kind) {
                case ChipPlace::Kind::Reaction: {
                    const Reaction& reaction = message.reactions[chip.reaction];
                    // Only rows with actions highlight the local user's reactions; compact rows
                    // draw every chip plain.
                    const bool mine =
                        m.actions && std::any_of(reaction.users.begin(), reaction.users.end(),
                                                 [&](const std::string& user) {
                                                     return is_self_id(in.app.identity, user);
                                                 });
                    if (mine) {
                        paint.fill_rounded_rect(chip.pill, theme.accent.scaled_alpha(0.22f),
                                                m.reaction_radius);
                        paint.stroke_rounded_rect(chip.pill, theme.accent, m.reaction_radius, 1.0);
                    } else {
                        paint.fill_rounded_rect(chip.pill, welm_ui::Colors::lift(theme, 0.35),
                                                m.reaction_radius);
                    }
                    paint.draw_text(chip.text, mine ? theme.accent_text : theme.primary_text,
                                    m.reaction_text, chip.label.left, chip.label.top);
                    // Compact rows draw their chips but do not make them clickable.
                    if (m.actions)
                        push_hit_target(in.app.popups, chip.pill,
                                        UiTarget::Reaction{message.id, reaction.emoji});
                    break;
                }
                // The "+N" chip is drawn with no target.
                case ChipPlace::Kind::More:
                    paint.fill_rounded_rect(chip.pill, welm_ui::Colors::lift(theme, 0.35),
                                            m.reaction_radius);
                    paint.draw_text(chip.text, theme.secondary_text, m.reaction_text,
                                    chip.label.left, chip.label.top);
                    break;
                // This chip exists only when the style's add width is above 0; the compact metrics
                // set it to 0.
                case ChipPlace::Kind::Add:
                    paint.fill_rounded_rect(chip.pill, welm_ui::Colors::lift(theme, 0.35),
                                            m.reaction_radius);
                    paint.draw_text(chip.text, theme.secondary_text, welm_ui::weight::regular,
                                    m.add_reaction_text, chip.label.left, chip.label.top);
                    push_hit_target(
                        in.app.popups, chip.pill,
                        UiTarget::AddReaction{
                            message.id,
                            welm_ui::Point{chip.pill.left, chip.pill.top + m.picker_anchor}});
                    break;
            }
        }
    }
};

struct ThreadPart {
    static constexpr RowPart kPart = RowPart::Thread;
    static double measure(const MeasureInput& in) {
        // The summary is shown only on rows with actions that have replies.
        return in.m.actions && !in.row.replies.empty() ? in.m.thread_height : 0.0;
    }
    static void draw(const DrawInput& in, double t, double height) {
        if (!(height > 0.0)) return;
        ChatState& app = in.app;
        const PaintContext& paint = in.paint;
        const welm_ui::Theme& theme = paint.theme;
        const RowMetrics& m = in.m;
        const Message& message = in.row.message;
        const std::span<const std::uint32_t> replies = in.row.replies;
        // The distinct reply authors in order of first appearance, and the latest reply's time.
        std::vector<std::string> authors;
        std::int64_t latest = 0;
        // Authors are de-duplicated by a linear search, and the first reply seeds `latest`, so
        // negative times are still compared correctly.
        for (std::size_t k = 0; k < replies.size(); ++k) {
            const Message& reply = app.view.messages[replies[k]];
            if (std::find(authors.begin(), authors.end(), reply.author) == authors.end())
                authors.push_back(reply.author);
            latest = k == 0 ? reply.ts : std::max(latest, reply.ts);
        }
        // At most three reply authors get an avatar.
        const std::size_t slots = std::min<std::size_t>(authors.size(), 3);
        const SummaryPlace place =
            place_summary(paint.text, m, in.cols, replies.size(), slots, latest, t);
        const Rect& box = place.box;
        // The summary of the thread open in the side panel is tinted and outlined with the accent
        // colour.
        if (app.selection.open_thread == message.id) {
            paint.fill_rounded_rect(box, theme.accent.scaled_alpha(0.14f), 10.0);
            paint.stroke_rounded_rect(box, theme.accent.scaled_alpha(0.5f), 10.0, 1.0);
        } else {
            paint.fill_rounded_rect(box, welm_ui::Colors::lift(theme, 0.35), 10.0);
        }
        for (std::size_t k = 0; k < slots; ++k) {
            const Person* person = lookup_person(app.view, authors[k]);
            if (person == nullptr) continue;
            // Avatar centres are 17 apart, starting 25 in, so k = 2 sits at left + 59. An unknown
            // author is skipped but keeps its slot, leaving a gap.
            const double cx = box.left + 25.0 + 17.0 * static_cast<double>(k);
            const double cy = t + m.summary_avatar_y;
            // A 13-radius disc in the panel colour is drawn behind each 11-radius avatar, which
            // rings the overlapping avatars.
            paint.fill_circle(cx, cy, 13.0, theme.panel_surface);
            paint.draw_avatar(person->name, static_cast<std::uint64_t>(person->color_idx),
                              std::nullopt, cx, cy, 11.0);
        }
        paint.draw_text(place.replies_text, theme.link_text, m.summary_text, place.replies.left,
                        place.replies.top);
        paint.draw_text(place.last_text, theme.secondary_text, m.summary_time_text, place.last.left,
                        place.last.top);
        push_hit_target(app.popups, box, UiTarget::OpenThread{message.id});
    }
};

struct GapPart {
    static constexpr RowPart kPart = RowPart::Gap;
    // The gap spaces rows apart and paints nothing.
    static double measure(const MeasureInput& in) { return in.m.row_gap; }
    static void draw(const DrawInput&, double, double) {}
};

// The parts in their order down the row.
using Parts = std::tuple<HeaderPart, BodyPart, EditedPart, AttachmentPart, ReactionsPart,
                         ThreadPart, GapPart>;
// Adding a part to the tuple without a matching `RowPart` count fails to compile.
static_assert(std::tuple_size_v<Parts> == kRowPartCount);

template <std::size_t... I>
constexpr bool parts_in_order(std::index_sequence<I...>) {
    // The fold checks that each tuple element's `kPart` equals its index, so reordering either the
    // tuple or the enum alone fails the second assert.
    return ((std::tuple_element_t<I, Parts>::kPart == static_cast<RowPart>(I)) && ...);
}
static_assert(parts_in_order(std::make_index_sequence<kRowPartCount>{}),
              "Parts lists the parts in RowPart order");

// The comma fold measures the parts in index order and stores each height at its `RowPart` slot.
template <std::size_t... I>
void measure_parts(const MeasureInput& in, RowParts& out, std::index_sequence<I...>) {
    ((out.heights[I] = std::tuple_element_t<I, Parts>::measure(in)), ...);
}

template <std::size_t... I>
void draw_parts(const DrawInput& in, double y, std::index_sequence<I...>) {
    ((std::tuple_element_t<I, Parts>::draw(in, y, in.parts.heights[I]), y += in.parts.heights[I]),
     ...);
}

}  // namespace

// One rule for every kind of row: each length is its size at text scale 1 times the scale, as
// the text it holds grows.
RowMetrics RowMetrics::scaled(double s) const {
    // Only the listed lengths are multiplied. Font sizes, weights, flags and the other fields are
    // copied unchanged, and calling this on already scaled metrics would scale them twice.
    RowMetrics m = *this;
    // The scale is kept for the attachment's height, which is computed from it.
    m.scale = s;
    for (double* length : {&m.name_top,
                           &m.time_top,
                           &m.time_gap,
                           &m.avatar_y,
                           &m.header_height,
                           &m.top_gap,
                           &m.body_gap,
                           &m.min_edit_body,
                           &m.edit_box_padding,
                           &m.edit_box_outset,
                           &m.edit_button_height,
                           &m.edit_controls_height,
                           &m.edit_controls_top,
                           &m.edit_hint_top,
                           &m.save_left,
                           &m.cancel_left,
                           &m.cancel_right,
                           &m.edited_height,
                           &m.edited_target_height,
                           &m.history_anchor,
                           &m.reaction_height,
                           &m.reaction_radius,
                           &m.reaction_padding,
                           &m.reaction_gap,
                           &m.reaction_pitch,
                           &m.reaction_text_left,
                           &m.reaction_text_top,
                           &m.add_reaction_width,
                           &m.picker_anchor,
                           &m.thread_height,
                           &m.summary_height,
                           &m.max_summary_width,
                           &m.summary_avatar_y,
                           &m.summary_text_top,
                           &m.summary_time_top,
                           &m.row_gap}) {
        *length *= s;
    }
    return m;
}

RowMetrics RowMetrics::list(double s) {
    // The defaults are sizes at scale 1, scaled once.
    return RowMetrics{}.scaled(s);
}

RowMetrics RowMetrics::compact(double s) {
    // Compact rows have no mention runs and no actions, so they get no menu, edited mark, thread
    // summary or reaction targets. They also use a single-space separator, an add width of 0 (so
    // no add chip) and no top gap. Then all of it is scaled like the list's metrics.
    RowMetrics m;
    m.mention_runs = false;
    m.actions = false;
    m.name_text = 13.5f;
    m.name_weight = welm_ui::weight::regular;
    m.time_text = 11.0f;
    m.name_top = 0.0;
    m.time_top = 0.0;
    m.time_gap = 8.0;
    m.avatar_y = 14.0;
    m.header_height = 19.0;
    m.top_gap = 0.0;
    m.body_text = 14.0f;
    m.body_gap = 4.0;
    m.reaction_text = 11.5f;
    m.reaction_separator = " ";
    m.reaction_height = 22.0;
    m.reaction_radius = 11.0;
    m.reaction_padding = 16.0;
    m.reaction_gap = 5.0;
    m.reaction_pitch = 28.0;
    m.reaction_text_left = 8.0;
    m.reaction_text_top = 4.0;
    m.add_reaction_width = 0.0;
    m.row_gap = 10.0;
    return m.scaled(s);
}

double RowParts::top(RowPart part) const {
    // A part's top is the sum of the heights before it: a header of 24 and a body of 40 put Edited
    // at 64.
    double y = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(part); ++i) y += heights[i];
    return y;
}

double measure_body_text(const ChatState& app, const PaintContext& paint, const RowMetrics& m,
                         const RowSubject& row, double wrap) {
    // While editing, the live input text is measured, never less than `min_edit_body`, so an
    // emptied edit box keeps its height.
    if (row.editing) {
        const double h =
            paint.text
                .measure_wrapped(app.inputs.edit_input.text(), m.body_text, welm_ui::weight::regular, wrap)
                .height;
        return std::max(h, m.min_edit_body);
    }
    const Message& message = row.message;
    // Empty text measures 0, which makes the body part's height 0.
    if (message.text.empty()) return 0.0;
    if (!shows_mentions(m, message)) return plain_body(paint, m, message.text, wrap).size().height;
    return rich_body(app, paint, m, message, wrap).height();
}

RowParts measure_row(const ChatState& app, const PaintContext& paint, const RowMetrics& m,
                     const RowSubject& row, const RowColumns& cols, double body_text) {
    RowParts parts;
    // Stored so that `draw_row` can size the edit box without measuring again.
    parts.body_text = body_text;
    measure_parts(MeasureInput{app, paint, m, row, cols, body_text}, parts,
                  std::make_index_sequence<kRowPartCount>{});
    return parts;
}

void draw_row(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context,
              const RowMetrics& m, const RowSubject& row, const RowColumns& cols,
              const RowParts& parts, double top) {
    // The row's whole rectangle is recorded before its parts push their own targets.
    app.popups.message_rects.emplace_back(row.message.id,
                                   Rect{cols.left, top, cols.right, top + parts.total()});
    draw_parts(DrawInput{app, paint, context, m, row, cols, parts, top}, top,
               std::make_index_sequence<kRowPartCount>{});
}

HeaderPlace place_header(welm_ui::TextRenderer& text, const RowMetrics& m, const RowColumns& cols,
                         std::string_view name, std::string_view time, double top) {
    HeaderPlace place;
    place.avatar = welm_ui::Point{cols.avatar_x, top + m.avatar_y};
    const welm_ui::TextSize n = text_size(text, name, m.name_text, m.name_weight);
    const double name_top = top + m.name_top;
    place.name = Rect{cols.text_x, name_top, cols.text_x + n.width, name_top + n.height};
    const welm_ui::TextSize t = text_size(text, time, m.time_text, welm_ui::weight::regular);
    // The time follows the name by `time_gap`; an empty name has zero width, so the time starts
    // `time_gap` after the body column.
    const double time_left = cols.text_x + n.width + m.time_gap;
    const double time_top = top + m.time_top;
    place.time = Rect{time_left, time_top, time_left + t.width, time_top + t.height};
    return place;
}

SummaryPlace place_summary(welm_ui::TextRenderer& text, const RowMetrics& m, const RowColumns& cols,
                           std::size_t replies, std::size_t avatars, std::int64_t latest,
                           double top) {
    SummaryPlace place;
    const double left = cols.text_x;
    // The box is as wide as the wrap, but no wider than `max_summary_width`.
    place.box =
        Rect{left, top, left + std::min(cols.wrap, m.max_summary_width), top + m.summary_height};
    place.replies_text = replies_label(replies);
    const welm_ui::TextSize count =
        text_size(text, place.replies_text, m.summary_text, welm_ui::weight::regular);
    // The count starts past the avatars: 14 + 17 per avatar + 8. With three avatars that is left +
    // 73, just right of the last ring's edge at 25 + 34 + 13 = 72.
    const double count_left = left + 14.0 + 17.0 * static_cast<double>(avatars) + 8.0;
    const double count_top = top + m.summary_text_top;
    place.replies = Rect{count_left, count_top, count_left + count.width, count_top + count.height};
    place.last_text = "last reply " + clock_label(latest);
    const welm_ui::TextSize last = text.measure(place.last_text, m.summary_time_text);
    // The last-reply text is aligned 14 inside the box's right edge.
    const double last_left = place.box.right - last.width - 14.0;
    const double last_top = top + m.summary_time_top;
    place.last = Rect{last_left, last_top, last_left + last.width, last_top + last.height};
    return place;
}

// `max_lines` is not set here, so rows keep `ChipStyle`'s default of 8 lines.
ChipStyle row_chip_style(const RowMetrics& m) {
    ChipStyle style;
    style.label_size = m.reaction_text;
    style.separator = m.reaction_separator;
    style.padding = m.reaction_padding;
    style.gap = m.reaction_gap;
    style.add_width = m.add_reaction_width;
    return style;
}

std::vector<ChipPlace> place_reactions(welm_ui::TextRenderer& text, const RowMetrics& m,
                                       const RowColumns& cols, std::span<const Reaction> reactions,
                                       double top) {
    // This is the same style `ReactionsPart::measure` uses, so the lines placed are the lines
    // measured.
    const ChipStyle style = row_chip_style(m);
    const ReactionChips chips = reaction_chips(text, reactions, cols.wrap, style);
    std::vector<ChipPlace> out;
    // Room for every shown chip plus the "+N" chip and the add chip.
    out.reserve(chips.chips.size() + 2);
    const auto pill = [&](const ReactionChips::Chip& chip) {
        const double left = cols.text_x + chip.x;
        // Chips on line n start `n × reaction_pitch` below the top and are `reaction_height` tall,
        // so the pitch minus the height is the space between lines.
        const double chip_top = top + m.reaction_pitch * chip.line;
        return Rect{left, chip_top, left + chip.width, chip_top + m.reaction_height};
    };
    const auto labelled = [&](ChipPlace::Kind kind, std::size_t reaction,
                              const ReactionChips::Chip& chip, std::string label) {
        ChipPlace place;
        place.kind = kind;
        place.reaction = reaction;
        place.pill = pill(chip);
        const welm_ui::TextSize size =
            text_size(text, label, m.reaction_text, welm_ui::weight::regular);
        // Reaction and "+N" labels are offset from the pill's top-left by fixed amounts; only the
        // add chip's symbol is centred.
        const double left = place.pill.left + m.reaction_text_left;
        const double label_top = place.pill.top + m.reaction_text_top;
        place.label = Rect{left, label_top, left + size.width, label_top + size.height};
        place.text = std::move(label);
        out.push_back(std::move(place));
    };
    for (std::size_t i = 0; i < chips.chips.size(); ++i) {
        labelled(ChipPlace::Kind::Reaction, i, chips.chips[i],
                 reaction_label(reactions[i], style.separator));
    }
    // The "+N" chip refers to no reaction, so its index 0 goes unread.
    if (chips.more) labelled(ChipPlace::Kind::More, 0, *chips.more, chips.more_label);
    if (chips.add) {
        ChipPlace place;
        place.kind = ChipPlace::Kind::Add;
        place.pill = pill(*chips.add);
        place.text = "\xE2\x98\xBA";
        place.label =
            centred(text, place.text, m.add_reaction_text, welm_ui::weight::regular, place.pill);
        out.push_back(std::move(place));
    }
    return out;
}

}  // namespace chat
