// The chat's part of the search across applications: a snapshot of the view model with a
// catalog of its workspaces, conversations, categories, messages and people. Each result opens
// its entity through a chat operation. Built fresh on every request; the snapshot never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "welm_actions/door.h"
#include "welm_actions/resource.h"
#include "welm_ui/search/search.h"

namespace chat {

// The layer's icon code of conversations and messages.
inline constexpr std::uint32_t kSearchIconConversation = 83;
// Hits returned by search and search_limited at most.
inline constexpr std::size_t kSearchHitLimit = 256;

// The answers of upsert_search_entry.
enum class UpsertStatus : std::uint8_t {
    EmptyKey = 0,
    NoActionAddress = 1,
    KeyMismatch = 2,
    GenerationOverflow = 3,
    DocumentNumbersExhausted = 4,
    Stored = 255,  // inserted, replaced or unchanged
};

// An empty catalog named `name`.
welm_ui::search::SearchCatalog new_search_catalog(std::string name);

// Stores `result` under `key` with `search_text`. The key must be the resource address of the
// result's action address. An entry equal to the stored one changes nothing.
UpsertStatus upsert_search_entry(const welm_ui::search::SearchCatalog& catalog,
                                 std::string_view key, std::string_view search_text,
                                 const welm_ui::search::SearchResult& result);

// The catalog "Chat": workspaces, conversations, categories, messages (those whose channel is in
// `channels`), then people, each in list order.
welm_ui::search::SearchCatalog build_search_catalog(const std::vector<Category>& categories,
                                                    const std::vector<Channel>& channels,
                                                    const std::vector<Workspace>& workspaces,
                                                    const std::vector<Message>& messages,
                                                    const std::vector<Person>& users);

class ChatSearchProvider final : public welm_ui::search::SearchProvider {
  public:
    ChatSearchProvider(std::vector<Category> categories, std::vector<Channel> channels,
                       std::vector<Workspace> workspaces, std::vector<Message> messages,
                       std::vector<Person> users);

    std::string_view name() const override;
    welm_ui::search::SearchStats stats() const override;
    bool cursor_is_current(const welm_ui::search::SearchCursor& cursor) const override;
    std::vector<welm_ui::search::SearchResult> search(std::string_view query) const override;
    std::vector<welm_ui::search::SearchResult> search_limited(std::string_view query,
                                                              std::size_t limit) const override;
    welm_ui::search::SearchPage query_page(
        std::string_view query, const std::optional<welm_ui::search::SearchCursor>& cursor,
        std::size_t page_size, std::size_t limit) const override;
    // The entity's resource with its one action "open", a View operation that navigates to it;
    // none unless `address` is the action address of an entity of the snapshot.
    std::optional<welm_actions::Resource> result_resource(
        const welm_actions::door::ActionAddress& address) const override;

    const std::vector<Category> categories;
    const std::vector<Channel> channels;
    const std::vector<Workspace> workspaces;
    const std::vector<Message> messages;
    const std::vector<Person> users;
    const welm_ui::search::SearchCatalog catalog;
};

}  // namespace chat
