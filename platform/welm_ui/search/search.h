// Search across applications: the catalog an application fills with its searchable entries,
// the result records the layer shows, and the provider interface the layer queries (possibly
// from another thread).
//
// A catalog is shared: copies of a `SearchCatalog` are handles to one index behind a
// reader-writer lock. Writers take the lock themselves (`SearchCatalog::shared`); the queries
// take the read side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "welm_actions/door.h"
#include "welm_actions/resource.h"

namespace welm_ui::search {

// The prefix of a result id that carries an action address: U+0001, "action", U+001F.
inline constexpr std::string_view kActionIdPrefix =
    "\x01"
    "action\x1f";

struct SearchResult {
    std::string section;
    std::string title;
    std::string id;
    std::optional<std::string> subtitle;
    std::optional<std::string> detail;  // a second line; none unless the application sets it
    std::uint32_t score = 0;            // in a hit: its rank in the query, × 1000
    std::optional<std::uint32_t> icon;  // the layer's icon code
    // What the application tells of the entity beyond the lines shown, one JSON object (a
    // message's channel and time); none unless it sets it.
    std::optional<std::string> details;

    SearchResult() = default;
    // A result with no subtitle, no detail, score 0 and no icon.
    SearchResult(std::string section, std::string title, std::string id);

    // The id that carries `address`: the prefix, then `address.encode()`.
    static std::string action_id(const welm_actions::door::ActionAddress& address);
    // The action address the id carries, or none when the id is not of that form.
    std::optional<welm_actions::door::ActionAddress> action_address() const;

    bool operator==(const SearchResult&) const = default;
};

// Folds case, strips combining marks and applies compatibility decomposition, so that "Café"
// and "CAFE" compare equal. Invalid UTF-8 is repaired first.
std::string normalize_search_text(std::string_view text);
// The distinct three-character substrings of normalized text (none when it is shorter).
std::vector<std::string> index_grams(std::string_view normalized);
// The distinct runs of letters and digits of normalized text.
std::vector<std::string> index_tokens(std::string_view normalized);

struct SearchEntry {
    std::string key;
    std::string normalized;
    std::vector<std::string> grams;
    std::vector<std::string> tokens;
    SearchResult result;
    std::uint64_t doc = 0;  // the entry's document number, fixed for its key
};

// Where the next page of a query starts, valid while the catalog's generation is unchanged.
struct SearchCursor {
    std::uint64_t generation = 0;
    std::uint64_t after_doc = 0;  // the document number of the last hit returned
    std::size_t returned = 0;     // hits returned so far, counted against the limit

    bool operator==(const SearchCursor&) const = default;
};

struct SearchPage {
    std::vector<SearchResult> hits;
    std::optional<SearchCursor> next;  // none when the query is exhausted or the limit reached
};

struct SearchStats {
    std::size_t entries = 0;
    std::size_t grams = 0;   // distinct grams with postings
    std::size_t tokens = 0;  // distinct tokens with postings
    std::uint64_t total_chars = 0;
    std::uint64_t generation = 0;

    bool operator==(const SearchStats&) const = default;
};

// The index itself; guarded by `SearchCatalog::Shared::lock`.
struct SearchIndex {
    std::string name;
    std::unordered_map<std::string, SearchEntry> entries;  // by key
    std::map<std::uint64_t, std::string> keys_by_doc;
    std::unordered_map<std::string, std::set<std::uint64_t>> gram_postings;
    std::unordered_map<std::string, std::set<std::uint64_t>> token_postings;
    std::uint64_t generation = 0;
    std::uint64_t next_doc = 0;
    std::uint64_t total_chars = 0;  // saturating
};

// Takes the document number of `entry` out of the posting lists of its grams and tokens,
// dropping lists that become empty.
void remove_postings(SearchIndex& index, const SearchEntry& entry);

class SearchCatalog {
  public:
    struct Shared {
        mutable std::shared_mutex lock;
        SearchIndex index;
    };

    // An empty catalog under `name`.
    explicit SearchCatalog(std::string name);

    // The hits of `query`, best first, at most min(page_size, what the limit leaves) of them,
    // continuing after `cursor`. An entry matches when every word of the normalized query
    // occurs in its normalized text; a word written with a leading "#" or "@" matches as its
    // bare rest. Rank, by the result's title first: 10 for each word that starts a word of the
    // title, 10 more for a word written with "#" or "@" whose name the title is (5 when only
    // the search text holds it so written), plus the share of the title's grams the query holds
    // and a tenth of that share of the search text's; equal ranks keep document-number order.
    // An empty query, a page size or limit of 0, or a cursor that is no longer current gives
    // no hits.
    SearchPage query_page(std::string_view query, const std::optional<SearchCursor>& cursor,
                          std::size_t page_size, std::size_t limit) const;
    SearchStats stats() const;
    // Whether nothing changed in the catalog since the cursor was made.
    bool cursor_is_current(const SearchCursor& cursor) const;

    Shared& shared() const { return *shared_; }

  private:
    std::shared_ptr<Shared> shared_;
};

// What the layer asks of an application's search.
class SearchProvider {
  public:
    virtual ~SearchProvider() = default;

    virtual std::string_view name() const = 0;
    virtual SearchStats stats() const = 0;
    virtual bool cursor_is_current(const SearchCursor& cursor) const = 0;
    virtual std::vector<SearchResult> search(std::string_view query) const = 0;
    virtual std::vector<SearchResult> search_limited(std::string_view query,
                                                     std::size_t limit) const = 0;
    virtual SearchPage query_page(std::string_view query, const std::optional<SearchCursor>& cursor,
                                  std::size_t page_size, std::size_t limit) const = 0;
    // The resource behind a chosen result, or none.
    virtual std::optional<welm_actions::Resource> result_resource(
        const welm_actions::door::ActionAddress& address) const = 0;
};

}  // namespace welm_ui::search
