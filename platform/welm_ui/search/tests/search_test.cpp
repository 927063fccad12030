#include "welm_ui/search/search.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace welm_ui::search {
namespace {

using welm_actions::door::ActionAddress;

TEST(SearchText, NormalizationFoldsCaseAndMarks) {
    EXPECT_EQ(normalize_search_text("Café ÉTÉ"), "cafe ete");
    EXPECT_EQ(normalize_search_text("Straße"), "strasse");
    EXPECT_EQ(normalize_search_text("ﬁle"), "file");  // compatibility ligature
    EXPECT_EQ(normalize_search_text(std::string("a\xff"
                                                "b")),
              "a\xef\xbf\xbd"
              "b");  // repaired
    EXPECT_EQ(index_grams("abcd"), (std::vector<std::string>{"abc", "bcd"}));
    EXPECT_TRUE(index_grams("ab").empty());
    EXPECT_EQ(index_tokens("b-a b, 1x"), (std::vector<std::string>{"1x", "a", "b"}));
}

TEST(SearchResultId, CarriesAnActionAddress) {
    for (const ActionAddress& address : {ActionAddress{"chat.reaction:m_1:🎉", "open"},
                                         ActionAddress{"a%25\x1f"
                                                       "b",
                                                       "x%"},
                                         ActionAddress{"", ""}}) {
        const SearchResult result("S", "T", SearchResult::action_id(address));
        EXPECT_EQ(result.id.substr(0, 8), std::string("\x01"
                                                      "action\x1f"));
        EXPECT_EQ(result.action_address(), address);
    }
    const SearchResult plain("S", "T", "chat.workspace:ws\x1fopen");
    EXPECT_EQ(plain.action_address(), std::nullopt);
    EXPECT_EQ(plain.subtitle, std::nullopt);
    EXPECT_EQ(plain.detail, std::nullopt);
    EXPECT_EQ(plain.score, 0u);
    EXPECT_EQ(plain.icon, std::nullopt);
}

// Stores entries "k0".."k{n-1}" with the given texts directly, in order; each entry's title is
// its text unless `titles` gives one.
SearchCatalog catalog_of(const std::vector<std::string>& texts,
                         const std::vector<std::string>& titles = {}) {
    SearchCatalog catalog("Test");
    const std::unique_lock lock(catalog.shared().lock);
    SearchIndex& index = catalog.shared().index;
    for (const std::string& text : texts) {
        SearchEntry entry;
        entry.doc = index.next_doc++;
        entry.key = "k" + std::to_string(entry.doc);
        entry.normalized = normalize_search_text(text);
        entry.grams = index_grams(entry.normalized);
        entry.tokens = index_tokens(entry.normalized);
        entry.result =
            SearchResult("S", entry.doc < titles.size() ? titles[entry.doc] : text, entry.key);
        for (const auto& g : entry.grams) index.gram_postings[g].insert(entry.doc);
        for (const auto& t : entry.tokens) index.token_postings[t].insert(entry.doc);
        index.keys_by_doc[entry.doc] = entry.key;
        index.entries[entry.key] = entry;
        ++index.generation;
    }
    return catalog;
}

std::vector<std::string> titles(const SearchPage& page) {
    std::vector<std::string> out;
    for (const SearchResult& r : page.hits) out.push_back(r.title);
    return out;
}

TEST(SearchCatalog, SubstringQueryAcrossPages) {
    const SearchCatalog catalog =
        catalog_of({"Deploy the kernel", "kernel panic", "Résumé", "ok", "KERNELS"});
    using V = std::vector<std::string>;
    // Best first: the word starts a token of each; the shorter text holds more of its grams.
    EXPECT_EQ(titles(catalog.query_page("kern", std::nullopt, 10, 10)),
              (V{"KERNELS", "kernel panic", "Deploy the kernel"}));
    EXPECT_EQ(titles(catalog.query_page("resume", std::nullopt, 10, 10)), (V{"Résumé"}));
    // A word that starts a token ranks above one found inside a word.
    EXPECT_EQ(titles(catalog.query_page("O", std::nullopt, 10, 10)),
              (V{"ok", "Deploy the kernel"}));
    EXPECT_EQ(titles(catalog.query_page("panic  KERNEL", std::nullopt, 10, 10)),
              (V{"kernel panic"}));
    EXPECT_TRUE(catalog.query_page("   ", std::nullopt, 10, 10).hits.empty());
    EXPECT_TRUE(catalog.query_page("xyz", std::nullopt, 10, 10).hits.empty());

    // Pages of one, limited to two hits in all.
    const SearchPage first = catalog.query_page("kernel", std::nullopt, 1, 2);
    EXPECT_EQ(titles(first), (V{"KERNELS"}));
    ASSERT_TRUE(first.next.has_value());
    EXPECT_TRUE(catalog.cursor_is_current(*first.next));
    const SearchPage second = catalog.query_page("kernel", first.next, 1, 2);
    EXPECT_EQ(titles(second), (V{"kernel panic"}));
    EXPECT_FALSE(second.next.has_value());
    // Without the limit the last page says there is no more.
    const SearchPage rest = catalog.query_page("kernel", first.next, 5, 10);
    EXPECT_EQ(titles(rest), (V{"kernel panic", "Deploy the kernel"}));
    EXPECT_FALSE(rest.next.has_value());

    // A change makes the cursor stale.
    {
        const std::unique_lock lock(catalog.shared().lock);
        ++catalog.shared().index.generation;
    }
    EXPECT_FALSE(catalog.cursor_is_current(*first.next));
    EXPECT_TRUE(catalog.query_page("kernel", first.next, 1, 2).hits.empty());
    const SearchStats stats = catalog.stats();
    EXPECT_EQ(stats.entries, 5u);
    EXPECT_EQ(stats.generation, 6u);
}

TEST(SearchCatalog, RanksNamesWrittenWithHashOrAtFirst) {
    // Search texts and titles as an application gives them: a workspace, a conversation, a
    // message mentioning the same words, and two people. Every text but the people's holds the
    // workspace's name, as the chat's do; titles decide first.
    const SearchCatalog catalog = catalog_of(
        {"Acme Design", "design-crit Share work Acme Design",
         "Ann Lee wrote about the design crit with @ann", "Ann Lee u_ann", "Joanna Berg u_jo"},
        {"Acme Design", "#design-crit", "about the design crit", "Ann Lee", "Joanna Berg"});
    using V = std::vector<std::string>;
    const struct {
        const char* query;
        V want;
    } cases[] = {
        // Without a sign the short workspace name comes first.
        {"design", {"Acme Design", "#design-crit", "about the design crit"}},
        // "#design" finds what "design" finds, the conversation written "#design-crit" first.
        {"#design", {"#design-crit", "Acme Design", "about the design crit"}},
        {"#DESIGN crit", {"#design-crit", "about the design crit"}},
        // "@ann" puts the person named Ann first, then the message that mentions @ann; a name
        // merely holding "ann" comes last.
        {"@ann", {"Ann Lee", "about the design crit", "Joanna Berg"}},
        // Without the sign, names come first: Ann's, then the one holding "ann".
        {"ann", {"Ann Lee", "Joanna Berg", "about the design crit"}},
        // A sign on its own is an ordinary character.
        {"#", {}},
        {"@", {"about the design crit"}},
        {"#nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(titles(catalog.query_page(c.query, std::nullopt, 10, 10)), c.want);
    }
    // Hits carry their rank.
    const SearchPage page = catalog.query_page("#design", std::nullopt, 10, 10);
    ASSERT_EQ(page.hits.size(), 3u);
    EXPECT_GT(page.hits[0].score, page.hits[1].score);
    EXPECT_GT(page.hits[1].score, page.hits[2].score);
}

}  // namespace
}  // namespace welm_ui::search
