/*
 * Keeps the message list's rows in step with `app.view.messages` and keeps the summed row heights
 * the list scrolls by. sync_message_rows is the entry point. When the view model's numbered
 * patches lead on without a gap from the cache's version, apply_patch edits rows in place and
 * queues the changed rows in `stale`; otherwise rebuild starts over from `messages`. Structure
 * hashes, one per message, tell a patch that moved an author, time, parent or id, and that forces
 * a rebuild. RowHeights is an array of prefix sums, indexed from 1, over the heights, which the
 * list's layout fills in afterwards.
 */
#include "app/message_rows.h"

#include <algorithm>
#include <bit>

#include "app/chat_state.h"
#include "app/view_model.h"

namespace chat {
namespace {

// Same-author messages at most this many seconds apart share one header; e.g. last at 1000 and
// next at 1250 joins (1250 - 300 = 950 <= 1000), next at 1400 starts a group.
constexpr std::int64_t kGroupGapSecs = 300;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::uint64_t text_hash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

std::uint64_t structure_hash(const Message& m) {
    std::uint64_t h = text_hash(m.id);
    h = mix(h, text_hash(m.author));
    h = mix(h, static_cast<std::uint64_t>(m.ts));
    // A parent adds 1 to its hash, so a message with a parent rarely hashes like one without (0).
    return mix(h, m.parent ? text_hash(*m.parent) + 1 : 0);
}

// Whether a top-level message joins the group of the one before it (`last`).
bool joins_group(const Message& last, const Message& message) {
    if (last.author != message.author) return false;
    // Compared without subtracting, so times far apart cannot overflow.
    return message.ts >= last.ts ? message.ts - kGroupGapSecs <= last.ts : last.ts - kGroupGapSecs <= message.ts;
}

// `previous` is the previous top-level row, so replies between two roots never split their group.
// chars counts bytes that are not UTF-8 continuation bytes (10xxxxxx), i.e. code points: "é" (C3
// A9) counts 1.
ListRow row_for(const std::vector<Message>& messages, std::uint32_t index, const ListRow* previous) {
    const Message& message = messages[index];
    ListRow row;
    row.message = index;
    row.header = previous == nullptr || !joins_group(messages[previous->message], message);
    for (const char c : message.text) {
        row.chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        row.breaks += c == '\n';
    }
    row.body_key = body_key(message);
    return row;
}

void rebuild(ChatState& app, MessageListCache& cache) {
    const std::vector<Message>& messages = app.view.messages;
    cache.rows.clear();
    cache.row_of.assign(messages.size(), -1);
    cache.structure.resize(messages.size());
    cache.replies.clear();
    // Heights go empty: every row waits for the layout, and restale queues nothing until heights
    // exist.
    cache.heights = RowHeights{};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& message = messages[i];
        cache.structure[i] = structure_hash(message);
        const auto index = static_cast<std::uint32_t>(i);
        if (message.parent) {
            cache.replies[*message.parent].push_back(index);
            continue;
        }
        cache.row_of[i] = static_cast<std::int32_t>(cache.rows.size());
        cache.rows.push_back(row_for(messages, index, cache.rows.empty() ? nullptr : &cache.rows.back()));
    }
}

// A row whose height must be worked out again: its height goes to none (see sync_row_heights).
void restale(MessageListCache& cache, std::size_t row) {
    // Rows past the kept heights have no height yet to clear, so they are not queued.
    if (row < cache.heights.size()) cache.stale.push_back(static_cast<std::uint32_t>(row));
}

// Applies one patch of the view model; false when it changed what the rows are made of (an
// author, a time, a parent, an id), which only a rebuild follows.
bool apply_patch(ChatState& app, MessageListCache& cache, const ViewModelCache::MessagesPatch& patch) {
    const std::vector<Message>& messages = app.view.messages;
    if (patch.old_size != cache.structure.size() || messages.size() < patch.old_size) return false;
    for (const std::size_t i : patch.reread) {
        if (i >= patch.old_size || structure_hash(messages[i]) != cache.structure[i]) return false;
        const std::int32_t r = cache.row_of[i];
        if (r < 0) continue;
        ListRow& row = cache.rows[static_cast<std::size_t>(r)];
        // Built without a previous row, so only its body fields are used; the header stays right
        // because author and time passed the structure check.
        const ListRow fresh = row_for(messages, row.message, nullptr);
        if (fresh.body_key != row.body_key) {
            row.body_key = fresh.body_key;
            row.chars = fresh.chars;
            row.breaks = fresh.breaks;
            row.measured = false;
        }
        // Queued even when the body key is unchanged, since other changes can still alter the
        // row's height.
        restale(cache, static_cast<std::size_t>(r));
    }
    for (std::size_t i = patch.old_size; i < messages.size(); ++i) {
        const Message& message = messages[i];
        cache.structure.push_back(structure_hash(message));
        const auto index = static_cast<std::uint32_t>(i);
        if (!message.parent) {
            cache.row_of.push_back(static_cast<std::int32_t>(cache.rows.size()));
            cache.rows.push_back(row_for(messages, index, cache.rows.empty() ? nullptr : &cache.rows.back()));
            continue;
        }
        cache.row_of.push_back(-1);
        std::vector<std::uint32_t>& replies = cache.replies[*message.parent];
        replies.push_back(index);
        // The first reply gives the root its thread summary.
        if (replies.size() == 1) {
            if (const Message* root = lookup_message(app, *message.parent)) {
                // The root's row is found by the root's offset in `messages`.
                const std::int32_t r = cache.row_of[static_cast<std::size_t>(root - messages.data())];
                if (r >= 0) restale(cache, static_cast<std::size_t>(r));
            }
        }
    }
    return true;
}

}  // namespace

// ---- RowHeights ----

void RowHeights::assign(std::span<const double> heights) {
    heights_.assign(heights.begin(), heights.end());
    tree_.assign(heights_.size() + 1, 0.0);
    for (std::size_t i = 1; i <= heights_.size(); ++i) {
        tree_[i] += heights_[i - 1];
        // ~i + 1 is -i, so i & -i is i's lowest set bit; each node adds its sum into the next node
        // covering it. Heights [a,b,c] give tree_ [0, a, a+b, c].
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= heights_.size()) tree_[parent] += tree_[i];
    }
}

void RowHeights::push_back(double height) {
    heights_.push_back(height);
    const std::size_t i = heights_.size();
    if (tree_.empty()) tree_.push_back(0.0);
    // The node covers (i - lowest bit, i]: this row and the rows of the nodes below it.
    const std::size_t low = i & (~i + 1);
    // tree_ still lacks node i, so before() reads only nodes below it; e.g. i = 4 (low 4) stores
    // height + rows 1..3.
    tree_.push_back(height + before(i - 1) - before(i - low));
}

void RowHeights::set(std::size_t row, double height) {
    const double delta = height - heights_[row];
    if (delta == 0.0) return;
    heights_[row] = height;
    // Row r is node r + 1; adding the lowest bit climbs to every node whose span holds it.
    for (std::size_t i = row + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

double RowHeights::before(std::size_t row) const {
    double sum = 0.0;
    for (std::size_t i = std::min(row, heights_.size()); i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
}

std::size_t RowHeights::row_at(double offset) const {
    // Zero, negative and NaN offsets give row 0.
    if (!(offset > 0.0)) return 0;
    std::size_t pos = 0;
    double left = offset;
    // Descends by powers of two to the most rows whose total is at most `offset`; heights
    // [10,20,30] at 25: node 2 (30) is too much, node 1 (10) fits, so 1. An offset of exactly 10
    // also gives 1, the row starting there.
    for (std::size_t step = std::bit_floor(heights_.size()); step > 0; step >>= 1) {
        if (pos + step <= heights_.size() && tree_[pos + step] <= left) {
            pos += step;
            left -= tree_[pos];
        }
    }
    return pos;
}

// ---- rows ----

std::uint64_t body_key(const Message& message) {
    std::uint64_t h = text_hash(message.text);
    for (const Mention& mention : message.mentions) h = mix(mix(h, mention.start), mention.len);
    return mix(h, message.mentions.size());
}

void sync_message_rows(ChatState& app) {
    MessageListCache& cache = app.memory.message_list_cache;
    const ViewModelCache& model = app.memory.view_model_cache;
    const std::vector<Message>& messages = app.view.messages;
    // Nothing moved: same version, same vector storage and size.
    if (cache.built && cache.version == model.messages_version && cache.data == messages.data() &&
        cache.size == messages.size()) {
        return;
    }
    // The view model's patches, when they lead from what the rows were made of to `messages`.
    bool patched = cache.built && cache.version < model.messages_version && cache.size == cache.structure.size() &&
                   messages.data() == model.messages_data && messages.size() == model.messages_size;
    if (patched) {
        std::uint64_t next = cache.version + 1;
        for (const ViewModelCache::MessagesPatch& patch : model.patches) {
            if (patch.version < next) continue;
            // Patches must run without a gap: cache version 5 and model 7 need patches 6 then 7; a
            // missing 6 or a last patch of 6 (next ends at 7, not 8) rebuilds.
            if (patch.version != next || !apply_patch(app, cache, patch)) {
                patched = false;
                break;
            }
            ++next;
        }
        patched = patched && next == model.messages_version + 1;
    }
    if (!patched) rebuild(app, cache);
    cache.built = true;
    cache.version = model.messages_version;
    cache.data = messages.data();
    cache.size = messages.size();
}

// The span views the cache's vector, so it holds only until the next sync can change `replies`.
std::span<const std::uint32_t> thread_replies(ChatState& app, std::string_view parent_id) {
    sync_message_rows(app);
    const auto it = app.memory.message_list_cache.replies.find(parent_id);
    if (it == app.memory.message_list_cache.replies.end()) return {};
    return it->second;
}

}  // namespace chat
