// Messages read a page at a time: the root messages of a channel, or the replies of a thread,
// newest last, with the cursors of the pages before and after. Each message comes whole, as a
// resource whose details hold everything the window shows of it.
//
// Addresses: "chat.channel:{id}" and "chat.thread:{root message id}", each optionally followed by
// "?" and "&"-separated terms: "before={message id}", "after={message id}" (at most one of the
// two) and "limit={1..200}" (50 when absent). Without a cursor the page is the newest messages.
//
// Cost: the page's records and their replies' parents; never the records of the whole history.
// Replies and the channel's root count (which its mark-read action carries) are counted as the
// index of messages keeps them (doc/message_index.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "actions/resources.h"
#include "doc/access.h"
#include "welm_actions/resource.h"

namespace chat {

inline constexpr std::string_view kThreadResource = "chat.thread";
inline constexpr std::size_t kDefaultPageSize = 50;
inline constexpr std::size_t kMaxPageSize = 200;

struct PageRequest {
    std::string id;  // the channel, or the thread's root message
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::size_t limit = kDefaultPageSize;
};

// The request an address's terms make ("c_general?before=m_9&limit=20" after the kind and
// colon); none when a term is unknown, repeated or malformed, or both cursors are given.
std::optional<PageRequest> parse_page_request(std::string_view rest);

// The channel resource with one page of its root messages as children; none when the channel,
// or a cursor message among its roots, is missing. Its details: the channel's id, name,
// workspace and kind, and "page": {"older": cursor | null, "newer": cursor | null}, the cursors
// to pass as before= and after= for the neighbouring pages (null when there is none).
std::optional<welm_actions::Resource> channel_page(const ResourceContext& context,
                                                   const Document& doc,
                                                   const PageRequest& request);

// The thread of a root message: one page of its replies as children, its details as a
// channel page's (with "root" and "channel" in place of the channel's fields); none when the
// message is missing or is itself a reply.
std::optional<welm_actions::Resource> thread_page(const ResourceContext& context,
                                                  const Document& doc,
                                                  const PageRequest& request);

// The message resource with its details: {"id","channel","author","author_name","time",
// "edited","edited_time","parent","replies","pinned","text","reactions":[{"emoji","count",
// "mine"}],"attachment","work"}. Times are Unix seconds; edited_time, parent, attachment and
// work are null when absent.
std::optional<welm_actions::Resource> message_with_details(const ResourceContext& context,
                                                           const Document& doc,
                                                           std::string_view message_id);

}  // namespace chat
