// The drafts kept on this copy: the file they are written to and read back from, and the move of
// the drafts earlier versions kept in the shared document.
#include "app/draft_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/app_test_support.h"
#include "doc/access.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "welm_actions/log.h"

namespace chat {
namespace {

namespace fs = std::filesystem;
namespace log = welm_actions::log;

// Creates a fresh directory from the mkdtemp pattern and, on destruction, removes it with
// everything inside, ignoring errors.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/draft-store-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Truncates the file and writes the bytes as they are, to plant files the store must reject.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(DraftStore, WhatIsWrittenIsReadBackAndOnlyItsOwnerMayReadIt) {
    TempDir dir;
    // The "data" subdirectory does not exist yet, so the read-back below shows that saving creates
    // it.
    const fs::path file = dir.path / "data" / std::string(kDraftsFile);
    {
        DraftStore store = DraftStore::open(file);
        EXPECT_EQ(store.size(), 0u);
        store.set("u_me::c_1", "first line\nsecond \"quoted\" line 🙂");
        store.set("u_me::c_1::t::m_1", "a reply");
        store.set("u_me::c_2", "gone soon");
        // Setting an empty text removes the key, which is why reopening finds 2 entries and get
        // returns empty for it.
        store.set("u_me::c_2", "");
        EXPECT_TRUE(store.unsaved());
        store.save();
        EXPECT_FALSE(store.unsaved());
    }
    const DraftStore again = DraftStore::open(file);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(again.get("u_me::c_1"), "first line\nsecond \"quoted\" line 🙂");
    EXPECT_EQ(again.get("u_me::c_1::t::m_1"), "a reply");
    EXPECT_EQ(again.get("u_me::c_2"), "");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the owner's read and write bits may be set on the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DraftStore, ChangesAreWrittenAfterAShortDelayAndWhenTheStoreEnds) {
    TempDir dir;
    const fs::path file = dir.path / std::string(kDraftsFile);
    const auto now = std::chrono::steady_clock::now();
    {
        DraftStore store = DraftStore::open(file);
        store.set("k", "typed");
        const auto typed = std::chrono::steady_clock::now();
        // The delay since the set has not passed yet, so nothing is written and the file does not
        // exist.
        store.save_if_due(now);
        EXPECT_FALSE(fs::exists(file));
        // Ten milliseconds past the delay after the set, the pending change is written.
        store.save_if_due(typed + kDraftsSaveDelay + std::chrono::milliseconds(10));
        EXPECT_EQ(DraftStore::open(file).get("k"), "typed");
        // Setting what is already there waits for nothing.
        store.set("k", "typed");
        // Setting a value the store already holds leaves nothing unsaved.
        EXPECT_FALSE(store.unsaved());
        // This change is never saved by hand; the write at the end of the scope comes from the
        // store's destruction.
        store.set("k", "typed more");
    }
    EXPECT_EQ(DraftStore::open(file).get("k"), "typed more");

    // A store moved from writes nothing more: the one it moved to does.
    DraftStore first = DraftStore::open(file);
    first.set("k", "moved");
    // The pending change moves with the store, so second.save writes "moved".
    DraftStore second = std::move(first);
    second.save();
    EXPECT_EQ(DraftStore::open(file).get("k"), "moved");
}

TEST(DraftStore, AFileThatIsNoDraftsFileReadsAsNoneWithOneLineAndIsReplaced) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{\"drafts\":{\"k\":\"cut off"},
        {"not an object", "[\"k\",\"v\"]"},
        {"drafts not a map", "{\"drafts\":[\"v\"]}"},
        {"a draft not a text", "{\"drafts\":{\"k\":\"v\",\"n\":1}}"},
        {"too large", "{\"drafts\":{\"k\":\"" + std::string(kMaxDraftsFileBytes, 'x') + "\"}}"},
    };
    // Each bad file opens as an empty store with a single Warn record under chat.drafts, and a
    // later save overwrites it. The oversized case is one draft that alone fills
    // kMaxDraftsFileBytes, so with its wrapping the file is over the limit.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path file = dir.path / std::string(kDraftsFile);
        write_file(file, bytes);
        std::vector<log::Record> records;
        // The subscriber is set only around open, so only records from opening are counted.
        const log::Subscriber previous =
            log::set_subscriber([&](const log::Record& r) { records.push_back(r); });
        DraftStore store = DraftStore::open(file);
        log::set_subscriber(previous);
        EXPECT_EQ(store.size(), 0u);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].target, "chat.drafts");

        store.set("k", "new");
        store.save();
        EXPECT_EQ(DraftStore::open(file).get("k"), "new");
    }
}

// Only u_me's drafts are copied into the store; the drafts of others and the unprefixed one are
// not copied, but all are removed from the document.
TEST(MoveDraftsOut, OwnDraftsComeHomeAndNoDraftStaysInTheSharedDocument) {
    automerge_doc::Document doc = testing::make_doc();
    testing::small_world(doc);
    ASSERT_TRUE(set_draft(doc, "u_me::c_a1", "my password is hunter2").has_value());
    ASSERT_TRUE(set_draft(doc, "u_me::c_a1::t::m_1", "a reply").has_value());
    ASSERT_TRUE(set_draft(doc, "u_me::c_b", "older than the one kept here").has_value());
    ASSERT_TRUE(set_draft(doc, "u_ann::c_a1", "ann's unsent text").has_value());
    ASSERT_TRUE(set_draft(doc, "c_a1", "kept before drafts were per user").has_value());
    doc.commit();
    DraftStore store;
    store.set("u_me::c_b", "typed here since");

    // The count is 2 because the u_me::c_b draft in the document loses to the text the store
    // already holds for that key.
    EXPECT_EQ(move_drafts_out(store, doc, "u_me"), 2u);
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(store.get("u_me::c_a1"), "my password is hunter2");
    EXPECT_EQ(store.get("u_me::c_a1::t::m_1"), "a reply");
    EXPECT_EQ(store.get("u_me::c_b"), "typed here since");
    // An empty result means ann's draft never reached this store.
    EXPECT_EQ(store.get("u_ann::c_a1"), "");

    // A copy that loads the document as it now stands sees no draft of anyone's.
    const auto saved = doc.save();
    // Reloading from the saved bytes, as another copy would, shows the drafts map still there but
    // with no keys.
    automerge_doc::Document peer = *automerge_doc::Document::load(saved);
    const std::optional<automerge_doc::ObjId> drafts = get_map(peer, automerge_doc::ObjId::root(), "drafts");
    ASSERT_TRUE(drafts);
    EXPECT_TRUE(peer.keys(*drafts).empty());

    // Done once, the move finds nothing more.
    const auto heads = doc.heads();
    // A second move finds nothing and leaves the heads unchanged, so it commits no empty change.
    EXPECT_EQ(move_drafts_out(store, doc, "u_me"), 0u);
    EXPECT_EQ(doc.heads(), heads);
}

}  // namespace
}  // namespace chat
