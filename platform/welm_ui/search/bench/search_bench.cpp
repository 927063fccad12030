// A query over a catalog the size of a long chat history (10,000 messages and a few hundred
// names), with ranking: a word many entries hold, a single letter (every entry), a name written
// with "#", and a word nothing holds.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "welm_ui/search/search.h"

namespace {

using namespace welm_ui::search;

// Both loops pick words by index modulo 16, so every word recurs throughout the catalog.
const char* const kWords[] = {"kernel", "design", "review", "build",  "frame",   "window",
                              "sprint", "call",   "search", "images", "release", "merge",
                              "tests",  "layout", "notes",  "plan"};

// Fills the index directly under the write lock, doing for each entry what a writer would: assign
// a fresh document number, derive a key from it, store the normalized text, grams and tokens with
// their postings, and record the document's key. The generation stays 0.
SearchCatalog big_catalog() {
    SearchCatalog catalog("Bench");
    const std::unique_lock lock(catalog.shared().lock);
    SearchIndex& index = catalog.shared().index;
    const auto add = [&](const std::string& title, const std::string& text) {
        SearchEntry entry;
        entry.doc = index.next_doc++;
        entry.key = "k" + std::to_string(entry.doc);
        entry.normalized = normalize_search_text(text);
        entry.grams = index_grams(entry.normalized);
        entry.tokens = index_tokens(entry.normalized);
        entry.result = SearchResult("S", title, entry.key);
        for (const auto& g : entry.grams) index.gram_postings[g].insert(entry.doc);
        for (const auto& t : entry.tokens) index.token_postings[t].insert(entry.doc);
        index.keys_by_doc[entry.doc] = entry.key;
        index.entries[entry.key] = std::move(entry);
    };
    for (int i = 0; i < 300; ++i) {
        // For example, i = 1 gives "design-kernel1".
        const std::string name =
            std::string(kWords[i % 16]) + "-" + kWords[(i / 16) % 16] + std::to_string(i);
        add("#" + name, name + " topic of the channel Workspace " + std::to_string(i % 8));
    }
    for (int i = 0; i < 10000; ++i) {
        std::string text = "Person " + std::to_string(i % 40) + " ";
        // Entry 0 starts "kernel build"; the title keeps the first 96 characters.
        for (int w = 0; w < 12; ++w) text += std::string(kWords[(i * 7 + w * 3) % 16]) + " ";
        add(text.substr(0, 96), text);
    }
    return catalog;
}

void BM_Query(benchmark::State& state, const char* query) {
    // Built once on the first run, outside the timed loop.
    static const SearchCatalog catalog = big_catalog();
    std::size_t hits = 0;
    for (auto _ : state) {
        const SearchPage page = catalog.query_page(query, std::nullopt, 50, 50);
        hits = page.hits.size();
        benchmark::DoNotOptimize(page);
    }
    // The hit count of the last iteration, capped at 50 by the page size and limit.
    state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK_CAPTURE(BM_Query, common_word, "kernel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, one_letter, "e")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, hash_name, "#design")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, nothing, "zzzq")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
