/*
 * Indexes a snapshot of the chat's workspaces, conversations, categories, messages and people into
 * a search catalog, and maps a result's action address back to a resource. Every entry is keyed
 * "{kind}:{id}", and its result carries an action address whose resource is that same key with the
 * action "open". upsert_search_entry only accepts an entry when the key and that address agree, so
 * result_resource can take a key back apart to find the entity. The index is changed only under
 * the catalog's shared lock, and its generation rises with each stored change.
 */
#include "app/search_provider.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <utility>

#include "actions/fixed_actions.h"
#include "actions/chat_operation.h"
#include "actions/context.h"
#include "actions/resource_actions.h"
#include "actions/resources.h"
#include "json_records/writer.h"
#include "model/text.h"
#include "utf8/utf8.h"

namespace chat {

namespace search = welm_ui::search;

namespace {

// The one action name every entry carries; result_resource only answers addresses that name it.
constexpr std::string_view kOpen = "open";
// Counted in UTF-8 characters, not bytes, by first_chars.
constexpr std::size_t kPreviewChars = 96;

// The texts joined with `separator` between them.
std::string join(std::initializer_list<std::string_view> parts, std::string_view separator) {
    std::string out;
    // The flag puts the separator only between parts, so empty parts still get one: join({"a", "",
    // "b"}, " ") gives "a  b".
    bool first = true;
    for (const std::string_view part : parts) {
        if (!first) out += separator;
        out += part;
        first = false;
    }
    return out;
}

std::string key_of(std::string_view kind, std::string_view id) {
    // For example, kind "channel" and id "c1" give "channel:c1". This is both the catalog key and
    // the resource of the entry's action address.
    return join({kind, id}, ":");
}

search::SearchResult entry_result(std::string section, std::string title, const std::string& key,
                                  std::optional<std::string> subtitle,
                                  std::optional<std::uint32_t> icon) {
    // The action address is built from `key`, so the result's address resource equals the key and
    // upsert_search_entry's KeyMismatch check passes.
    search::SearchResult result(std::move(section), std::move(title),
                                search::SearchResult::action_id(action_address(key, kOpen)));
    result.subtitle = std::move(subtitle);
    result.icon = icon;
    return result;
}

// {"channel","time","parent"}: where a message hit is and when it was written.
std::string message_hit_details(const Message& message) {
    std::string out;
    json_records::Writer w(out);
    w.begin_object();
    w.key("channel");
    w.string(message.channel);
    w.key("time");
    w.i64(message.ts);
    w.key("parent");
    // An empty parent id is written as null, the same as no parent.
    if (message.parent && !message.parent->empty()) {
        w.string(*message.parent);
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

std::string_view glyph(const Channel& channel) {
    return channel.kind == ChannelKind::Voice ? "🔊" : "#";
}

// "#general", "🔊 War Room": the wide voice glyph keeps a space from the name.
std::string channel_title(const Channel& channel) {
    return join({glyph(channel), channel.name}, channel.kind == ChannelKind::Voice ? " " : "");
}

template <class T>
const T* find_by_id(const std::vector<T>& items, std::string_view id) {
    // Linear scan; with duplicate ids the first item in list order wins.
    for (const T& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

std::string workspace_name(const std::vector<Workspace>& workspaces, std::string_view id) {
    const Workspace* workspace = find_by_id(workspaces, id);
    // An unknown workspace id falls back to the label "Workspace".
    return workspace ? workspace->name : std::string("Workspace");
}

// The first `count` characters of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        // Each step moves by one UTF-8 sequence, and by at least one byte, so a zero length from
        // invalid bytes cannot stall the loop. For "héllo" with count 2, i goes 0 → 1 → 3, giving
        // "hé".
        i += std::max<std::size_t>(1, welm::utf8::sequence_length(text, i));
    }
    // The clamp covers a final sequence that claims more bytes than remain in the text.
    return text.substr(0, std::min(i, text.size()));
}

std::string message_preview(const Message& message) {
    const std::string_view trimmed = trim_white_space(message.text);
    // Text that is only white space falls back to the attachment's name, else to "Attachment".
    if (!trimmed.empty()) return std::string(first_chars(trimmed, kPreviewChars));
    if (message.attachment) return attachment_name(*message.attachment);
    return "Attachment";
}

}  // namespace

search::SearchCatalog new_search_catalog(std::string name) {
    return search::SearchCatalog(std::move(name));
}

UpsertStatus upsert_search_entry(const search::SearchCatalog& catalog, std::string_view key,
                                 std::string_view search_text, const search::SearchResult& result) {
    // The checks run in this order and return before any change: empty key, then missing action
    // address, then an address whose resource differs from the key.
    if (key.empty()) return UpsertStatus::EmptyKey;
    const std::optional<welm_actions::door::ActionAddress> address = result.action_address();
    if (!address) return UpsertStatus::NoActionAddress;
    if (address->resource != key) return UpsertStatus::KeyMismatch;

    std::string normalized = search::normalize_search_text(search_text);
    std::vector<std::string> grams = search::index_grams(normalized);
    std::vector<std::string> tokens = search::index_tokens(normalized);
    // Counts code points of the normalized text. This and the grams and tokens are all computed
    // before the lock is taken.
    std::uint64_t chars = 0;
    for (std::size_t i = 0; i < normalized.size();
         i += std::max<std::size_t>(1, welm::utf8::sequence_length(normalized, i))) {
        ++chars;
    }

    search::SearchCatalog::Shared& shared = catalog.shared();
    // The lock is held until return, so lookup, removal and insertion of postings are seen as one
    // change.
    const std::unique_lock lock(shared.lock);
    search::SearchIndex& index = shared.index;
    const auto existing = index.entries.find(std::string(key));
    // An identical entry returns Stored without touching the generation, so re-storing unchanged
    // data leaves it as it was.
    if (existing != index.entries.end() && existing->second.normalized == normalized &&
        existing->second.result == result) {
        return UpsertStatus::Stored;
    }
    // Checked before any posting is touched, so a refusal leaves the index exactly as it was.
    if (index.generation == std::numeric_limits<std::uint64_t>::max())
        return UpsertStatus::GenerationOverflow;
    std::uint64_t doc = 0;
    // A new key takes the next document number. A key already present keeps its number after its
    // old postings are removed.
    if (existing == index.entries.end()) {
        if (index.next_doc == std::numeric_limits<std::uint64_t>::max()) {
            return UpsertStatus::DocumentNumbersExhausted;
        }
        doc = index.next_doc++;
    } else {
        search::remove_postings(index, existing->second);
        doc = existing->second.doc;
    }
    for (const std::string& gram : grams) index.gram_postings[gram].insert(doc);
    for (const std::string& token : tokens) index.token_postings[token].insert(doc);
    // Saturating add: the total stops at the maximum instead of wrapping.
    index.total_chars = chars > std::numeric_limits<std::uint64_t>::max() - index.total_chars
                            ? std::numeric_limits<std::uint64_t>::max()
                            : index.total_chars + chars;
    index.keys_by_doc[doc] = std::string(key);
    index.entries[std::string(key)] = search::SearchEntry{
        std::string(key), std::move(normalized), std::move(grams), std::move(tokens), result, doc};
    ++index.generation;
    return UpsertStatus::Stored;
}

search::SearchCatalog build_search_catalog(const std::vector<Category>& categories,
                                           const std::vector<Channel>& channels,
                                           const std::vector<Workspace>& workspaces,
                                           const std::vector<Message>& messages,
                                           const std::vector<Person>& users) {
    search::SearchCatalog catalog = new_search_catalog("Chat");
    const auto put = [&](const std::string& key, const std::string& text,
                         const search::SearchResult& result) {
        (void)upsert_search_entry(catalog, key, text, result);
    };

    for (const Workspace& workspace : workspaces) {
        const std::string key = key_of(kWorkspaceResource, workspace.id);
        put(key, workspace.name,
            entry_result("Workspaces", workspace.name, key, "Workspace", std::nullopt));
    }
    for (const Channel& channel : channels) {
        const std::string key = key_of(kChannelResource, channel.id);
        const std::string ws = workspace_name(workspaces, channel.workspace);
        // For example, workspace "Acme" and topic "Releases" give "Acme · Releases". A blank topic
        // leaves just "Acme".
        std::string subtitle =
            trim_white_space(channel.topic).empty() ? ws : join({ws, channel.topic}, " · ");
        // The search text holds the name, the topic and the workspace name, so a conversation is
        // found by any of them.
        put(key, join({channel.name, channel.topic, ws}, " "),
            entry_result("Conversations", channel_title(channel), key,
                         std::move(subtitle), kSearchIconConversation));
    }
    for (const Category& category : categories) {
        const std::string key = key_of(kCategoryResource, category.id);
        const std::string ws = workspace_name(workspaces, category.workspace);
        put(key, join({category.name, ws}, " "),
            entry_result("Categories", category.name, key,
                         join({ws, category.collapsed ? "collapsed" : "expanded"}, " · "),
                         std::nullopt));
    }
    for (const Message& message : messages) {
        const Channel* channel = find_by_id(channels, message.channel);
        // Messages whose channel is not in `channels` are left out of the catalog.
        if (channel == nullptr) continue;
        const std::string key = key_of(kMessageResource, message.id);
        const Person* author = find_by_id(users, message.author);
        // An author not found among `users` is shown by their raw id.
        const std::string& author_name = author ? author->name : message.author;
        const std::string attachment =
            message.attachment ? attachment_name(*message.attachment) : std::string();
        search::SearchResult result =
            entry_result("Messages", message_preview(message), key,
                         join({author_name, channel_title(*channel),
                               workspace_name(workspaces, channel->workspace)},
                              " · "),
                         kSearchIconConversation);
        result.details = message_hit_details(message);
        // The author's name and the attachment's name are searchable along with the text.
        put(key, join({author_name, message.text, attachment}, " "), result);
    }
    for (const Person& person : users) {
        const std::string key = key_of(kPersonResource, person.id);
        // The id is part of the search text, so a person can be found by id as well as by name.
        put(key, join({person.name, person.id}, " "),
            entry_result("People", person.name, key, person.agent ? "Agent" : "Person",
                         std::nullopt));
    }
    return catalog;
}

ChatSearchProvider::ChatSearchProvider(std::vector<Category> categories_,
                                       std::vector<Channel> channels_,
                                       std::vector<Workspace> workspaces_,
                                       std::vector<Message> messages_, std::vector<Person> users_)
    : categories(std::move(categories_)),
      channels(std::move(channels_)),
      workspaces(std::move(workspaces_)),
      messages(std::move(messages_)),
      users(std::move(users_)),
      catalog(build_search_catalog(categories, channels, workspaces, messages, users)) {}

std::string_view ChatSearchProvider::name() const {
    return "Chat";
}

search::SearchStats ChatSearchProvider::stats() const {
    return catalog.stats();
}

bool ChatSearchProvider::cursor_is_current(const search::SearchCursor& cursor) const {
    return catalog.cursor_is_current(cursor);
}

std::vector<search::SearchResult> ChatSearchProvider::search(std::string_view query) const {
    return search_limited(query, kSearchHitLimit);
}

std::vector<search::SearchResult> ChatSearchProvider::search_limited(std::string_view query,
                                                                     std::size_t limit) const {
    // The page size is fixed at kSearchHitLimit and `limit` is clamped to it, so a larger limit
    // still yields at most 256 hits.
    return catalog
        .query_page(query, std::nullopt, kSearchHitLimit, std::min(limit, kSearchHitLimit))
        .hits;
}

search::SearchPage ChatSearchProvider::query_page(std::string_view query,
                                                  const std::optional<search::SearchCursor>& cursor,
                                                  std::size_t page_size, std::size_t limit) const {
    return catalog.query_page(query, cursor, page_size, limit);
}

std::optional<welm_actions::Resource> ChatSearchProvider::result_resource(
    const welm_actions::door::ActionAddress& address) const {
    const std::string_view resource = address.resource;
    // The id after "{kind}:", when the address has that prefix and is exactly the entry's
    // action address.
    const auto id_for = [&](std::string_view kind) -> std::optional<std::string_view> {
        // The kind must be followed by ':'. With kind "channel", "channel:c1" yields "c1", while
        // "channels:x" and "channel" yield nothing.
        if (!resource.starts_with(kind) || resource.size() == kind.size() ||
            resource[kind.size()] != ':') {
            return std::nullopt;
        }
        return resource.substr(kind.size() + 1);
    };
    const auto matches = [&](std::string_view kind, std::string_view id) {
        // This compares the whole address, action included. A known id under any action other than
        // "open" therefore gets no resource.
        return address == action_address(key_of(kind, id), kOpen);
    };
    const auto with_open = [&](std::string_view kind, std::string label,
                               std::string_view action_label, const ChatOperation& operation) {
        return new_resource(address.resource, kind, std::move(label))
            .with_action(chat_operation_spec(kOpen, action_label, operation));
    };

    if (const auto id = id_for(kWorkspaceResource)) {
        const Workspace* workspace = find_by_id(workspaces, *id);
        if (workspace == nullptr || !matches(kWorkspaceResource, workspace->id))
            return std::nullopt;
        return with_open(kWorkspaceResource, workspace->name, "Open workspace",
                         ChatOperation::OpenWorkspace{workspace->id});
    }
    if (const auto id = id_for(kChannelResource)) {
        const Channel* channel = find_by_id(channels, *id);
        if (channel == nullptr || !matches(kChannelResource, channel->id)) return std::nullopt;
        // This label always has a space after the glyph, e.g. "# general", unlike the catalog
        // title "#general".
        return with_open(kChannelResource, join({glyph(*channel), channel->name}, " "),
                         "Open conversation",
                         ChatOperation::OpenChannel{channel->workspace, channel->id});
    }
    if (const auto id = id_for(kCategoryResource)) {
        const Category* category = find_by_id(categories, *id);
        if (category == nullptr || !matches(kCategoryResource, category->id)) return std::nullopt;
        return with_open(kCategoryResource, category->name, "Open category",
                         ChatOperation::OpenCategory{category->workspace, category->id});
    }
    if (const auto id = id_for(kPersonResource)) {
        const Person* person = find_by_id(users, *id);
        if (person == nullptr || !matches(kPersonResource, person->id)) return std::nullopt;
        return with_open(kPersonResource, person->name, "Open person",
                         ChatOperation::OpenPerson{person->id});
    }
    if (const auto id = id_for(kMessageResource)) {
        const Message* message = find_by_id(messages, *id);
        if (message == nullptr || !matches(kMessageResource, message->id)) return std::nullopt;
        const Channel* channel = find_by_id(channels, message->channel);
        // A message resolves only when both its channel and that channel's workspace are in the
        // snapshot.
        if (channel == nullptr || find_by_id(workspaces, channel->workspace) == nullptr)
            return std::nullopt;
        auto spec =
            fixed_operation_spec(kOpen, "Reveal message", welm_actions::OperationType::View,
                                 ChatOperation::RevealMessage{channel->workspace, channel->id,
                                                              message->id, message->parent});
        // When the operation spec cannot be built, no resource is returned.
        if (!spec) return std::nullopt;
        // The resource's label is the message's full text, not the shortened preview used in the
        // catalog.
        return new_resource(address.resource, kMessageResource, message->text)
            .with_action(std::move(spec).value());
    }
    return std::nullopt;
}

}  // namespace chat
