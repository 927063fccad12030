#include "automerge_doc/order_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace automerge_doc::detail {
namespace {

// Random inserts and visibility flips against a plain vector model of the sequence: from the
// start, and after a long run of appends (which the tree keeps as a bit per element until the
// first insert elsewhere), past the size where it turns into a treap.
class OrderTreeModel : public ::testing::TestWithParam<int> {};

TEST_P(OrderTreeModel, AgreesWithAVectorModel) {
    const int appends_first = GetParam();
    std::mt19937 rng(12345);
    OrderTree tree;
    std::vector<std::uint32_t> model;  // node ids in sequence order
    std::vector<bool> visible;

    const auto check = [&] {
        std::vector<std::uint32_t> walked;
        for (auto n = tree.first(); n != OrderTree::kNone; n = tree.next(n)) walked.push_back(n);
        ASSERT_EQ(walked, model);
        std::vector<std::uint32_t> vis;
        for (auto n : model) {
            if (visible[n]) vis.push_back(n);
        }
        ASSERT_EQ(tree.size(), model.size());
        ASSERT_EQ(tree.visible_size(), vis.size());
        for (std::uint32_t i = 0; i < vis.size(); ++i) {
            ASSERT_EQ(tree.visible_at(i), vis[i]);
            ASSERT_EQ(tree.visible_index(vis[i]), i);
        }
        ASSERT_EQ(tree.visible_at(static_cast<std::uint32_t>(vis.size())), OrderTree::kNone);
        std::vector<std::uint32_t> visited;
        tree.for_each_visible([&](std::uint32_t n) { visited.push_back(n); });
        ASSERT_EQ(visited, vis);
    };

    // Room asked for up front and spare room given back midway, as a load does, before the
    // appends go on.
    tree.reserve(static_cast<std::size_t>(appends_first) / 2);
    for (int step = 0; step < 3000; ++step) {
        if (step == appends_first / 3) tree.shrink_to_fit();
        const int what = static_cast<int>(rng() % 10);
        if (what < 7 || model.empty()) {
            const bool vis = rng() % 3 != 0;
            const std::uint32_t node = tree.add_node(vis);
            visible.push_back(vis);
            const std::size_t pos = step < appends_first ? model.size() : rng() % (model.size() + 1);
            const std::uint32_t before = pos == model.size() ? OrderTree::kNone : model[pos];
            tree.insert_before(node, before);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), node);
        } else {
            const std::uint32_t node = model[rng() % model.size()];
            visible[node] = !visible[node];
            tree.set_visible(node, visible[node]);
            ASSERT_EQ(tree.visible(node), visible[node]);
        }
        if (step % 97 == 0 || step == appends_first) check();
    }
    check();
}

INSTANTIATE_TEST_SUITE_P(AppendsFirst, OrderTreeModel, ::testing::Values(0, 500, 2000));

}  // namespace
}  // namespace automerge_doc::detail
