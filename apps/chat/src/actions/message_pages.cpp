/*
 * Builds the paged views of chat messages (a channel's root messages, a thread's replies, or a
 * single message), each as a resource whose children or details carry the messages as JSON.
 * channel_page and thread_page both gather an oldest-first vector of Entry candidates. They hand
 * it to select_page for the half-open range the request picks, then to fill_page, which reads only
 * those messages whole and writes the "page" cursors into a details object the caller has already
 * opened. parse_page_request turns an address's terms into the PageRequest these take. Author
 * names come from one read of the users per call.
 */
#include "actions/message_pages.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>
#include <vector>

#include "actions/resource_actions.h"
#include "doc/message_index.h"
#include "doc/readers.h"
#include "json_records/records.h"
#include "json_records/writer.h"
#include "model/json_forms.h"

namespace chat {

namespace {

using welm_actions::Resource;
using json_records::Writer;

// None when the document has no root "channels" map; otherwise whatever read_channel_record makes
// of the id.
std::optional<Channel> channel_record(const Document& doc, std::string_view id) {
    const auto channels = get_map(doc, Document::root_handle(), "channels");
    if (!channels) return std::nullopt;
    return read_channel_record(doc, *channels, id);
}

// A channel's messages are a list under the root "messages" map, keyed by channel id. The result
// is none when either is missing, and channel_page treats that as a channel with no messages.
std::optional<ObjHandle> channel_list(const Document& doc, std::string_view channel) {
    const auto messages = get_map(doc, Document::root_handle(), "messages");
    if (!messages) return std::nullopt;
    return get_list(doc, *messages, channel);
}

// A message map of a list, by position, with what a page needs before reading it whole.
struct Entry {
    ObjHandle map;
    std::string_view id;
    std::size_t position = 0;  // in the channel's list
};

// Shown names by user id, read once for a page.
std::map<std::string, std::string, std::less<>> shown_names(const Document& doc) {
    std::map<std::string, std::string, std::less<>> names;
    // With a repeated user id, emplace keeps the first name read and ignores later ones.
    for (Person& p : read_users(doc)) names.emplace(std::move(p.id), std::move(p.name));
    return names;
}

std::string_view name_of(const std::map<std::string, std::string, std::less<>>& names,
                         std::string_view user) {
    const auto it = names.find(user);
    // An author with no user record is shown by the user id itself.
    return it == names.end() ? user : std::string_view(it->second);
}

std::string message_details(const Message& m, std::string_view author_name, std::size_t replies,
                            std::string_view local_user) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("id");
    w.string(m.id);
    w.key("channel");
    w.string(m.channel);
    w.key("author");
    w.string(m.author);
    w.key("author_name");
    w.string(author_name);
    w.key("time");
    w.i64(m.ts);
    w.key("edited");
    w.boolean(m.edited);
    w.key("edited_time");
    // The edit time is the timestamp of the last history entry. An unedited message, or an edited
    // one with an empty history, writes null.
    if (m.edited && !m.history.empty()) {
        w.i64(m.history.back().ts);
    } else {
        w.null();
    }
    w.key("parent");
    // An empty parent string counts as no parent, as everywhere in this file, so roots get null.
    if (m.parent && !m.parent->empty()) {
        w.string(*m.parent);
    } else {
        w.null();
    }
    w.key("replies");
    w.u64(replies);
    w.key("pinned");
    w.boolean(m.pinned);
    w.key("text");
    w.string(m.text);
    w.key("reactions");
    w.begin_array();
    for (const Reaction& r : m.reactions) {
        w.begin_object();
        w.key("emoji");
        w.string(r.emoji);
        w.key("count");
        // count is how many users reacted with this emoji; mine is true when local_user is among
        // them.
        w.u64(r.users.size());
        w.key("mine");
        w.boolean(std::find(r.users.begin(), r.users.end(), local_user) != r.users.end());
        w.end_object();
    }
    w.end_array();
    w.key("attachment");
    if (m.attachment) {
        // Attachment and work are encoded by their own writers and inserted as ready JSON.
        w.raw(json_records::to_json(*m.attachment));
    } else {
        w.null();
    }
    w.key("work");
    if (m.work) {
        w.raw(encode_agent_work(*m.work));
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

void write_cursor(Writer& w, std::optional<std::string_view> cursor) {
    if (cursor) {
        w.string(*cursor);
    } else {
        w.null();
    }
}

// The page of `candidates` (oldest first) the request selects; older/newer are the cursors of
// the neighbouring pages. `position` tells where a cursor id stands among the candidates.
struct Selected {
    // A half-open index range into the candidates; begin == end is an empty page.
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::optional<Selected> select_page(const std::vector<Entry>& candidates, const PageRequest& request) {
    // Searches from the tail, where channel_page puts a before= cursor, so that cursor is found
    // first; with a repeated id the last occurrence wins.
    const auto index_of = [&](std::string_view id) -> std::optional<std::size_t> {
        for (std::size_t i = candidates.size(); i-- > 0;) {
            if (candidates[i].id == id) return i;
        }
        return std::nullopt;
    };
    Selected s;
    // After a cursor the page starts just past it and runs forward up to limit entries. With 10
    // candidates, after= at index 2 and limit 3, the page is 3..6.
    if (request.after) {
        const auto at = index_of(*request.after);
        // A cursor that is not among the candidates makes the whole request fail.
        if (!at) return std::nullopt;
        s.begin = *at + 1;
        s.end = std::min(candidates.size(), s.begin + request.limit);
    } else {
        s.end = candidates.size();
        // Otherwise the page ends at the before= cursor, excluded, or at the end of the
        // candidates.
        if (request.before) {
            const auto at = index_of(*request.before);
            if (!at) return std::nullopt;
            s.end = *at;
        }
        // It then runs back up to limit entries, clamped at 0. With before= at index 7 and limit 3
        // the page is 4..7 (entries 4, 5, 6); with end 2 and limit 3 it is 0..2.
        s.begin = s.end > request.limit ? s.end - request.limit : 0;
    }
    return s;
}

// Fills `page` with the selected entries as message resources, and its details; with their
// reply counts when they are roots.
void fill_page(const ResourceContext& context, const Document& doc, const Channel& channel,
               const std::vector<Entry>& candidates, const Selected& selected, bool roots,
               Resource& page, Writer& w) {
    // Names are read once for the whole page, not once per message.
    const auto names = shown_names(doc);
    for (std::size_t i = selected.begin; i < selected.end; ++i) {
        Message m;
        read_message_map(doc, channel.id, candidates[i].map, m);
        // Reply counts come from the message index, and only on root pages; on thread pages each
        // reply gets 0.
        const std::size_t n =
            roots ? message_index::reply_count(doc, channel.id, candidates[i].id) : 0;
        const std::string_view author = name_of(names, m.author);
        Resource child = message_resource(context, channel, m, channel.workspace, author);
        child.details = message_details(m, author, n, context.local_user);
        page.children.push_back(std::move(child));
    }
    // Called after every child has been appended, so the mark covers the finished page.
    mark_document_changes(page);
    w.key("page");
    w.begin_object();
    w.key("older");
    // older is the page's first entry, given only when candidates stand before it. Passed as
    // before=, it selects the page ending just before that entry. With the page 4..7 of 10 it is
    // entry 4.
    write_cursor(w, selected.begin > 0 && selected.begin < selected.end
                        ? std::optional<std::string_view>(candidates[selected.begin].id)
                        : std::nullopt);
    w.key("newer");
    // newer is the page's last entry, given only when candidates remain after it. Passed as
    // after=, it selects the page starting just past it. An empty page has neither cursor.
    write_cursor(w, selected.end < candidates.size() && selected.begin < selected.end
                        ? std::optional<std::string_view>(candidates[selected.end - 1].id)
                        : std::nullopt);
    w.end_object();
}

std::optional<std::size_t> page_size(std::string_view text) {
    std::size_t value = 0;
    // from_chars reads only plain decimal digits into an unsigned value, with no sign or spaces.
    // The end check refuses trailing characters, so "20x" is none, and a number too large for
    // size_t reports an error and is none as well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Zero and anything above kMaxPageSize are refused, so limit stays within 1..kMaxPageSize and
    // begin + limit in select_page cannot overflow.
    if (value == 0 || value > kMaxPageSize) return std::nullopt;
    return value;
}

}  // namespace

std::optional<PageRequest> parse_page_request(std::string_view rest) {
    PageRequest request;
    const std::size_t question = rest.find('?');
    // The id is everything before the first '?', or the whole text when there is none.
    request.id = std::string(rest.substr(0, question));
    if (request.id.empty()) return std::nullopt;
    if (question == std::string_view::npos) return request;
    std::string_view terms = rest.substr(question + 1);
    // A '?' with nothing after it is refused. A single trailing '&' ends the loop and is accepted,
    // while "&&" yields an empty term with no '=' and is refused.
    if (terms.empty()) return std::nullopt;
    bool limited = false;
    while (!terms.empty()) {
        const std::size_t amp = terms.find('&');
        const std::string_view term = terms.substr(0, amp);
        terms = amp == std::string_view::npos ? std::string_view() : terms.substr(amp + 1);
        // Only the first '=' splits the term, so a value may itself contain '='.
        const std::size_t eq = term.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = term.substr(0, eq);
        const std::string_view value = term.substr(eq + 1);
        if (value.empty()) return std::nullopt;
        // Each key is accepted once. A second before, after or limit, like an unknown key, falls
        // to the else branch and refuses the whole request.
        if (key == "before" && !request.before) {
            request.before = std::string(value);
        } else if (key == "after" && !request.after) {
            request.after = std::string(value);
        } else if (key == "limit" && !limited) {
            const auto n = page_size(value);
            if (!n) return std::nullopt;
            request.limit = *n;
            limited = true;
        } else {
            return std::nullopt;
        }
    }
    if (request.before && request.after) return std::nullopt;
    return request;
}

std::optional<Resource> channel_page(const ResourceContext& context, const Document& doc,
                                     const PageRequest& request) {
    // A missing channel record means no page. A missing message list only leaves roots empty.
    const std::optional<Channel> channel = channel_record(doc, request.id);
    if (!channel) return std::nullopt;
    const std::optional<ObjHandle> channel_messages = channel_list(doc, request.id);
    // The channel resource is built before any roots are read; its root count comes from
    // root_message_count, not from the roots collected below.
    Resource page = channel_resource(context, doc, channel->workspace, ChannelView::of(*channel),
                                     root_message_count(doc, request.id));

    // Roots from the cursor (or the newest) on: far enough to fill the page, and one root
    // further to know whether a neighbouring page exists.
    std::vector<Entry> roots;
    if (const auto& list = channel_messages) {
        const std::size_t length = doc.length(*list);
        // The root at `i`, or none for a reply or anything else.
        const auto root_at = [&](std::size_t i) -> std::optional<Entry> {
            // An item that is not a map, or whose parent is non-empty, is not a root. A root keeps
            // its map, its id and its position in the list.
            const auto map = map_of(doc.get_ref(*list, i));
            if (!map || !get_str_view(doc, *map, "parent").empty()) return std::nullopt;
            return Entry{*map, get_str_view(doc, *map, "id"), i};
        };
        // Up to `count` roots walking from `from` (inclusive) by `step` (+1 or -1).
        const auto collect = [&](std::size_t from, bool forward, std::size_t count) {
            std::vector<Entry> found;
            // The forward walk stops at length. The backward walk breaks after index 0, before the
            // unsigned index could wrap.
            for (std::size_t i = from; found.size() < count && i < length;
                 i = forward ? i + 1 : i - 1) {
                if (auto entry = root_at(i)) found.push_back(*entry);
                if (!forward && i == 0) break;
            }
            return found;
        };
        // One root more than the page each way tells whether a neighbouring page exists; the
        // cursor, found through the message index, is among the candidates as select_page wants.
        const std::optional<std::string>& cursor = request.before ? request.before : request.after;
        if (cursor) {
            // The cursor must be a message this channel's index knows, and a root; a reply given
            // as cursor yields none.
            const auto located = message_index::locate(doc, request.id, *cursor);
            if (!located) return std::nullopt;
            const auto at = root_at(located->position);
            if (!at) return std::nullopt;
            if (request.before) {
                // For before=, up to limit+1 older roots are collected backward, reversed to
                // oldest-first, and the cursor is appended last. With limit 2 and three older
                // roots r1, r2, r3, the candidates are r1, r2, r3, cursor. select_page gives 1..3,
                // the page r2, r3, with older r2 and newer r3.
                if (located->position > 0) roots = collect(located->position - 1, false, request.limit + 1);
                std::reverse(roots.begin(), roots.end());
                roots.push_back(*at);
            } else {
                // For after=, the cursor comes first, followed by up to limit+1 newer roots.
                // select_page starts at index 1, and the extra root, when it exists, leaves end
                // below size so a newer cursor is given.
                roots.push_back(*at);
                for (Entry& e : collect(located->position + 1, true, request.limit + 1)) roots.push_back(e);
            }
        } else if (length > 0) {
            // Without a cursor, the newest limit+1 roots are taken. With limit 2 and roots r1..r5,
            // r5, r4, r3 are collected and reversed; the page is r4, r5, with older r4 and no
            // newer.
            roots = collect(length - 1, false, request.limit + 1);
            std::reverse(roots.begin(), roots.end());
        }
    }
    // With a cursor but no message list, roots stay empty, select_page cannot find the cursor, and
    // the result is none.
    const std::optional<Selected> selected = select_page(roots, request);
    if (!selected) return std::nullopt;

    std::string details;
    Writer w(details);
    // The object is opened here and closed after fill_page, which writes its "page" key inside it.
    w.begin_object();
    w.key("id");
    w.string(channel->id);
    w.key("name");
    w.string(channel->name);
    w.key("workspace");
    w.string(channel->workspace);
    w.key("kind");
    // Voice channels write "Voice"; any other kind writes "Text".
    w.string(channel->kind == ChannelKind::Voice ? "Voice" : "Text");
    fill_page(context, doc, *channel, roots, *selected, true, page, w);
    w.end_object();
    page.details = std::move(details);
    return page;
}

namespace {

// The channel holding message `id`, with the message's place in its list.
std::optional<std::pair<Channel, message_index::Located>> locate_anywhere(const Document& doc,
                                                                          std::string_view id) {
    // Channels are tried in read_channels order with one index lookup each, and the first channel
    // whose index has the id wins.
    for (Channel& channel : read_channels(doc)) {
        if (auto located = message_index::locate(doc, channel.id, id)) {
            return std::pair<Channel, message_index::Located>(std::move(channel), *located);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Resource> thread_page(const ResourceContext& context, const Document& doc,
                                    const PageRequest& request) {
    const auto found = locate_anywhere(doc, request.id);
    if (!found) return std::nullopt;
    const auto& [channel, located] = *found;
    // A message with a non-empty parent is a reply, and a reply has no thread of its own.
    if (!get_str_view(doc, located.map, "parent").empty()) return std::nullopt;

    std::vector<Entry> replies;
    // Replies keep the order message_index::replies gives them, which select_page treats as oldest
    // first. Each keeps its position in the channel list.
    for (const message_index::Located& reply : message_index::replies(doc, channel.id, request.id))
        replies.push_back(Entry{reply.map, get_str_view(doc, reply.map, "id"), reply.position});
    const std::optional<Selected> selected = select_page(replies, request);
    if (!selected) return std::nullopt;

    // The address is "chat.thread:" followed by the root id.
    Resource page = new_resource(std::string(kThreadResource) + ":" + request.id, kThreadResource,
                                 "Thread of " + request.id);
    std::string details;
    Writer w(details);
    w.begin_object();
    w.key("root");
    w.string(request.id);
    w.key("channel");
    w.string(channel.id);
    w.key("replies");
    // This is the number of all the thread's replies, not just those on the page.
    w.u64(replies.size());
    fill_page(context, doc, channel, replies, *selected, false, page, w);
    w.end_object();
    page.details = std::move(details);
    return page;
}

std::optional<Resource> message_with_details(const ResourceContext& context, const Document& doc,
                                             std::string_view message_id) {
    const auto found = locate_anywhere(doc, message_id);
    if (!found) return std::nullopt;
    const auto& [channel, located] = *found;
    // A message of a channel whose workspace is gone is not offered (it could not be revealed).
    const auto workspaces = get_map(doc, Document::root_handle(), "workspaces");
    // A missing "workspaces" map or a missing workspace record both yield none.
    if (!workspaces || !get_map(doc, *workspaces, channel.workspace)) return std::nullopt;
    Message m;
    read_message_map(doc, channel.id, located.map, m);
    // Replies are counted only for a root; a reply reports 0.
    const std::size_t replies = !m.parent || m.parent->empty()
                                    ? message_index::reply_count(doc, channel.id, message_id)
                                    : 0;
    const auto names = shown_names(doc);
    const std::string_view author = name_of(names, m.author);
    Resource resource = message_resource(context, channel, m, channel.workspace, author);
    resource.details = message_details(m, author, replies, context.local_user);
    mark_document_changes(resource);
    return resource;
}

}  // namespace chat
