/*
 * Builds each ChatAction kind from borrowed string views, copying every id and text into the owned
 * std::string fields of the kind's record so the action outlives the caller's buffers. The command
 * table's entries call several of these to make their actions. Two helpers also give a time as
 * whole Unix seconds.
 */
#include "actions/constructors.h"

#include <string>
#include <utility>

namespace chat {

using A = ChatAction;

ChatAction new_send_message(std::string_view channel, std::string_view id, std::string_view author,
                            std::int64_t ts, std::string_view text,
                            std::optional<std::string_view> parent,
                            std::optional<Attachment> attachment, std::vector<Mention> mentions) {
    // Fields follow the record's order. The parent id is copied only when present, attachment and
    // mentions are moved in, and the final field always starts empty.
    return A::SendMessage{std::string(channel),
                          std::string(id),
                          std::string(author),
                          ts,
                          std::string(text),
                          parent ? std::optional<std::string>(std::string(*parent)) : std::nullopt,
                          std::move(attachment),
                          std::move(mentions),
                          std::nullopt};
}

ChatAction new_edit_message(std::string_view channel, std::string_view id, std::string_view text,
                            std::int64_t ts) {
    return A::EditMessage{std::string(channel), std::string(id), std::string(text), ts};
}

ChatAction new_delete_message(std::string_view channel, std::string_view id) {
    return A::DeleteMessage{std::string(channel), std::string(id)};
}

ChatAction new_add_reaction(std::string_view channel, std::string_view msg, std::string_view emoji,
                            std::string_view user) {
    return A::AddReaction{std::string(channel), std::string(msg), std::string(emoji),
                          std::string(user)};
}

ChatAction new_remove_reaction(std::string_view channel, std::string_view msg,
                               std::string_view emoji, std::string_view user) {
    return A::RemoveReaction{std::string(channel), std::string(msg), std::string(emoji),
                             std::string(user)};
}

// `pinned` is the state to reach, not a toggle. The command table passes the negation of the
// current state.
ChatAction new_pin_message(std::string_view channel, std::string_view msg, bool pinned) {
    return A::PinMessage{std::string(channel), std::string(msg), pinned};
}

ChatAction new_create_channel(std::string_view workspace, std::string_view category,
                              std::string_view id, std::string_view name, ChannelKind kind) {
    return A::CreateChannel{std::string(workspace), std::string(category), std::string(id),
                            std::string(name), kind};
}

ChatAction new_create_category(std::string_view workspace, std::string_view id,
                               std::string_view name) {
    return A::CreateCategory{std::string(workspace), std::string(id), std::string(name)};
}

ChatAction new_rename_category(std::string_view id, std::string_view name) {
    return A::RenameCategory{std::string(id), std::string(name)};
}

ChatAction new_delete_category(std::string_view id) {
    return A::DeleteCategory{std::string(id)};
}

ChatAction new_set_category_collapsed(std::string_view id, bool collapsed) {
    return A::SetCategoryCollapsed{std::string(id), collapsed};
}

// `up` true moves the channel up; MoveChannelUp and MoveChannelDown pass true and false.
ChatAction new_reorder_channel(std::string_view id, bool up) {
    return A::ReorderChannel{std::string(id), up};
}

ChatAction new_rename_channel(std::string_view id, std::string_view name) {
    return A::RenameChannel{std::string(id), std::string(name)};
}

ChatAction new_delete_channel(std::string_view id) {
    return A::DeleteChannel{std::string(id)};
}

// `archived` is the target state. ArchiveChannel in the table passes the negation of whether the
// channel is archived now.
ChatAction new_archive_channel(std::string_view id, bool archived) {
    return A::ArchiveChannel{std::string(id), archived};
}

// `count` is stored as given, with no range check here.
ChatAction new_mark_read(std::string_view channel, std::string_view user, std::int64_t count) {
    return A::MarkRead{std::string(channel), std::string(user), count};
}

ChatAction new_join_call(std::string_view channel, std::string_view user) {
    return A::JoinCall{std::string(channel), std::string(user)};
}

ChatAction new_leave_call(std::string_view channel, std::string_view user) {
    return A::LeaveCall{std::string(channel), std::string(user)};
}

ChatAction new_set_call_state(std::string_view channel, std::string_view user, bool muted,
                              bool deafened, bool audio_only) {
    return A::SetCallState{
        std::string(channel), std::string(user), !muted, muted, deafened, audio_only};
}

std::int64_t unix_now() {
    // Reads the system clock; unix_now_at takes the time point as an argument, so it also converts
    // a fixed time.
    return unix_now_at(std::chrono::system_clock::now());
}

std::int64_t unix_now_at(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // Time points before the epoch give 0 instead of a negative count.
    if (since_epoch < std::chrono::system_clock::duration::zero()) return 0;
    // The cast truncates toward zero: 90.9 s after the epoch gives 90.
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

}  // namespace chat
