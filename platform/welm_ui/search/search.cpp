#include "welm_ui/search/search.h"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <utility>

namespace welm_ui::search {

namespace {

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// Byte offsets of the characters of valid UTF-8, plus the end.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end; p = g_utf8_next_char(p)) {
        starts.push_back(static_cast<std::size_t>(p - begin));
    }
    starts.push_back(text.size());
    return starts;
}

std::vector<std::string> distinct(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

// The whitespace-separated words of a normalized query.
std::vector<std::string> query_words(std::string_view normalized) {
    std::vector<std::string> words;
    std::string current;
    const char* p = normalized.data();
    const char* end = p + normalized.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        if (g_unichar_isspace(g_utf8_get_char(p))) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(p, static_cast<std::size_t>(next - p));
        }
        p = next;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace

SearchResult::SearchResult(std::string section_, std::string title_, std::string id_)
    : section(std::move(section_)), title(std::move(title_)), id(std::move(id_)) {}

std::string SearchResult::action_id(const welm_actions::door::ActionAddress& address) {
    std::string id(kActionIdPrefix);
    id += address.encode();
    return id;
}

std::optional<welm_actions::door::ActionAddress> SearchResult::action_address() const {
    if (!std::string_view(id).starts_with(kActionIdPrefix)) return std::nullopt;
    return welm_actions::door::ActionAddress::decode(
        std::string_view(id).substr(kActionIdPrefix.size()));
}

std::string normalize_search_text(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<gssize>::max())) return {};
    const GString_ valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    const GString_ folded(g_utf8_casefold(valid.get(), -1));
    const GString_ decomposed(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_NFKD));
    if (!decomposed) return {};
    std::string out;
    for (const char* p = decomposed.get(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_ismark(c)) continue;
        out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return out;
}

std::vector<std::string> index_grams(std::string_view normalized) {
    const std::vector<std::size_t> starts = char_starts(normalized);
    std::vector<std::string> grams;
    for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
        grams.emplace_back(normalized.substr(starts[i], starts[i + 3] - starts[i]));
    }
    return distinct(std::move(grams));
}

std::vector<std::string> index_tokens(std::string_view normalized) {
    std::vector<std::string> tokens;
    std::string current;
    const std::vector<std::size_t> starts = char_starts(normalized);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const std::string_view ch = normalized.substr(starts[i], starts[i + 1] - starts[i]);
        if (g_unichar_isalnum(g_utf8_get_char(ch.data()))) {
            current += ch;
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return distinct(std::move(tokens));
}

void remove_postings(SearchIndex& index, const SearchEntry& entry) {
    const auto drop = [&](auto& postings, const std::vector<std::string>& terms) {
        for (const std::string& term : terms) {
            const auto it = postings.find(term);
            if (it == postings.end()) continue;
            it->second.erase(entry.doc);
            if (it->second.empty()) postings.erase(it);
        }
    };
    drop(index.gram_postings, entry.grams);
    drop(index.token_postings, entry.tokens);
}

SearchCatalog::SearchCatalog(std::string name) : shared_(std::make_shared<Shared>()) {
    shared_->index.name = std::move(name);
}

SearchPage SearchCatalog::query_page(std::string_view query,
                                     const std::optional<SearchCursor>& cursor,
                                     std::size_t page_size, std::size_t limit) const {
    SearchPage page;
    const std::vector<std::string> words = query_words(normalize_search_text(query));
    if (words.empty() || page_size == 0 || limit == 0) return page;

    const std::shared_lock lock(shared_->lock);
    const SearchIndex& index = shared_->index;
    if (cursor && cursor->generation != index.generation) return page;
    const std::size_t returned = cursor ? cursor->returned : 0;
    if (returned >= limit) return page;
    const std::size_t want = std::min(page_size, limit - returned);

    // Words of three or more characters narrow the candidates to the documents holding all
    // their grams; the text itself decides.
    std::optional<std::set<std::uint64_t>> candidates;
    for (const std::string& word : words) {
        for (const std::string& gram : index_grams(word)) {
            const auto it = index.gram_postings.find(gram);
            if (it == index.gram_postings.end()) return page;
            if (!candidates) {
                candidates = it->second;
            } else {
                std::set<std::uint64_t> both;
                std::set_intersection(candidates->begin(), candidates->end(), it->second.begin(),
                                      it->second.end(), std::inserter(both, both.end()));
                *candidates = std::move(both);
            }
            if (candidates->empty()) return page;
        }
    }

    const std::uint64_t after = cursor ? cursor->after_doc : 0;
    const bool skip_first = cursor.has_value();
    std::uint64_t last_doc = after;
    const auto matches = [&](std::uint64_t doc) -> const SearchEntry* {
        const SearchEntry& entry = index.entries.at(index.keys_by_doc.at(doc));
        for (const std::string& word : words) {
            if (entry.normalized.find(word) == std::string::npos) return nullptr;
        }
        return &entry;
    };
    const auto visit = [&](auto begin, auto end) {
        for (auto it = begin; it != end; ++it) {
            const std::uint64_t doc = *it;
            if (skip_first && doc <= after) continue;
            const SearchEntry* entry = matches(doc);
            if (entry == nullptr) continue;
            if (page.hits.size() == want) {
                // One more hit exists: hand out a cursor unless the limit is reached.
                if (returned + want < limit) {
                    page.next = SearchCursor{index.generation, last_doc, returned + want};
                }
                return;
            }
            page.hits.push_back(entry->result);
            last_doc = doc;
        }
    };
    if (candidates) {
        visit(candidates->begin(), candidates->end());
    } else {
        std::vector<std::uint64_t> all;
        all.reserve(index.keys_by_doc.size());
        for (const auto& [doc, key] : index.keys_by_doc) all.push_back(doc);
        visit(all.begin(), all.end());
    }
    return page;
}

SearchStats SearchCatalog::stats() const {
    const std::shared_lock lock(shared_->lock);
    const SearchIndex& index = shared_->index;
    return SearchStats{index.entries.size(), index.gram_postings.size(),
                       index.token_postings.size(), index.total_chars, index.generation};
}

bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
    const std::shared_lock lock(shared_->lock);
    return cursor.generation == shared_->index.generation;
}

}  // namespace welm_ui::search
