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

// Stores entries "k0".."k{n-1}" with the given texts directly, in order.
SearchCatalog catalog_of(const std::vector<std::string>& texts) {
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
        entry.result = SearchResult("S", text, entry.key);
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
    EXPECT_EQ(titles(catalog.query_page("kern", std::nullopt, 10, 10)),
              (V{"Deploy the kernel", "kernel panic", "KERNELS"}));
    EXPECT_EQ(titles(catalog.query_page("resume", std::nullopt, 10, 10)), (V{"Résumé"}));
    EXPECT_EQ(titles(catalog.query_page("O", std::nullopt, 10, 10)),
              (V{"Deploy the kernel", "ok"}));
    EXPECT_EQ(titles(catalog.query_page("panic  KERNEL", std::nullopt, 10, 10)),
              (V{"kernel panic"}));
    EXPECT_TRUE(catalog.query_page("   ", std::nullopt, 10, 10).hits.empty());
    EXPECT_TRUE(catalog.query_page("xyz", std::nullopt, 10, 10).hits.empty());

    // Pages of one, limited to two hits in all.
    const SearchPage first = catalog.query_page("kernel", std::nullopt, 1, 2);
    EXPECT_EQ(titles(first), (V{"Deploy the kernel"}));
    ASSERT_TRUE(first.next.has_value());
    EXPECT_TRUE(catalog.cursor_is_current(*first.next));
    const SearchPage second = catalog.query_page("kernel", first.next, 1, 2);
    EXPECT_EQ(titles(second), (V{"kernel panic"}));
    EXPECT_FALSE(second.next.has_value());
    // Without the limit the last page says there is no more.
    const SearchPage rest = catalog.query_page("kernel", first.next, 5, 10);
    EXPECT_EQ(titles(rest), (V{"kernel panic", "KERNELS"}));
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

}  // namespace
}  // namespace welm_ui::search
