#include "welm_ui/search/search.h"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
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

// One word of a query. A word written with a leading "#" or "@" (a conversation or a person as
// the chat writes them) matches what its bare rest matches, and ranks names written that way
// first.
struct QueryWord {
    std::string bare;
    std::optional<std::string> written;  // the word with its "#" or "@"
    bool at = false;                     // written with "@"
};

// The whitespace-separated words of a normalized query.
std::vector<QueryWord> query_words(std::string_view normalized) {
    std::vector<QueryWord> words;
    std::string current;
    const auto flush = [&] {
        if (current.empty()) return;
        QueryWord word;
        if (current.size() > 1 && (current[0] == '#' || current[0] == '@')) {
            word.bare = current.substr(1);
            word.at = current[0] == '@';
            word.written = std::move(current);
        } else {
            word.bare = std::move(current);
        }
        words.push_back(std::move(word));
        current.clear();
    };
    const char* p = normalized.data();
    const char* end = p + normalized.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        if (g_unichar_isspace(g_utf8_get_char(p))) {
            flush();
        } else {
            current.append(p, static_cast<std::size_t>(next - p));
        }
        p = next;
    }
    flush();
    return words;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_word_char(const char* p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return g_unichar_isalnum(g_utf8_get_char(p));
}

// A title folded as the index folds text; plain ASCII, the common case, is only lower-cased
// (which gives the same).
std::string folded_title(std::string_view title) {
    if (std::any_of(title.begin(), title.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return normalize_search_text(title);
    }
    std::string out(title);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The share of `grams` (sorted, distinct) that the query holds.
double gram_share(const std::vector<std::string>& grams,
                  const std::vector<std::string>& query_grams) {
    if (grams.empty()) return 0.0;
    std::size_t held = 0;
    for (const std::string& gram : query_grams) {
        if (std::binary_search(grams.begin(), grams.end(), gram)) ++held;
    }
    return static_cast<double>(held) / static_cast<double>(grams.size());
}

// Whether a word of folded `text` (a run of letters and digits) starts with `prefix`.
bool has_word_starting(std::string_view text, std::string_view prefix) {
    bool at_start = true;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        const bool word = is_word_char(p);
        if (word && at_start &&
            std::string_view(p, static_cast<std::size_t>(text.data() + text.size() - p))
                .starts_with(prefix)) {
            return true;
        }
        at_start = !word;
    }
    return false;
}

// The share of folded `text`'s three-character runs that are grams of the query.
double run_share(std::string_view text, const std::vector<std::string>& query_grams) {
    const std::size_t chars = is_ascii(text) ? text.size()
                                             : static_cast<std::size_t>(g_utf8_strlen(
                                                   text.data(), static_cast<gssize>(text.size())));
    const auto runs = static_cast<std::ptrdiff_t>(chars) - 2;
    if (runs <= 0) return 0.0;
    std::size_t held = 0;
    for (const std::string& gram : query_grams) {
        for (std::size_t at = text.find(gram); at != std::string_view::npos;
             at = text.find(gram, at + 1))
            ++held;
    }
    return std::min(static_cast<double>(held) / static_cast<double>(runs), 1.0);
}

// Ranks by the entry's title, the name the user reads, and then by its search text: 10 for each
// word that starts a word of the title; 10 more for a word written with "#" or "@" when the
// title is a name written that way ("#design-crit" for "#design"; for "@ann", a title starting
// "ann"), else 5 when the search text holds the word so written (a mention); plus the share of
// the title's three-character runs that are grams of the query, and a tenth of the share of the
// search text's grams the query holds. Short, exact names thus come before texts that merely
// contain the words.
double rank(const SearchEntry& entry, const std::vector<QueryWord>& words,
            const std::vector<std::string>& query_grams) {
    const std::string title = folded_title(entry.result.title);
    double score = 0.0;
    for (const QueryWord& word : words) {
        if (has_word_starting(title, word.bare)) score += 10.0;
        if (!word.written) continue;
        if (std::string_view(title).starts_with(*word.written) ||
            (word.at && std::string_view(title).starts_with(word.bare))) {
            score += 10.0;
        } else if (entry.normalized.find(*word.written) != std::string::npos) {
            score += 5.0;
        }
    }
    return score + run_share(title, query_grams) + 0.1 * gram_share(entry.grams, query_grams);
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
    const std::vector<QueryWord> words = query_words(normalize_search_text(query));
    if (words.empty() || page_size == 0 || limit == 0) return page;

    const std::shared_lock lock(shared_->lock);
    const SearchIndex& index = shared_->index;
    if (cursor && cursor->generation != index.generation) return page;
    const std::size_t returned = cursor ? cursor->returned : 0;
    if (returned >= limit) return page;
    const std::size_t want = std::min(page_size, limit - returned);

    // Words of three or more characters narrow the candidates to the documents holding all
    // their grams (walking the shortest posting list, looking the others up); the text itself
    // decides.
    std::vector<std::string> query_grams;
    std::vector<const std::set<std::uint64_t>*> postings;
    for (const QueryWord& word : words) {
        for (const std::string& gram : index_grams(word.bare)) {
            query_grams.push_back(gram);
            const auto it = index.gram_postings.find(gram);
            if (it == index.gram_postings.end()) return page;
            postings.push_back(&it->second);
        }
    }
    std::optional<std::vector<std::uint64_t>> candidates;
    if (!postings.empty()) {
        std::sort(postings.begin(), postings.end(),
                  [](const auto* a, const auto* b) { return a->size() < b->size(); });
        candidates.emplace();
        for (const std::uint64_t doc : *postings.front()) {
            if (std::all_of(postings.begin() + 1, postings.end(),
                            [&](const auto* p) { return p->count(doc) != 0; })) {
                candidates->push_back(doc);
            }
        }
    }
    query_grams = distinct(std::move(query_grams));

    struct Hit {
        double score;
        std::uint64_t doc;
        const SearchEntry* entry;
    };
    std::vector<Hit> hits;
    const auto consider = [&](std::uint64_t doc) {
        const SearchEntry& entry = index.entries.at(index.keys_by_doc.at(doc));
        for (const QueryWord& word : words) {
            if (entry.normalized.find(word.bare) == std::string::npos) return;
        }
        hits.push_back({rank(entry, words, query_grams), doc, &entry});
    };
    if (candidates) {
        for (const std::uint64_t doc : *candidates) consider(doc);
    } else {
        for (const auto& [doc, key] : index.keys_by_doc) consider(doc);
    }

    // Best first; equal scores in document order. Only the hits up to the end of this page are
    // put in order.
    const auto better = [](const Hit& a, const Hit& b) {
        return a.score != b.score ? a.score > b.score : a.doc < b.doc;
    };
    if (returned >= hits.size()) return page;
    const std::size_t end = std::min(hits.size(), returned + want);
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), hits.end(),
                      better);
    for (std::size_t i = returned; i < end; ++i) {
        SearchResult result = hits[i].entry->result;
        result.score = static_cast<std::uint32_t>(std::min(hits[i].score * 1000.0, 4.0e9));
        page.hits.push_back(std::move(result));
    }
    if (end < hits.size() && end < limit) {
        page.next = SearchCursor{index.generation, hits[end - 1].doc, end};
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
