/*
 * Tests the fixed layout genesis change. It checks the change's time, sequence number, empty deps
 * and fixed actor, and that independent documents reach the same single head hash. It also checks
 * that the change applies only to a document with no committed or pending history, and that
 * seeding a fresh document puts it first. The pinned hash constant fixes the change's bytes.
 */
#include "doc/genesis.h"

#include <gtest/gtest.h>

#include <string>

#include "doc/readers.h"
#include "doc/seed.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

// Writes each byte as two lowercase hex digits, high nibble first: 0x1f gives "1f".
std::string hex(const automerge_doc::ChangeHash& hash) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : hash) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Every copy of the program starts from this change; a new version that changes it can no longer
// share a document with an older one.
constexpr char kGenesisHash[] = "fce42ccf5a5cbbe626b517186cc9a485e35eb91da5ee4c2215516fef074fa2cd";

TEST(LayoutGenesis, IsTheSameFixedChangeOnEveryCopy) {
    const automerge_doc::Change& genesis = layout_genesis_change();
    EXPECT_EQ(genesis.time, 0);
    EXPECT_EQ(genesis.seq, 1u);
    EXPECT_TRUE(genesis.deps.empty());
    // The actor is compared as text to the fixed name every copy shares.
    EXPECT_EQ(std::string(genesis.actor.begin(), genesis.actor.end()), "welm.chat.layout");

    Document a = Document::create();
    Document b = Document::create();
    ASSERT_TRUE(apply_layout_genesis(a));
    ASSERT_TRUE(apply_layout_genesis(b));
    ASSERT_EQ(a.heads().size(), 1u);
    // Two separately created documents reach the same single head, so all copies share this first
    // change.
    EXPECT_EQ(a.heads(), b.heads());
    EXPECT_EQ(hex(a.heads().front()), kGenesisHash);
    // The copy keeps its own actor for what it writes.
    EXPECT_NE(std::string(a.actor().begin(), a.actor().end()), "welm.chat.layout");
}

TEST(LayoutGenesis, OnlyADocumentWithoutHistoryGetsIt) {
    Document applied = Document::create();
    ASSERT_TRUE(apply_layout_genesis(applied));
    const auto heads = applied.heads();
    // A second apply is refused and leaves the heads as they were.
    EXPECT_FALSE(apply_layout_genesis(applied));
    EXPECT_EQ(applied.heads(), heads);

    Document used = make_doc();
    put(used, root(), "seeded", true);
    const auto before = used.heads();
    EXPECT_FALSE(apply_layout_genesis(used));
    EXPECT_EQ(used.heads(), before);

    // Writes still pending count as history.
    Document pending = make_doc();
    put(pending, root(), "seeded", false);
    // An uncommitted write already blocks the genesis; the one change counted is that write's.
    EXPECT_FALSE(apply_layout_genesis(pending));
    EXPECT_EQ(pending.change_count(), 1u);
}

TEST(LayoutGenesis, SeedingAFreshDocumentStartsFromIt) {
    Document doc = Document::create();
    ASSERT_TRUE(seed_home_workspace(doc, "u_a", "Ann", "A"));
    doc.commit();
    const auto changes = doc.changes();
    // The genesis first, then the seed's own writes committed as one change.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.front(), layout_genesis_change());
    EXPECT_EQ(read_workspaces(doc).size(), 1u);
    EXPECT_EQ(read_channels(doc).size(), 2u);
}

}  // namespace
}  // namespace chat
