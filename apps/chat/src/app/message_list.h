// The conversation header and the message list of the open conversation, with the helpers the
// list and the thread panel share: author groups, reply counts, clock and day labels, the rich
// text of message bodies and the placing of reaction chips. The rows themselves are made of the
// parts in app/message_parts.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_state.h"
#include "model/records.h"
#include "paint/paint.h"
#include "welm_ui/color.h"
#include "welm_ui/geometry.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {

// A run of consecutive top-level messages by one author, each within 300 seconds of the one
// before it; `indices` point into the message list, in order.
struct MessageGroup {
    std::string author;
    std::vector<std::size_t> indices;

    bool operator==(const MessageGroup&) const = default;
};

// Groups the top-level messages (replies are skipped and do not break a group).
std::vector<MessageGroup> group_messages(std::span<const Message> messages);

// The number of messages whose parent is `parent_id`.
std::size_t thread_reply_count(std::span<const Message> messages, std::string_view parent_id);
// The distinct authors of those replies, in order of first appearance.
std::vector<std::string> thread_reply_authors(std::span<const Message> messages, std::string_view parent_id);
// The latest time among those replies; 0 when there is none.
std::int64_t latest_reply_time(std::span<const Message> messages, std::string_view parent_id);

// "HH:MM" of the time of day in UTC; times before 1970 count back from midnight.
std::string clock_label(std::int64_t unix_time);
// "Today" (also for a time in the future), "Yesterday" or "{n} days ago", by UTC calendar days.
std::string day_label(std::int64_t unix_time, std::int64_t now);

// The runs of a message body: plain text with each well-formed mention as an emphasised run in
// the mentioned person's colour (on a tinted background for the local user), readable on
// `background`.
std::vector<welm_ui::RichRun> message_rich_text(const ChatState& app, const Message& message, const welm_ui::Theme& theme,
                                                welm_ui::Color background);
// How a message's reaction chips are sized: the label ("{emoji}{separator}{count}") in
// `label_size`, each chip `padding` wider than its label and `gap` from the next, and an
// add-reaction chip `add_width` wide after them (none when 0).
struct ChipStyle {
    float label_size = 12.5f;
    std::string_view separator = "  ";
    double padding = 0.0;
    double gap = 0.0;
    double add_width = 0.0;
    int max_lines = 8;
};

// Where the reaction chips go within `width`: left to right, each line holding what fits (at
// least one chip), at most `max_lines` lines. Reactions that would go past them are counted on
// one "+N" chip after the last shown. Measuring, drawing and hit testing all place them so.
struct ReactionChips {
    struct Chip {
        double x = 0.0;  // from the chips' left
        int line = 0;
        double width = 0.0;
    };
    std::vector<Chip> chips;  // the first chips.size() reactions, in order
    std::optional<Chip> more;
    std::string more_label;   // "+N"
    std::optional<Chip> add;
    int lines = 0;
};
std::string reaction_label(const Reaction& reaction, std::string_view separator);
ReactionChips reaction_chips(welm_ui::TextRenderer& text, std::span<const Reaction> reactions, double width,
                             const ChipStyle& style);

// The person's colour as 0x00BBGGRR (red in the lowest byte): the presence colour kept for the
// id, else the framework's colour for it.
std::uint32_t user_color_for(const Identity& identity, std::string_view person_id);

// The scroll step of the list for this frame: anchors, reveals and clamps `scroll_offset`,
// stores the content height and `stick_to_bottom`, and returns the content's top. `rows` (the
// rows' message ids) and `row_heights` are in display order; `content_height` includes the day
// label's 36.
double settle_list_scroll(ChatState& app, std::span<const std::string> rows, std::span<const double> row_heights,
                          double list_top, double list_bottom, double content_height);

// The header's content: call and people pills, the channel glyph, name and subtitle.
void draw_conversation_header(ChatState& app, const PaintContext& paint);

// Which rows the list lays out and draws: those on screen (the others keep the heights they
// had, estimated until first measured), or every row, measured (the same pixels, only slower).
enum class ListRows { OnScreen, Every };

// The empty state or the rows of the open conversation inside `list_rect` (the frame has already
// clipped to it), the day label and the jump-to-latest button. Only the rows drawn push targets.
void draw_message_list(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context,
                       const welm_ui::Rect& list_rect, ListRows which = ListRows::OnScreen);

}  // namespace chat
