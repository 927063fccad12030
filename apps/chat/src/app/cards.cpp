/*
 * Paints the parts of the chat window built from cards and rows: attachment cards (image, video,
 * file, or a locked card when the source is refused), the sidebar's channel rows with their swipe,
 * selection, unread and in-call marks and the participants under voice channels, the inline rename
 * field, and compact messages with body, attachment and reaction chips. Sizes come from
 * CardsMetrics::at with the window's text scale, so each drawing step and the height it reports
 * follow the same numbers. The row and rename painters push their pressable areas onto app.popups
 * as they draw, so targets match what is painted this frame.
 */
#include "app/cards.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <variant>

#include "app/cards_metrics.h"
#include "app/message_list.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "attachments/images.h"
#include "doc/access.h"
#include "model/text.h"
#include "ostra/blobstore.h"
#include "paint/attachment_size.h"
#include "paint/colors.h"
#include "utf8/utf8.h"
#include "welm_ui/format.h"
#include "welm_ui/theme.h"
#include "welm_ui/utf8.h"

namespace chat {

namespace {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;
using Metrics = CardsMetrics;

// The two demo sources that check_image_source_permission accepts besides 64-digit hex blob ids.
constexpr std::string_view kDemoCallGrid = "welm-demo://call-grid";
constexpr std::string_view kDemoSharedShot = "welm-demo://shared-shot";

// The layout's text scale; metrics and hand-written offsets below are multiplied by it.
double scale_of(const ChatState& app) { return static_cast<double>(app.layout.text_scale); }

// Draws `text` with its horizontal middle at `cx` and its top at `y`.
void draw_centred_x(const PaintContext& paint, std::string_view text, Color color, std::uint8_t weight, float size,
                    double cx, double y) {
    const welm_ui::TextSize m = paint.text.measure_weighted(text, size, weight);
    paint.draw_text(text, color, weight, size, cx - m.width / 2.0, y);
}

// Draws `text` centred on (cx, cy).
void draw_centred(const PaintContext& paint, std::string_view text, Color color, std::uint8_t weight, float size,
                  double cx, double cy) {
    // Subtracting half the measured height centres the text's box, not its top, on cy.
    const welm_ui::TextSize m = paint.text.measure_weighted(text, size, weight);
    paint.draw_text(text, color, weight, size, cx - m.width / 2.0, cy - m.height / 2.0);
}

// Walks the text one UTF-8 sequence at a time and upper-cases each; taking at least 1 keeps the
// loop moving if sequence_at ever reports a zero length.
std::string upper_case(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = welm::utf8::sequence_at(text, i).length;
        out += welm_ui::utf8::to_upper(text.substr(i, length));
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

// The caption strip along the card's bottom, the outline and the caption text.
void draw_caption(const PaintContext& paint, const Metrics& m, const Rect& card,
                  std::string_view caption) {
    // A dark translucent strip of caption_height across the card's bottom; the outline is stroked
    // after it so it stays visible over the strip.
    paint.fill_rounded_rect({card.left, card.bottom - m.caption_height, card.right, card.bottom},
                            Color::rgb8(0, 0, 0, 120), m.card_radius);
    paint.stroke_rounded_rect(card, Colors::hairline_on(paint.theme.panel_surface, 40),
                              m.card_radius, 1.0);
    paint.draw_text(caption, Color::white(), 12.0f, card.left + m.caption_inset,
                    card.bottom - m.caption_text);
}

// Shown instead of the attachment when its source is refused; there is no detail line under it.
void draw_locked_card(const PaintContext& paint, const Rect& card, std::string_view name, double s) {
    const Color secondary = paint.theme.secondary_text;
    paint.fill_rounded_rect(card, paint.theme.popup_surface, Metrics::card_radius);
    paint.stroke_rounded_rect(card, paint.theme.hairline, Metrics::card_radius, 1.0);
    const double cx = (card.left + card.right) / 2.0;
    const double cy = (card.top + card.bottom) / 2.0;
    // The icon and the two lines are shifted up by k*s to keep the group centred: k is 8 for cards
    // taller than 64 px, else 6. With s = 1 and a 100 px card, the icon sits at cy - 8, the label
    // at cy + 8 and the name at cy + 32.
    const double k = card.height() > 64.0 ? 8.0 : 6.0;
    const double yc = cy - k * s;
    draw_centred(paint, "\xF0\x9F\x94\x92", secondary, welm_ui::weight::regular, 18.0f, cx,
                 yc);  // 🔒
    draw_centred_x(paint, "Access not granted", secondary, welm_ui::weight::regular, 12.0f, cx, yc + 16.0 * s);
    draw_centred_x(paint, paint.fit_text(name, 11.0f, card.width() - 24.0), secondary, welm_ui::weight::regular,
                   11.0f, cx, yc + 40.0 * s);
}

// Unavailable breaks out of the switch, so it and any state outside the three cases get the final
// text.
std::string_view blob_status_text(std::string_view blob) {
    switch (ostra::blobstore::state(blob)) {
        case ostra::BlobState::Decoding: return "Decoding image\xE2\x80\xA6";
        case ostra::BlobState::Fetching: return "Loading shared image\xE2\x80\xA6";
        case ostra::BlobState::Unavailable: break;
    }
    return "Shared image unavailable";
}

// Looks the image up in the framework's image cache by its URL; when it is there it is painted
// cover-fit and clipped to the card's radius, otherwise a placeholder with an icon and a status
// line.
void draw_image_card(ChatState& app, const PaintContext& paint, const Metrics& m,
                     const ImageAttachment& image, const Rect& card) {
    const std::string url = attachment_image_url(image.blob);
    if (const std::optional<welm_ui::Image> loaded = app.framework.images.get(url)) {
        welm_ui::paint_image_cover(paint.scene, paint.transform, *loaded, card, m.card_radius);
    } else {
        const double cx = (card.left + card.right) / 2.0;
        const double cy = (card.top + card.bottom) / 2.0;
        paint.fill_rounded_rect(card, paint.theme.panel_surface, m.card_radius);
        paint.fill_circle(cx, cy - 4.0, 12.0, Colors::lift(paint.theme, 0.72));
        draw_centred(paint, "\xF0\x9F\x96\xBC", paint.theme.secondary_text, welm_ui::weight::regular, 18.0f, cx,
                     cy - 4.0);  // 🖼
        // Demo-scheme URLs always show the plain loading text; only real blobs ask the blobstore
        // for their state.
        const std::string_view status =
            url.starts_with(kDemoUrlScheme) ? std::string_view("Loading image\xE2\x80\xA6") : blob_status_text(image.blob);
        draw_centred_x(paint, status, paint.theme.secondary_text, welm_ui::weight::regular, 11.0f, cx, cy + 28.0);
    }
    // The caption is drawn over both the loaded image and the placeholder.
    draw_caption(paint, m, card, "\xF0\x9F\x96\xBC  " + image.name);
}

void draw_video_card(ChatState& app, const PaintContext& paint, const Metrics& metrics,
                     const VideoAttachment& video, const Rect& card) {
    const double s = scale_of(app);
    // The play disc grows with the scale only up to 1.3: at s = 2 its radius is 24 × 1.3 = 31.2
    // px, not 48.
    const double m = std::min(s, 1.3);
    const double cx = (card.left + card.right) / 2.0;
    const double cy = (card.top + card.bottom) / 2.0;
    paint.fill_rounded_rect(card, paint.theme.control_surface, metrics.card_radius);
    // A lighter band over the card's upper half.
    paint.fill_rounded_rect({card.left, card.top, card.right, card.top + card.height() / 2.0},
                            Colors::lift(paint.theme, 0.35), metrics.card_radius);
    // A dark circle 1 px wider than the disc, drawn first so it rings the disc.
    paint.fill_circle(cx, cy, 25.0 * m, Color::rgb8(0, 0, 0, 150));
    const Color disc = Colors::lift(paint.theme, 0.72);
    paint.fill_circle(cx, cy, 24.0 * m, disc);
    draw_centred(paint, "\xE2\x96\xB6", Colors::text_on(paint.theme, disc), welm_ui::weight::regular, 20.0f, cx + 2.0,
                 cy);  // ▶
    draw_caption(paint, metrics, card, "\xF0\x9F\x8E\xAC  " + video.name);
}

// The card's rectangle is the one attachment_thumbnail_size measured.
void draw_file_card(ChatState& app, const PaintContext& paint, const Metrics& m,
                    const FileAttachment& file, const Rect& card) {
    // The file card has no caption strip: a coloured tile with the icon on the left, the fitted
    // name above the vertical centre and the detail line below it.
    const double s = scale_of(app);
    const double x = card.left;
    const double y = card.top;
    const double cy = (card.top + card.bottom) / 2.0;
    paint.fill_rounded_rect(card, paint.theme.panel_surface, m.file_radius);
    paint.stroke_rounded_rect(card, paint.theme.hairline, m.file_radius, 1.0);
    const Rect tile{x + m.file_tile_left, y + m.file_tile_inset, x + m.file_tile_right,
                    card.bottom - m.file_tile_inset};
    paint.fill_rounded_rect(tile, paint.theme.accent, 8.0);
    draw_centred(paint, "\xF0\x9F\x93\x84", Color::white(), welm_ui::weight::regular, 16.0f,
                 (tile.left + tile.right) / 2.0, (tile.top + tile.bottom) / 2.0);  // 📄
    // The name is fitted to the card width minus 70 px, which leaves room for the tile on its
    // left.
    paint.draw_text(paint.fit_text(file.name, 13.5f, card.width() - 70.0), paint.theme.primary_text,
                    13.5f, x + m.file_text_left, cy - 14.0 * s);
    paint.draw_text(attachment_detail_label(Attachment{file}), paint.theme.secondary_text, 11.0f,
                    x + m.file_text_left, cy + 2.0 * s);
}

}  // namespace

bool check_image_source_permission(const welm_ui::PermissionContext& permissions, std::string_view blob) {
    // The source test runs first, so an unknown blob is refused even when reading is permitted.
    const bool known = (blob.size() == 64 && all_hex_digits(blob)) || blob == kDemoCallGrid || blob == kDemoSharedShot;
    if (!known) return false;
    return permissions.check(welm_ui::AccessRequest::Read);
}

// Picks the text by attachment kind: images get their size alone, videos add the byte size (or
// "video" when a dimension is 0), files get an upper-cased extension before the byte size.
std::string attachment_detail_label(const Attachment& attachment) {
    if (const auto* image = std::get_if<ImageAttachment>(&attachment)) {
        return std::to_string(image->w) + "\xC3\x97" + std::to_string(image->h);
    }
    if (const auto* video = std::get_if<VideoAttachment>(&attachment)) {
        if (video->w != 0 && video->h != 0) {
            return std::to_string(video->w) + "\xC3\x97" + std::to_string(video->h) + " \xC2\xB7 " +
                   welm_ui::format::bytes(video->size);
        }
        return "video \xC2\xB7 " + welm_ui::format::bytes(video->size);
    }
    const auto& file = std::get<FileAttachment>(attachment);
    const std::string size = welm_ui::format::bytes(file.size);
    std::string extension;
    // Building the path may throw for names it cannot handle; any exception leaves no extension
    // and the label falls back to the size alone.
    try {
        extension = std::filesystem::path(file.name).filename().extension().string();
    } catch (...) {
        extension.clear();
    }
    // The extension keeps its leading dot, so it must be longer than 1 to have text after it:
    // "logs.tar.gz" gives ".gz", then "GZ"; "notes." gives "." and is cleared. A dot-file name
    // such as ".bashrc" has no extension under std::filesystem.
    if (extension.size() > 1) extension = upper_case(lossy_text(std::string_view(extension).substr(1)));
    else extension.clear();
    if (extension.empty()) return size;
    return extension + " \xC2\xB7 " + size;
}

void draw_attachment_card(ChatState& app, const PaintContext& paint, const Attachment& attachment, double x, double y,
                          double max_width) {
    const double s = scale_of(app);
    const Metrics m = Metrics::at(s);
    // The card takes the size attachment_thumbnail_size measures, the same function the message
    // layout uses, so the painted card matches the space set aside for it.
    const welm_ui::Size size = attachment_thumbnail_size(attachment, max_width, s);
    const Rect card{x, y, x + size.width, y + size.height};
    // The permission check comes before the kind dispatch, so a refused source of any kind paints
    // only the locked card.
    if (!check_image_source_permission(app.identity.permissions, attachment_blob(attachment))) {
        draw_locked_card(paint, card, attachment_name(attachment), s);
        return;
    }
    if (const auto* image = std::get_if<ImageAttachment>(&attachment)) {
        draw_image_card(app, paint, m, *image, card);
        // Images and videos get their detail line under the card, detail_gap below it; the file
        // card draws its own inside.
        paint.draw_text(attachment_detail_label(attachment), paint.theme.secondary_text, 11.0f,
                        card.left, card.bottom + m.detail_gap);
    } else if (const auto* video = std::get_if<VideoAttachment>(&attachment)) {
        draw_video_card(app, paint, m, *video, card);
        paint.draw_text(attachment_detail_label(attachment), paint.theme.secondary_text, 11.0f,
                        card.left, card.bottom + m.detail_gap);
    } else {
        draw_file_card(app, paint, m, std::get<FileAttachment>(attachment), card);
    }
}

std::vector<const Channel*> channel_rows(const ChatState& app, const std::optional<std::string>& category) {
    std::vector<const Channel*> rows;
    // With no category the wanted string is empty, which matches channels whose category is empty.
    const std::string_view wanted = category ? std::string_view(*category) : std::string_view();
    for (const Channel& channel : app.view.channels) {
        if (channel.workspace != app.selection.selected_workspace || channel.archived) continue;
        if (channel.category != wanted) continue;
        rows.push_back(&channel);
    }
    // Stable sort: channels with equal order keep their order in the view model.
    std::stable_sort(rows.begin(), rows.end(), [](const Channel* a, const Channel* b) { return a->order < b->order; });
    return rows;
}

double draw_channel_row(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context, const Rect& column,
                        const std::optional<std::string>& category, double top) {
    const welm_ui::Theme& theme = paint.theme;
    const double x0 = column.left;
    const double x1 = column.right;
    // Rows and the lines in them grow with the text, so a larger text keeps to its row.
    const double g = line_scale(app.layout);
    const Metrics m = Metrics::at(scale_of(app));
    const double row_height = m.row_height;
    const double inset = Metrics::row_inset;

    // The swiped row, by its index among the selected workspace's channels.
    const Channel* swiped = nullptr;
    // The drag's channel_index counts through sorted_channel_refs, i.e. all channels of the
    // workspace rather than this category's rows, so the swiped channel is matched by id inside
    // the loop; an index past the end means no swipe.
    if (app.popups.channel_drag.active && app.popups.channel_drag.channel_index) {
        const std::vector<const Channel*> all = sorted_channel_refs(app);
        if (*app.popups.channel_drag.channel_index < all.size()) swiped = all[*app.popups.channel_drag.channel_index];
    }

    double y = top;
    for (const Channel* channel : channel_rows(app, category)) {
        const bool voice = channel->kind == ChannelKind::Voice;
        double off = 0.0;
        if (swiped != nullptr && swiped->id == channel->id) {
            // Only a leftward drag moves the row; a rightward drag clamps to 0. With start.x 300
            // and current.x 240, off is 60 and the row slides 60 px left over the red background.
            off = std::max(app.popups.channel_drag.start.x - app.popups.channel_drag.current.x, 0.0);
        }
        const Rect row{x0 + inset - off, y, x1 - inset - off, y + row_height};
        // The danger background and trash glyph appear only once the row has moved more than 1 px;
        // they stay at the unshifted position while the row slides over them.
        if (off > 1.0) {
            paint.fill_rounded_rect({x0 + inset, y, x1 - inset, y + row_height},
                                    theme.danger.scaled_alpha(0.9f), 8.0);
            paint.draw_text("\xF0\x9F\x97\x91", Color::white(), 14.0f, x1 - 30.0,
                            y + 7.0 * g);  // 🗑
        }
        // Voice channels never show the selected state, even when their id equals the selected
        // channel.
        const bool selected = !voice && channel->id == app.selection.selected_channel;
        if (selected) {
            paint.fill_rounded_rect(row, Colors::lift(theme, 0.72), 8.0);
            // The accent bar sits at the column's left edge, not at the shifted row.
            paint.fill_rounded_rect({x0, y + 6.0 * g, x0 + 4.0, y + 26.0 * g}, theme.accent, 2.0);
        }
        const Color glyph_color = selected ? palette_color(theme, 2) : theme.secondary_text;
        paint.draw_text(voice ? "\xF0\x9F\x94\x8A" : "#", glyph_color, 14.0f,
                        row.left + Metrics::glyph_left,
                        y + m.row_line);  // 🔊
        // The name starts after the glyph, which widens with the text.
        const double name_x = row.left + Metrics::glyph_left + 22.0 * g;
        // The name ends name_right before the row's right edge, leaving room for the badge or
        // in-call dot.
        const double name_width = row.right - Metrics::name_right - name_x;

        // While renaming, the rename field replaces the name and the row pushes no channel target;
        // the field pushes its own.
        const bool renaming = app.selection.rename_target && app.selection.rename_target->kind == MenuSubject::Kind::Channel &&
                              app.selection.rename_target->id == channel->id;
        const bool unread = channel->unread > 0;
        if (renaming) {
            draw_rename_field(app, paint, context, name_x, y + 6.0 * g, name_width);
        } else {
            paint.draw_text(paint.fit_text(channel->name, 14.0f, name_width),
                            selected || unread ? theme.primary_text : theme.secondary_text,
                            unread ? welm_ui::weight::semibold : welm_ui::weight::regular, 14.0f,
                            name_x, y + m.row_line);
        }

        const bool in_call = app.call.call_view.call_active && app.call.call_view.call_channel == channel->id;
        // The in-call dot takes the place of the unread badge when both apply.
        if (in_call) {
            paint.fill_circle(row.right - 16.0, y + row_height / 2.0, 4.0, theme.online);
        } else if (unread) {
            const std::string count = std::to_string(channel->unread);
            const double w = paint.text.measure(count, 11.0f).width;
            // The badge is the count's width plus 14 px, with the count 7 px from its left and the
            // badge's right edge 8 px inside the row: a count 12 px wide gives a badge 26 px wide.
            const Rect badge{row.right - w - 22.0, y + 7.0 * g, row.right - 8.0, y + 25.0 * g};
            paint.fill_rounded_rect(badge, theme.accent, 9.0);
            paint.draw_text(count, Colors::text_on(theme, theme.accent), 11.0f, badge.left + 7.0,
                            y + m.row_line);
        }

        if (!renaming) {
            if (voice) push_hit_target(app.popups, row, UiTarget::VoiceChannel{channel->id});
            else push_hit_target(app.popups, row, UiTarget::Channel{channel->id});
        }
        // The row pitch is added before the participants, so they are stacked under their voice
        // row.
        y += m.row_pitch;

        if (!voice) continue;
        // Participants whose person cannot be found are skipped and take no space.
        for (const CallParticipant& participant : voice_participants(app.view, channel->id)) {
            const Person* person = lookup_person(app.view, participant.user);
            if (person == nullptr) continue;
            const double cy = y + 12.0 * g;
            // The speaking ring is shown only when the participant talks and is not muted.
            const bool speaking = participant.talking && !participant.muted;
            const double px = x0 + Metrics::participant_x;
            if (speaking) paint.stroke_circle(px, cy, 11.5, 2.0, theme.online);
            paint.draw_avatar(person->name, static_cast<std::uint64_t>(person->color_idx),
                              person->status, px, cy, 9.0);
            // The name keeps clear of the speaking ring (its outer edge is at x0 + 59.5).
            const double member_width = (x1 - inset) - (x0 + 36.0) - 60.0;
            paint.draw_text(
                paint.fit_text(person_display_name(app, participant.user), 12.0f, member_width),
                speaking ? theme.primary_text : theme.secondary_text, 12.0f,
                x0 + Metrics::participant_text_x, cy - 7.0 * g);
            // The muted mark wins over the audio-only mark.
            if (participant.muted) {
                paint.draw_text("\xF0\x9F\x94\x87", theme.danger, 11.0f,
                                x1 - Metrics::participant_mark_right,
                                cy - 7.0 * g);  // 🔇
            } else if (participant.audio_only) {
                paint.draw_text("\xF0\x9F\x8E\xA7", theme.secondary_text, 11.0f,
                                x1 - Metrics::participant_mark_right,
                                cy - 7.0 * g);  // 🎧
            }
            y += m.participant_pitch;
        }
    }
    // The caller continues the next category from this y.
    return y;
}

void draw_rename_field(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context, double x, double y,
                       double width) {
    const Metrics m = Metrics::at(scale_of(app));
    // The box extends 4 px left and 3 px above the input so the outline clears the text.
    const Rect box{x - 4.0, y - 3.0, x + width, y + m.rename_box};
    paint.fill_rounded_rect(box, paint.theme.control_surface, 5.0);
    paint.stroke_rounded_rect(box, paint.theme.input_outline, 5.0, 1.4);
    // The input is moved here each frame it is drawn and focused, so keys go to it while the row
    // is being renamed.
    shift_input_viewport(app.inputs.rename_input, {x, y, x + width - 8.0, y + m.rename_input});
    app.inputs.rename_input.set_focus(true);
    welm_ui::Painter painter{paint.scene, paint.transform, paint.text, paint.theme, context};
    app.inputs.rename_input.draw(painter);
    // The target covers the whole box, including the margin around the input.
    push_hit_target(app.popups, box, UiTarget::FocusRename{});
}

void shift_input_viewport(welm_ui::TextInput& input, const Rect& rect) {
    // The scroll offset moves by the same amount as the rect, read from the old rect before it is
    // replaced: moving left from 100 to 140 adds 40 to viewport_offset.x.
    input.viewport_offset.x += rect.left - input.rect.left;
    input.viewport_offset.y += rect.top - input.rect.top;
    input.rect = rect;
}

// Lays out one message from `top` down (name line, body, attachment, reactions) and returns the y
// below it, including bottom_gap.
double draw_compact_message(ChatState& app, const PaintContext& paint, const Message& message, double left_x,
                            double text_x, double text_width, double top) {
    const welm_ui::Theme& theme = paint.theme;
    const double s = scale_of(app);
    const Metrics m = Metrics::at(s);
    double y = top;

    const Person* person = lookup_person(app.view, message.author);
    if (person != nullptr) {
        paint.draw_avatar(person->name, static_cast<std::uint64_t>(person->color_idx),
                          person->status, left_x + m.avatar_x, y + m.avatar_y, m.avatar_radius);
    }
    // An unknown author has no avatar and the name uses palette slot 0.
    const std::uint64_t slot = person != nullptr ? static_cast<std::uint64_t>(person->color_idx) : 0;
    const welm_ui::Size name =
        paint.draw_text(person_display_name(app, message.author), palette_color(theme, slot), 13.5f, text_x, y);
    // The time follows the measured name width plus 8 px times the scale.
    paint.draw_text(clock_label(message.ts), theme.secondary_text, 11.0f, text_x + name.width + 8.0 * s, y);

    y += m.name_line;
    if (!message.text.empty()) {
        welm_ui::TextStyle style;
        style.size = Metrics::compact_body_text;
        // A width of zero or less is raised to 1 so the layout still wraps.
        style.wrap_width = std::max(text_width, 1.0);
        const welm_ui::TextLayout& body = paint.text.layout_cached(message.text, style);
        paint.text.draw_layout(paint.scene, paint.transform.translated(text_x, y), body, theme.primary_text);
        y += body.size().height + m.body_gap;
    }
    if (message.attachment) {
        draw_attachment_card(app, paint, *message.attachment, text_x, y, text_width);
        // Advances by attachment_block_height, which counts the space below the card, not only the
        // card.
        y += attachment_block_height(*message.attachment, text_width, s);
    }
    if (!message.reactions.empty()) {
        ChipStyle style;
        style.label_size = 11.5f;
        style.separator = " ";
        style.padding = m.reaction_padding;
        style.gap = m.reaction_gap;
        // reaction_chips fits the chips into lines within text_width; the loop pairs chip i with
        // reaction i, and an overflow chip carries its own label.
        const ReactionChips chips = reaction_chips(paint.text, message.reactions, text_width, style);
        const auto draw_chip = [&](const ReactionChips::Chip& chip, const std::string& label) {
            const double x = text_x + chip.x;
            // The chip's line index times reactions_line gives its top, so the second line starts
            // one reactions_line lower.
            const double chip_top = y + m.reactions_line * chip.line;
            paint.fill_rounded_rect(Rect{x, chip_top, x + chip.width, chip_top + m.reaction_height}, Colors::lift(theme, 0.35),
                                    11.0);
            paint.draw_text(label, theme.primary_text, 11.5f, x + 8.0 * s, chip_top + 4.0 * s);
        };
        for (std::size_t i = 0; i < chips.chips.size(); ++i) {
            draw_chip(chips.chips[i], reaction_label(message.reactions[i], style.separator));
        }
        if (chips.more) draw_chip(*chips.more, chips.more_label);
        // The block's height is the number of chip lines times reactions_line.
        y += m.reactions_line * chips.lines;
    }
    return y + m.bottom_gap;
}

}  // namespace chat
