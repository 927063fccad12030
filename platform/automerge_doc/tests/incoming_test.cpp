// Changes from outside cost what their bytes allow: a sync message, apply_chunks or
// apply_changes past the budget of its size is refused before anything is applied, and repeated
// chunks count once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automerge_doc/limits.h"
#include "automerge_doc/tests/incoming_support.h"

namespace automerge_doc {
namespace {

using testing::compressed;
using testing::message_of;
using testing::Receiver;

const ObjId kRoot = ObjId::root();

// One change, from an actor of its own, that makes a text and types `chars` characters into
// it, as a type-1 chunk. Built as a change rather than typed into a document: it costs the
// test what encoding it costs, not what applying it does.
Bytes text_change(std::size_t chars) {
    const Bytes actor{0xbb};
    Change c;
    c.actor = actor;
    c.seq = 1;
    c.start_op = 1;
    c.ops.reserve(chars + 1);
    ChangeOp& make = c.ops.emplace_back();
    make.key = std::string("bomb");
    make.action = Action::MakeText;
    const ObjId text{OpId{1, actor}};
    for (std::size_t i = 0; i < chars; ++i) {
        ChangeOp& op = c.ops.emplace_back();
        op.obj = text;
        op.insert = true;
        op.key = ElemKey{i == 0 ? std::nullopt : std::optional<OpId>(OpId{i + 1, actor})};
        op.value = std::string("a");
    }
    return encode_change(c);
}

TEST(IncomingBudget, GrowsWithTheBytesBetweenItsFloorAndCeiling) {
    using B = IncomingBudget;
    // The maxima come down to this machine's load ceiling where that is lower.
    const std::size_t max_rows = std::max(B::kMinRows, std::min(B::kMaxRows, load_ceiling().rows));
    const std::size_t max_inflated =
        std::max(B::kMinInflated, std::min(B::kMaxInflated, load_ceiling().inflated));
    const struct {
        std::size_t bytes, rows, inflated;
    } cases[] = {
        {0, B::kMinRows, B::kMinInflated},
        {500, B::kMinRows, B::kMinInflated},
        {20'000, 20'000 * B::kRowsPerByte, 20'000 * B::kInflatedPerByte},
        {std::size_t{1} << 40, max_rows, max_inflated},
        {SIZE_MAX, max_rows, max_inflated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const B b = B::for_bytes(c.bytes);
        EXPECT_EQ(b.rows, c.rows);
        EXPECT_EQ(b.inflated, c.inflated);
    }
}

TEST(IncomingBudget, AMessageThatStandsForFarMoreThanItsSizeIsRefusedAndChangesNothing) {
    // Characters past the floor in a few hundred bytes (a million take about a kilobyte).
    const Bytes bomb = compressed(text_change(300'000));
    ASSERT_LT(bomb.size(), 500u);
    ASSERT_GT(300'000u, IncomingBudget::for_bytes(bomb.size()).rows);
    Bytes joined;
    for (int i = 0; i < 16; ++i) joined.insert(joined.end(), bomb.begin(), bomb.end());
    // Copies earn nothing: the budget is that of one.
    const struct {
        const char* name;
        std::vector<Bytes> chunks;
        SyncMessageVersion version;
        std::size_t budget_bytes;
    } cases[] = {
        {"one compressed change", {bomb}, SyncMessageVersion::V1, bomb.size()},
        {"sixteen copies of it", std::vector<Bytes>(16, bomb), SyncMessageVersion::V1,
         bomb.size()},
        {"sixteen copies in one entry", {joined}, SyncMessageVersion::V2, bomb.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        const auto heads = r.doc.heads();
        const Bytes saved = r.doc.save();
        const SyncState state = r.state;
        auto ok = receive_sync_message(r.doc, r.state, message_of(c.chunks, c.version));
        ASSERT_FALSE(ok);
        const std::size_t rows = IncomingBudget::for_bytes(c.budget_bytes).rows;
        EXPECT_NE(ok.error().message.find("more than " + std::to_string(rows) + " rows"),
                  std::string::npos)
            << ok.error().message;
        EXPECT_EQ(r.doc.heads(), heads);
        EXPECT_EQ(r.doc.save(), saved);
        EXPECT_EQ(r.state, state);
        EXPECT_EQ(r.doc.queued_changes(), 0u);
        // The same bytes given to the document directly.
        Bytes all;
        for (const Bytes& chunk : c.chunks) all.insert(all.end(), chunk.begin(), chunk.end());
        EXPECT_FALSE(r.doc.apply_chunks(all));
        EXPECT_EQ(r.doc.save(), saved);
    }
}

TEST(IncomingBudget, RepeatedChunksCountOnceAndApplyOnce) {
    // Twenty copies counted each would be past the budget of their bytes; one copy fits.
    const Bytes packed = compressed(text_change(80'000));
    ASSERT_GT(20 * 80'001, IncomingBudget::for_bytes(20 * packed.size()).rows);
    // One change both plain and compressed.
    const Bytes small = text_change(10);
    const struct {
        std::vector<Bytes> chunks;
        std::size_t length;
    } cases[] = {
        {std::vector<Bytes>(20, packed), 80'000},
        {{small, compressed(small), small}, 10},
    };
    for (const auto& c : cases) {
        Receiver r;
        auto ok = receive_sync_message(r.doc, r.state, message_of(c.chunks));
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(r.doc.change_count(), 2u);
        auto bomb = r.doc.get(kRoot, "bomb");
        ASSERT_TRUE(bomb && *bomb);
        EXPECT_EQ(r.doc.length(std::get<ObjRef>(**bomb).id), c.length);
    }
}

TEST(IncomingBudget, ApplyChangesCountsRowsAgainstTheirEncodedSize) {
    // Puts of one key, each over the one before: every column runs, so the change encodes to a
    // few bytes a thousand ops.
    const auto change_of = [](std::size_t ops) {
        Change c;
        c.actor = Bytes{0xcc};
        c.seq = 1;
        c.start_op = 1;
        for (std::size_t i = 0; i < ops; ++i) {
            ChangeOp op;
            op.key = std::string("k");
            op.value = Null{};
            if (i > 0) op.pred.push_back(OpId{i, Bytes{0xcc}});
            c.ops.push_back(std::move(op));
        }
        return c;
    };
    Document d = testing::make_doc({0x0a});
    ASSERT_TRUE(d.put(kRoot, "x", std::int64_t{1}));
    const Bytes saved = d.save();
    auto refused = d.apply_changes({change_of(140'000)});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("rows"), std::string::npos) << refused.error().message;
    EXPECT_EQ(d.save(), saved);
    EXPECT_EQ(d.change_count(), 1u);

    auto ok = d.apply_changes({change_of(1000)});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(d.change_count(), 2u);
}

}  // namespace
}  // namespace automerge_doc
