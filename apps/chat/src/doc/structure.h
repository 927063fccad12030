// Writes of workspaces, categories, channels, read markers and users.
//
// Plain record writers write every field unconditionally (an existing record is overwritten
// field by field); rename_*, set_category_collapsed and reorder_channel write unconditionally
// too. update_user, set_archived and mark_read compare first and write only what differs.
// Operations on a missing record do nothing; errors of single puts and deletes are discarded; a
// failure to create a container stops the writer ("put map").
#pragma once

#include <cstdint>
#include <string_view>

#include "doc/access.h"
#include "model/records.h"

namespace chat {

DocStatus write_workspace(Document& doc, std::string_view id, std::string_view name,
                          std::string_view glyph, std::int64_t color_idx, std::uint32_t order);
// Not collapsed.
DocStatus write_category(Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view name, std::uint32_t order);
// A voice channel also gets its (empty) call map under "voice". "archived" is not written.
DocStatus write_channel(Document& doc, std::string_view id, std::string_view workspace,
                        std::string_view category, std::string_view name, std::string_view topic,
                        bool voice, std::uint32_t order);
DocStatus write_user(Document& doc, std::string_view id, std::string_view name,
                     std::string_view initials, std::int64_t color_idx, Presence status);
// Binds the user record `record` to the key the document signs with (its "key", the signer id
// in hex), unless the document does not sign or the record is bound already; true when it wrote.
bool bind_user_key(Document& doc, const ObjId& record);
// Writes only the fields that differ, and binds the record to the document's signing key when it
// is bound to none; true when it wrote any. "agent" is never written.
DocResult<bool> update_user(Document& doc, std::string_view id, std::string_view name,
                            std::string_view initials, std::int64_t color_idx, Presence status);

// The order a channel appended to (workspace, category) gets: the largest order there plus one
// (kept at the largest 32-bit value), 0 when it has no channel. The empty category is the
// uncategorised channels of the workspace.
std::uint32_t next_channel_order(const Document& doc, std::string_view workspace,
                                 std::string_view category);

// A channel with an empty topic at the end of its category, with its (empty) message list. An id
// that names a channel of another workspace is refused: nothing is written.
DocStatus create_channel(Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view category, std::string_view name, ChannelKind kind);
// A category at the end of its workspace's categories, not collapsed. An id that names a category
// of another workspace is refused: nothing is written.
DocStatus create_category(Document& doc, std::string_view id, std::string_view workspace,
                          std::string_view name);
void rename_category(Document& doc, std::string_view id, std::string_view name);
// Moves the category's channels to the end of their workspaces' uncategorised channels, in
// their order, then deletes the category.
void delete_category(Document& doc, std::string_view id);
void set_category_collapsed(Document& doc, std::string_view id, bool collapsed);

// Swaps the channel's order with its neighbour's among the channels of the same workspace and
// category (up: the one before). Nothing at either end.
void reorder_channel(Document& doc, std::string_view id, bool up);
void rename_channel(Document& doc, std::string_view id, std::string_view name);
// Removes the channel, its messages, its call and its composer draft. Thread drafts and read
// markers stay.
void delete_channel(Document& doc, std::string_view id);
void set_archived(Document& doc, std::string_view id, bool archived);
// Moves the channel to the end of `category` in its workspace.
void move_channel_to_category(Document& doc, std::string_view id, std::string_view category);

// The user's read marker for the channel becomes `count` (also when lower).
DocStatus mark_read(Document& doc, std::string_view channel, std::string_view user,
                    std::int64_t count);

}  // namespace chat
