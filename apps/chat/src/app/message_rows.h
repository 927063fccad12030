// The message list's rows, kept between frames: one per top-level message of `messages`, with
// its group header flag and its height, the replies of each thread, and the heights summed so
// that the rows on screen are found without walking the others. Rows follow `messages` through
// the view model's patches (a message arrived, one changed); anything else rebuilds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/view_model_cache.h"
#include "model/records.h"

namespace chat {

struct ChatState;

// Row heights with their running sums: a height changes, a row is added, the rows above one
// are summed and the row at an offset is found, each in logarithmic time.
class RowHeights {
public:
    void assign(std::span<const double> heights);
    void push_back(double height);
    void set(std::size_t row, double height);
    double height(std::size_t row) const { return heights_[row]; }
    std::size_t size() const { return heights_.size(); }
    // The heights of the rows before `row`.
    double before(std::size_t row) const;
    double total() const { return before(heights_.size()); }
    // The row that covers `offset` from the top of the first row (the first row whose bottom lies
    // below it); size() past the last row, 0 before the first.
    std::size_t row_at(double offset) const;

private:
    std::vector<double> heights_;
    std::vector<double> tree_;  // tree_[i] sums heights (i - lowest bit of i, i], 1-based
};

// One row: a top-level message.
struct ListRow {
    std::uint32_t message = 0;  // its index in `messages`
    bool header = false;        // the first of its author group
    bool measured = false;      // `body` was measured (else estimated) for the current geometry
    double body = 0.0;          // the height of its body text
    std::uint32_t chars = 0;    // code points and line breaks of its text, for the estimate
    std::uint32_t breaks = 0;
    std::uint64_t body_key = 0;  // what the body's layout depends on, besides width and scale
};

struct MessageListCache {
    // The `messages` the rows were made from.
    bool built = false;
    std::uint64_t version = 0;
    const void* data = nullptr;
    std::size_t size = 0;

    std::vector<ListRow> rows;
    std::vector<std::int32_t> row_of;      // per message: its row, or -1 for a reply
    std::vector<std::uint64_t> structure;  // per message: a hash of its id, author, time and parent
    // The replies of each root message by its id, as indices in `messages`, in order.
    std::unordered_map<std::string, std::vector<std::uint32_t>, StringHash, std::equal_to<>> replies;

    // The geometry the heights are for; heights set to none must be worked out again.
    std::optional<double> wrap;
    float scale = 0.0f;
    std::optional<std::string> editing;  // the message that was being edited
    RowHeights heights;
    std::vector<std::uint32_t> stale;  // rows whose height must be worked out again
    // The estimate of unmeasured bodies at `scale`: one line's height and the mean advance.
    float estimate_scale = 0.0f;
    double line_height = 0.0;
    double advance = 0.0;
    // Measured body heights by body key, wrap and scale, so that rows built again (another
    // channel and back) keep them; bounded.
    std::unordered_map<std::uint64_t, double> measured;
};

// Brings the rows' structure (rows, headers, replies) up to date with `messages`. Heights of
// new or changed rows are left for the list's layout, which knows the geometry: they are
// marked unmeasured and given 0 until then.
void sync_message_rows(ChatState& app);

// The replies of a root message, as indices in `messages`, in order; empty without replies.
std::span<const std::uint32_t> thread_replies(ChatState& app, std::string_view parent_id);

// Hash of what a message body's layout depends on besides width and scale: its text and its
// mentions.
std::uint64_t body_key(const Message& message);

}  // namespace chat
