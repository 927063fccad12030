// The op store's own containers, against the standard ones as models.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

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

// The small vector against std::vector, for a value that fits beside the pointer and one that
// does not: random pushes, inserts, copies, moves (from inline and from heap room, into either)
// and assignments, the values compared after each step.
template <class T>
class SmallVectorModel : public ::testing::Test {};
struct Wide {
    std::uint64_t a = 0, b = 0, c = 0;
    bool operator==(const Wide&) const = default;
};
using SmallVectorTypes = ::testing::Types<std::uint32_t, Wide>;
TYPED_TEST_SUITE(SmallVectorModel, SmallVectorTypes);

TYPED_TEST(SmallVectorModel, AgreesWithAVector) {
    using T = TypeParam;
    const auto value = [](std::uint32_t i) {
        if constexpr (std::is_same_v<T, Wide>) {
            return Wide{i, i * 3u, i * 7u};
        } else {
            return i;
        }
    };
    const auto same = [](const SmallVector<T>& v, const std::vector<T>& model) {
        return v.size() == model.size() && v.empty() == model.empty() &&
               std::equal(v.begin(), v.end(), model.begin(), model.end());
    };
    std::mt19937 rng(7);
    SmallVector<T> v;
    std::vector<T> model;
    for (std::uint32_t step = 0; step < 4000; ++step) {
        switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {
                v.push_back(value(step));
                model.push_back(value(step));
                break;
            }
            case 3: {
                // Before any place; at times one of its own values.
                const std::size_t at = rng() % (model.size() + 1);
                const auto where = static_cast<std::ptrdiff_t>(at);
                if (!model.empty() && rng() % 2) {
                    const std::size_t k = rng() % model.size();
                    const T x = model[k];
                    v.insert(v.begin() + where, v[k]);
                    model.insert(model.begin() + where, x);
                } else {
                    v.insert(v.begin() + where, value(step));
                    model.insert(model.begin() + where, value(step));
                }
                break;
            }
            case 4: {
                const SmallVector<T> copy(v);
                ASSERT_TRUE(same(copy, model));
                SmallVector<T> assigned;
                assigned.push_back(value(1));
                assigned.push_back(value(2));
                assigned = copy;
                ASSERT_TRUE(same(assigned, model));
                break;
            }
            case 5: {
                SmallVector<T> moved(std::move(v));
                ASSERT_TRUE(v.empty());
                v = std::move(moved);
                ASSERT_TRUE(moved.empty());
                break;
            }
            case 6: {
                // Down to at most one value now and then, so that inline room comes back into play.
                if (rng() % 8 == 0) {
                    model.resize(rng() % 2);
                    v.assign(model);
                }
                break;
            }
            default: {
                SmallVector<T> other;
                if (rng() % 2) other.push_back(value(step));
                other = std::move(v);
                v = std::move(other);
                break;
            }
        }
        ASSERT_TRUE(same(v, model)) << "step " << step;
        if (!model.empty()) {
            ASSERT_EQ(v.back(), model.back());
        }
    }
}

// The element store against a vector of ops: texts typed in runs (one-byte and longer
// characters, runs broken by another actor, a gap in the counters, another origin) and values
// that never pack, then elements unpacked and changed at random (as successors and later ops
// do), with neighbours unpacked in order (a range deleted). After each step every element reads
// as the model has it, in the arena and on the heap.
TEST(ElementStore, AgreesWithAVectorOfOps) {
    const auto bytes_of = [](const Op& op) {
        if (op.flags & Op::kBytesAt)
            return std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(op.payload)), op.size);
        return std::string(reinterpret_cast<const char*>(&op.payload), op.size);
    };
    const auto same = [&](const Op& a, const Op& b) {
        const auto flags = [](const Op& op) { return op.flags & ~Op::kBytesAt; };
        return a.id() == b.id() && a.action == b.action && a.code == b.code && a.size == b.size &&
               flags(a) == flags(b) && (bytes_value(a.code) ? bytes_of(a) == bytes_of(b) : a.payload == b.payload);
    };
    const char* characters[] = {"a", "Z", " ", "\xc3\xa9", "\xe2\x9c\x93", "\xf0\x9f\x99\x82"};
    for (const bool in_arena : {true, false}) {
        Arena arena;
        Arena* room = in_arena ? &arena : nullptr;
        ElementStore store;
        std::vector<Op> model;
        std::mt19937 rng(in_arena ? 11 : 12);
        std::uint64_t counter = 1;
        const auto check = [&](std::uint32_t step) {
            ASSERT_EQ(store.size(), model.size()) << step;
            for (std::uint32_t i = 0; i < model.size(); ++i) {
                ASSERT_TRUE(same(store.at(i), model[i])) << step << " element " << i;
                ASSERT_EQ(store.id(i), model[i].id());
                ASSERT_EQ(store.flags(i), model[i].flags);
            }
        };
        for (std::uint32_t step = 0; step < 1500; ++step) {
            const std::uint32_t pick = rng() % 10;
            if (pick < 6 || model.empty()) {
                // A typed character: mostly the next of a run.
                Op op;
                const std::uint32_t kind = rng() % 20;
                op.actor = kind == 0 ? 1 : 0;
                op.counter = kind == 1 ? counter + 5 : counter;
                counter = op.counter + 1;
                op.action = Action::Set;
                op.code = kString;
                const std::string c = characters[rng() % 6];
                op.size = static_cast<std::uint8_t>(c.size());
                std::memcpy(&op.payload, c.data(), c.size());
                op.flags = kind == 2 ? Op::kOriginHead : kind == 3 ? 0 : Op::kOriginPrevious;
                if (kind == 4) op.code = kInt;  // a value that does not pack
                if (kind == 5) op.flags |= Op::kHidden;
                store.push_back(room, op);
                model.push_back(op);
            } else if (pick < 9) {
                // An element changed, or a few in order from one.
                std::uint32_t i = static_cast<std::uint32_t>(rng() % model.size());
                const std::uint32_t n = pick == 8 ? 1 + rng() % 5 : 1;
                for (std::uint32_t k = 0; k < n && i < model.size(); ++k, ++i) {
                    Op& op = store.unpack(room, i);
                    ASSERT_TRUE(same(op, model[i])) << step;
                    ASSERT_FALSE(op.flags & Op::kBytesAt);
                    op.flags |= Op::kHidden | Op::kHasSucc;
                    model[i].flags |= Op::kHidden | Op::kHasSucc;
                }
            } else {
                // A borrowed copy goes back in whole (its bytes, not its view of them).
                Op copy = store.at(static_cast<std::uint32_t>(rng() % model.size()));
                copy.counter = counter++;
                copy.flags = static_cast<std::uint8_t>((copy.flags & Op::kBytesAt) | Op::kOriginHead | Op::kHasSucc);
                Op plain = copy;
                if (plain.flags & Op::kBytesAt) {
                    plain.flags &= static_cast<std::uint8_t>(~Op::kBytesAt);
                    plain.payload = 0;
                    std::memcpy(&plain.payload, bytes_of(copy).data(), copy.size);
                }
                store.push_back(room, copy);
                model.push_back(plain);
            }
            check(step);
        }
        EXPECT_GT(store.packed_count(), model.size() / 4);
        EXPECT_LT(store.packed_count(), model.size());
    }
}

}  // namespace
}  // namespace automerge_doc::detail
