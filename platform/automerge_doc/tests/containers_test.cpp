// The op store's own containers, against the standard ones as models.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "automerge_doc/document_impl.h"

namespace automerge_doc::detail {
namespace {

// The object index, made empty or with room for a count (a table of any size), through inserts
// past its growth steps: every id found with its value, absent ones not, repeats refused.
TEST(IdIndex, AgreesWithAMapModel) {
    for (const std::size_t reserved :
         {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{4097}}) {
        IdIndex index;
        index.reserve(reserved);
        std::unordered_map<Id, std::uint32_t, IdHash> model;
        std::mt19937 rng(static_cast<unsigned>(reserved));
        for (std::uint32_t i = 0; i < 20000; ++i) {
            const Id id{1 + rng() % 30000, static_cast<std::uint32_t>(rng() % 3)};
            const bool fresh = model.emplace(id, i).second;
            ASSERT_EQ(index.insert(id, i), fresh) << reserved << " " << i;
            ASSERT_EQ(index.size(), model.size());
            const Id other{1 + rng() % 30000, static_cast<std::uint32_t>(rng() % 3)};
            const auto it = model.find(other);
            ASSERT_EQ(index.find(other),
                      it == model.end() ? std::nullopt : std::optional(it->second));
        }
        for (const auto& [id, value] : model) ASSERT_EQ(index.find(id), value);
    }
}

}  // namespace
}  // namespace automerge_doc::detail
