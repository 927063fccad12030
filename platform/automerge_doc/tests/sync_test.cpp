// The sync protocol between copies of this library, its wire forms against bytes the reference
// library wrote, and the history queries it stands on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/document.h"
#include "automerge_doc/sync.h"
#include "automerge_doc/tests/support/sample_docs.h"
#include "automerge_doc/tests/test_support.h"

namespace automerge_doc {
namespace {

using testing::child;
using testing::dump;
using testing::hex;
using testing::make_doc;

const ObjId kRoot = ObjId::root();

Bytes unhex(std::string_view s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

ChangeHash hash_of(std::string_view s) {
    ChangeHash h{};
    const Bytes b = unhex(s);
    std::copy(b.begin(), b.end(), h.begin());
    return h;
}

struct Totals {
    int rounds = 0;
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

// Runs the loop of the protocol until neither side has anything to say; fails after 20 rounds.
Totals sync(Document& a, Document& b, SyncState& sa, SyncState& sb) {
    Totals t;
    for (; t.rounds < 20; ++t.rounds) {
        auto ab = generate_sync_message(a, sa);
        if (ab) {
            t.bytes += ab->size();
            ++t.messages;
            auto ok = receive_sync_message(b, sb, *ab);
            EXPECT_TRUE(ok) << ok.error().message;
        }
        auto ba = generate_sync_message(b, sb);
        if (ba) {
            t.bytes += ba->size();
            ++t.messages;
            auto ok = receive_sync_message(a, sa, *ba);
            EXPECT_TRUE(ok) << ok.error().message;
        }
        if (!ab && !ba) return t;
    }
    ADD_FAILURE() << "no quiet after 20 rounds";
    return t;
}

Totals sync(Document& a, Document& b) {
    SyncState sa, sb;
    return sync(a, b, sa, sb);
}

void add_message(Document& d, const std::string& text) {
    auto list = d.get(kRoot, "log");
    ObjId log =
        list && *list ? std::get<ObjRef>(**list).id : *d.put_object(kRoot, "log", ObjType::List);
    const ObjId m = *d.insert_object(log, d.length(log), ObjType::Map);
    ASSERT_TRUE(d.put(m, "from", std::string(hex(d.actor()))));
    ASSERT_TRUE(d.splice_text(*d.put_object(m, "text", ObjType::Text), 0, 0, text));
    d.commit();
}

// ---- wire forms ----

TEST(SyncBloom, MatchesTheReferenceAndHasNoFalseNegatives) {
    // The reference's filter of this one hash, from a message it wrote.
    const ChangeHash h =
        hash_of("46ba3801f5074892f5575912bc16f50a1e24b0dbff87d755e6a55b7c489e73ce");
    EXPECT_EQ(hex(BloomFilter::from_hashes(std::span(&h, 1)).encode()), "010a077289");
    EXPECT_TRUE(BloomFilter().encode().empty());
    EXPECT_FALSE(BloomFilter().contains(h));

    std::mt19937 rng(7);
    std::vector<ChangeHash> in(500), out(2000);
    for (auto* v : {&in, &out}) {
        for (auto& x : *v) {
            for (auto& b : x) b = static_cast<std::uint8_t>(rng());
        }
    }
    auto filter = BloomFilter::decode(BloomFilter::from_hashes(in).encode());
    ASSERT_TRUE(filter) << filter.error().message;
    for (const auto& x : in) EXPECT_TRUE(filter->contains(x));
    const auto positives =
        std::count_if(out.begin(), out.end(), [&](const auto& x) { return filter->contains(x); });
    EXPECT_LT(positives, 60);  // about 1%
}

TEST(SyncBloom, RefusesWhatCannotBeRead) {
    struct Case {
        const char* bytes;
        const char* error;
    };
    for (const Case& c : {
             Case{"01", "bits per entry"},                   // cut off after the entry count
             Case{"0a0a07ffff", "13 bytes of bits needed"},  // bits cut short
             Case{"0100077289", "0 bits per entry"},
             Case{"010a007289", "0 probes"},
             Case{"010a417289", "65 probes"},
             Case{"8080808010", "does not fit 32 bits"},
         }) {
        auto f = BloomFilter::decode(unhex(c.bytes));
        ASSERT_FALSE(f) << c.bytes;
        EXPECT_NE(f.error().message.find(c.error), std::string::npos)
            << c.bytes << ": " << f.error().message;
    }
    // No entries: nothing to look up, whatever the other numbers say.
    auto empty = BloomFilter::decode(unhex("000000"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, BloomFilter());
    EXPECT_FALSE(empty->contains(ChangeHash{}));
}

// Messages the reference wrote: a first message (V1, with flags), an answer (V2, needing the
// first one's head), and an answer carrying a whole (empty) document.
TEST(SyncMessageCodec, ReadsAndRewritesTheReferencesMessages) {
    const char* first =
        "420146ba3801f5074892f5575912bc16f50a1e24b0dbff87d755e6a55b7c489e73ce00010005010a0772890002"
        "0284";
    const char* answer =
        "43000146ba3801f5074892f5575912bc16f50a1e24b0dbff87d755e6a55b7c489e73ce01000000020284";
    const char* with_document = "430000010000010e856f4a83b81a9544000400000000020284";
    for (const char* bytes : {first, answer, with_document}) {
        auto m = decode_sync_message(unhex(bytes));
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(hex(encode_sync_message(*m)), bytes);
    }
    auto m = decode_sync_message(unhex(first));
    EXPECT_EQ(m->version, SyncMessageVersion::V1);
    ASSERT_EQ(m->heads.size(), 1u);
    EXPECT_TRUE(m->need.empty());
    ASSERT_EQ(m->have.size(), 1u);
    EXPECT_EQ(m->have[0].bloom.entries(), 1u);
    EXPECT_TRUE(m->have[0].bloom.contains(m->heads[0]));
    EXPECT_EQ(m->flags, std::optional<std::uint8_t>(kSyncFlagSupportsReset));
    auto d = decode_sync_message(unhex(with_document));
    ASSERT_EQ(d->changes.size(), 1u);
    EXPECT_EQ(hex(d->changes[0]), "856f4a83b81a9544000400000000");

    // A message of a peer that knows only V1 has no flags; older capability bytes say V2 only.
    auto old = decode_sync_message(unhex("4200000000"));
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->flags);
    auto legacy = decode_sync_message(unhex("42000000000102"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->flags, std::optional<std::uint8_t>(0));
}

TEST(SyncMessageCodec, RefusesBadInputWithoutReadingPastIt) {
    SyncLimits small, one_have;
    small.max_bytes = 8;
    one_have.max_haves = 1;
    struct Case {
        const char* bytes;
        const char* error;
        const SyncLimits* limits = nullptr;
    };
    for (const Case& c : {
             Case{"", "empty"},
             Case{"44", "unknown message type 68"},
             Case{"4201", "heads: 1 do not fit in the 0 bytes left"},
             Case{"42ffffffffffffffff7f", "heads"},                  // a count past 64 bits
             Case{"4200ffffffff0f", "need: 4294967295 do not fit"},  // counted before allocating
             Case{"420000020000000000", "have: 2 is more than 1", &one_have},
             Case{"42000001000201", "bloom filter"},  // filter cut short
             Case{"420000000301", "changes: 3 do not fit"},
             Case{"42000000020100", "change: truncated"},
             Case{"420000000005010203", "flags: truncated"},
             Case{"420000000000000000", "more than 8", &small},
         }) {
        auto m = decode_sync_message(unhex(c.bytes), c.limits ? *c.limits : SyncLimits{});
        ASSERT_FALSE(m) << c.bytes;
        EXPECT_NE(m.error().message.find(c.error), std::string::npos)
            << c.bytes << ": " << m.error().message;
    }
}

TEST(SyncStateCodec, KeepsOnlyTheSharedHeads) {
    SyncState s = init_sync_state();
    EXPECT_EQ(hex(encode_sync_state(s)), "4300");
    s.shared_heads = {hash_of("01"), hash_of("02")};
    s.last_sent_heads = s.shared_heads;
    s.sent_hashes.insert(hash_of("03"));
    s.in_flight = true;
    auto back = decode_sync_state(encode_sync_state(s));
    ASSERT_TRUE(back) << back.error().message;
    SyncState expected;
    expected.shared_heads = s.shared_heads;
    expected.their_have = std::vector<SyncHave>{};
    EXPECT_EQ(*back, expected);
    for (const char* bad : {"", "42", "4301",
                            "4302"
                            "00"})
        EXPECT_FALSE(decode_sync_state(unhex(bad))) << bad;
}

// ---- the protocol ----

TEST(Sync, AnEmptyCopyReceivesTheWholeDocumentThenBothFallQuiet) {
    Document full = testing::chat_doc(40);
    Document empty = make_doc({0x02});
    SyncState sf, se;
    const Totals t = sync(full, empty, sf, se);
    EXPECT_EQ(empty.heads(), full.heads());
    EXPECT_EQ(dump(empty), dump(full));
    EXPECT_EQ(hex(empty.actor()), "02");
    EXPECT_EQ(sf.shared_heads, full.heads());
    EXPECT_EQ(se.shared_heads, full.heads());
    EXPECT_TRUE(sf.sent_hashes.empty());
    // Their filter, our answer with their need, the whole document, their acknowledgement.
    EXPECT_EQ(t.messages, 4u);
    EXPECT_FALSE(generate_sync_message(full, sf));
    EXPECT_FALSE(generate_sync_message(empty, se));

    // The received copy edits on as its own actor and sends just that change back.
    add_message(empty, "hello");
    auto m = generate_sync_message(empty, se);
    ASSERT_TRUE(m);
    auto decoded = decode_sync_message(*m);
    ASSERT_EQ(decoded->changes.size(), 1u);
    EXPECT_LT(decoded->changes[0].size(), 300u);
    ASSERT_TRUE(receive_sync_message(full, sf, *m));
    sync(full, empty, sf, se);
    EXPECT_EQ(full.heads(), empty.heads());
}

TEST(Sync, DivergedCopiesConvergeBothWays) {
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "changes rebuilt from a loaded store"
                            : "changes kept since they were made");
        Document a = make_doc({0x0a});
        add_message(a, "base");
        Document b = make_doc({0x0b});
        sync(a, b);
        for (int i = 0; i < 40; ++i) add_message(i % 3 ? a : b, "m" + std::to_string(i));
        if (loaded) {
            a = *Document::load(a.save(), Options{Bytes{0x0a}, {}});
            b = *Document::load(b.save(), Options{Bytes{0x0b}, {}});
        }
        const Totals t = sync(a, b);
        EXPECT_EQ(a.heads(), b.heads());
        EXPECT_EQ(dump(a), dump(b));
        EXPECT_LE(t.rounds, 4);
    }
}

TEST(Sync, ThreeCopiesPassChangesOnThroughTheMiddleOne) {
    Document a = make_doc({0x0a}), b = make_doc({0x0b}), c = make_doc({0x0c});
    SyncState ab, ba, bc, cb;
    add_message(a, "from a");
    sync(a, b, ab, ba);
    sync(b, c, bc, cb);
    add_message(c, "from c");
    add_message(a, "again a");
    sync(b, c, bc, cb);
    sync(a, b, ab, ba);
    sync(b, c, bc, cb);
    EXPECT_EQ(a.heads(), c.heads());
    EXPECT_EQ(dump(a), dump(c));
}

TEST(Sync, ARefusedChangeLeavesTheDocumentAsItWas) {
    Document a = make_doc({0x0a});
    add_message(a, "one");
    Document b = make_doc({0x0b});
    sync(a, b);
    const auto heads = b.heads();
    const std::string before = dump(b);

    // A change of a's that skips a seq: it decodes, and is refused when applied.
    Change bad;
    bad.actor = Bytes{0x0a};
    bad.seq = 5;
    bad.start_op = 100;
    bad.deps = heads;
    ChangeOp op;
    op.key = std::string("x");
    op.value = std::int64_t{1};
    bad.ops.push_back(op);
    SyncMessage m;
    m.heads = {};
    m.changes.push_back(encode_change(bad));
    SyncState s;
    auto ok = receive_sync_message(b, s, encode_sync_message(m));
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().message.find("does not follow"), std::string::npos) << ok.error().message;
    EXPECT_EQ(b.heads(), heads);
    EXPECT_EQ(dump(b), before);

    // Bytes that are no chunk at all: refused, the document as it was.
    m.changes = {Bytes{1, 2, 3}};
    EXPECT_FALSE(receive_sync_message(b, s, encode_sync_message(m)));
    EXPECT_EQ(b.heads(), heads);
    // A message that does not decode changes the state neither.
    SyncState untouched;
    untouched.in_flight = true;
    SyncState s2 = untouched;
    EXPECT_FALSE(receive_sync_message(b, s2, Bytes{0x42, 0x05}));
    EXPECT_EQ(s2, untouched);
}

TEST(Sync, APeerThatSpeaksOfAnUnknownSyncGetsAReset) {
    Document a = make_doc({0x0a});
    add_message(a, "one");
    SyncState s;
    SyncMessage theirs;
    theirs.have.push_back(SyncHave{{hash_of("77")}, {}});
    theirs.flags = kSyncFlagSupportsReset;
    ASSERT_TRUE(receive_sync_message(a, s, encode_sync_message(theirs)));
    auto reply = generate_sync_message(a, s);
    ASSERT_TRUE(reply);
    auto m = decode_sync_message(*reply);
    EXPECT_EQ(m->version, SyncMessageVersion::V1);
    EXPECT_EQ(m->heads, a.heads());
    ASSERT_EQ(m->have.size(), 1u);
    EXPECT_EQ(m->have[0], SyncHave{});
    EXPECT_TRUE(m->changes.empty());
    EXPECT_FALSE(s.have_responded);
}

TEST(Sync, NeedListsAskForEachChangeOnce) {
    Document a = make_doc({0x0a});
    add_message(a, "one");
    const ChangeHash first = a.heads()[0];
    add_message(a, "two");
    const ChangeHash h = a.heads()[0];
    // Enough other changes that one is sent as itself, not in a whole document.
    for (int i = 0; i < 2; ++i) add_message(a, "more");
    SyncState s;
    SyncMessage theirs;
    theirs.heads = {first};
    theirs.need.assign(1000, h);
    theirs.flags = kSyncFlagSupportsReset;
    ASSERT_TRUE(receive_sync_message(a, s, encode_sync_message(theirs)));
    auto m = decode_sync_message(*generate_sync_message(a, s));
    ASSERT_EQ(m->changes.size(), 1u);
    auto chunks = a.change_chunks(std::span(&h, 1));
    EXPECT_EQ(m->changes[0], (*chunks)[0]);
}

// A copy that starts from a store goes on numbering its ops after every op of the store, the
// deletes too (they are not stored as ops): otherwise its next change would reuse a counter and
// the reference could not rebuild its changes from a save.
TEST(Sync, ACopyLoadedFromAStoreNumbersItsOpsPastItsDeletes) {
    Document a = make_doc({0x0a});
    ASSERT_TRUE(a.put(kRoot, "k", std::int64_t{1}));
    a.commit();
    ASSERT_TRUE(a.delete_key(kRoot, "k"));  // op 2, the last
    a.commit();
    Document b = *Document::load(a.save(), Options{Bytes{0x0b}, {}});
    ASSERT_TRUE(b.put(kRoot, "x", std::int64_t{2}));
    b.commit();
    EXPECT_EQ(b.changes().back().start_op, 3u);
    auto again = Document::load(b.save());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->heads(), b.heads());
}

// A whole document received is merged whichever side has more beyond the other: the same
// document as applying the changes one by one, the receiver's actor, its own changes and its
// queued ones kept, its next change numbered on from there.
TEST(Sync, AWholeDocumentMergesWhicheverSideHasMore) {
    Document base = make_doc({0x0b});
    add_message(base, "base");
    Document sender = *Document::load(base.save(), Options{Bytes{0x05}, {}});
    for (int i = 0; i < 3; ++i) add_message(sender, "sent " + std::to_string(i));
    // An orphan: a change of someone else's whose dep never arrived.
    Document stranger = *Document::load(base.save(), Options{Bytes{0x0e}, {}});
    add_message(stranger, "lost");
    add_message(stranger, "orphan");
    const Change orphan = stranger.changes().back();

    for (int own : {1, 8}) {
        SCOPED_TRACE(own == 1 ? "the document brings more" : "the receiver has more");
        Document receiver = *Document::load(base.save(), Options{Bytes{0x0c}, {}});
        for (int i = 0; i < own; ++i) add_message(receiver, "own " + std::to_string(i));
        ASSERT_TRUE(receiver.apply_changes({orphan}));
        Document expected = *Document::load(receiver.save(), Options{Bytes{0x0d}, {}});
        ASSERT_TRUE(expected.apply_changes(sender.changes()));

        ASSERT_TRUE(receiver.apply_chunks(sender.save()));
        EXPECT_EQ(receiver.heads(), expected.heads());
        EXPECT_EQ(dump(receiver), dump(expected));
        EXPECT_EQ(hex(receiver.actor()), "0c");
        EXPECT_EQ(receiver.queued_changes(), 1u);
        EXPECT_EQ(receiver.missing_deps(receiver.heads()), std::vector<ChangeHash>{});
        add_message(receiver, "after");
        const Change next = receiver.changes().back();
        EXPECT_EQ(next.seq, static_cast<std::uint64_t>(own + 1));
        auto reloaded = Document::load(receiver.save());
        ASSERT_TRUE(reloaded) << reloaded.error().message;
        EXPECT_EQ(reloaded->heads(), receiver.heads());
    }
}

// ---- signed changes and checks of received ones ----

// A stand-in signature: a tag and a digest of what was signed, so that a check can tell whether
// a change's extra bytes belong to the rest of its contents.
Bytes test_signature(std::span<const std::uint8_t> contents) {
    std::uint32_t digest = 2166136261u;
    for (std::uint8_t b : contents) digest = (digest ^ b) * 16777619u;
    return Bytes{0xee, static_cast<std::uint8_t>(digest), static_cast<std::uint8_t>(digest >> 8),
                 static_cast<std::uint8_t>(digest >> 16), static_cast<std::uint8_t>(digest >> 24)};
}

bool carries_test_signature(const Change& change) {
    const Bytes contents = encode_change_contents(change);
    const auto body = std::span<const std::uint8_t>(contents).first(contents.size() -
                                                                     change.extra.size());
    return change.extra.size() == 5 && change.extra == test_signature(body);
}

Document signing_doc(Bytes actor) {
    Document d = make_doc(std::move(actor));
    d.set_change_signer(test_signature, Bytes{0x5e});
    return d;
}

TEST(SignedChanges, KeepTheirExtraBytesThroughSaveLoadSyncAndAFirstSync) {
    Document a = signing_doc({0x0a});
    EXPECT_EQ(hex(a.signer_id()), "5e");
    add_message(a, "one");
    add_message(a, "two");
    ASSERT_EQ(a.changes().size(), 2u);
    for (const Change& c : a.changes()) EXPECT_TRUE(carries_test_signature(c));

    // The extra bytes are part of each hash: a reload checks the heads against them.
    auto reloaded = Document::load(a.save());
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_EQ(reloaded->heads(), a.heads());
    EXPECT_EQ(reloaded->changes(), a.changes());
    EXPECT_TRUE(reloaded->signer_id().empty());

    // Through sync (change chunks, then a whole document to an empty copy), the bytes stay.
    Document b = make_doc({0x0b});
    sync(a, b);
    EXPECT_EQ(b.changes(), a.changes());
    Document fresh = signing_doc({0x0c});
    ASSERT_TRUE(fresh.apply_chunks(a.save()));
    // The document that took its place after the first sync still signs, as its own actor.
    EXPECT_EQ(hex(fresh.signer_id()), "5e");
    add_message(fresh, "three");
    EXPECT_EQ(hex(fresh.changes().back().actor), "0c");
    EXPECT_TRUE(carries_test_signature(fresh.changes().back()));
    EXPECT_TRUE(b.apply_chunks(fresh.save_incremental()));
    EXPECT_EQ(b.heads(), fresh.heads());
}

TEST(ReceivedCheck, SeesEachNewChangeOnceAndOneRefusalLeavesTheDocumentAsItWas) {
    Document sender = make_doc({0x05});
    add_message(sender, "shared");
    const Bytes shared = sender.save();
    for (int i = 0; i < 4; ++i) add_message(sender, "new " + std::to_string(i));
    const Bytes whole = sender.save();
    std::vector<Change> changes = sender.changes();
    Bytes chunks;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        const Bytes one = encode_change(changes[i]);
        chunks.insert(chunks.end(), one.begin(), one.end());
    }

    struct Case {
        const char* name;
        int own;            // changes of the receiver's own
        bool whole_document;  // the sender's whole document, else its new change chunks
    };
    for (const Case& c : {Case{"change chunks", 0, false}, Case{"a first sync", 0, true},
                          Case{"a whole document to a copy that has more", 8, true}}) {
        SCOPED_TRACE(c.name);
        Document receiver = *Document::load(shared, Options{Bytes{0x0c}, {}});
        for (int i = 0; i < c.own; ++i) add_message(receiver, "own " + std::to_string(i));
        const auto heads = receiver.heads();
        const std::string before = dump(receiver);
        const Bytes& input = c.whole_document ? whole : chunks;

        std::vector<ChangeHash> seen;
        receiver.set_received_check([&](const ReceivedChange& r) -> Result<void> {
            seen.push_back(r.hash);
            EXPECT_EQ(Bytes(r.contents.begin(), r.contents.end()), encode_change_contents(r.change));
            if (r.change.seq == 4) return welm::unexpected(Error{"refused seq 4"});
            return {};
        });
        auto refused = receiver.apply_chunks(input);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("refused seq 4"), std::string::npos)
            << refused.error().message;
        EXPECT_EQ(receiver.heads(), heads);
        EXPECT_EQ(dump(receiver), before);
        EXPECT_EQ(receiver.queued_changes(), 0u);

        seen.clear();
        receiver.set_received_check([&](const ReceivedChange& r) -> Result<void> {
            seen.push_back(r.hash);
            return {};
        });
        ASSERT_TRUE(receiver.apply_chunks(input));
        // The four new ones, each once, in causal order; not the one already there.
        std::vector<ChangeHash> expected;
        for (std::size_t i = 1; i < changes.size(); ++i)
            expected.push_back(change_hash(changes[i]));
        EXPECT_EQ(seen, expected);
        for (const ChangeHash& h : sender.heads()) EXPECT_TRUE(receiver.has_change(h));
        // Nothing new: nothing to check.
        seen.clear();
        ASSERT_TRUE(receiver.apply_chunks(input));
        EXPECT_TRUE(seen.empty());
    }
}

// ---- the history queries, against a plain walk over every change ----

// Every ancestor of `heads`, heads included.
std::set<ChangeHash> ancestors(const Document& d, const std::vector<ChangeHash>& heads) {
    std::set<ChangeHash> seen;
    std::vector<ChangeHash> stack = heads;
    while (!stack.empty()) {
        const ChangeHash h = stack.back();
        stack.pop_back();
        if (!seen.insert(h).second) continue;
        for (const ChangeHash& dep : d.change_deps(h)) stack.push_back(dep);
    }
    return seen;
}

TEST(SyncHistory, ChangesSinceAndCoverageMatchAWalkOverEveryChange) {
    // Four actors editing apart and merging now and then: long branches, many kept clocks.
    std::mt19937 rng(11);
    std::vector<Document> copies;
    for (std::uint8_t i = 1; i <= 4; ++i) copies.push_back(make_doc({i}));
    for (int step = 0; step < 400; ++step) {
        Document& d = copies[rng() % copies.size()];
        ASSERT_TRUE(d.put(kRoot, "k" + std::to_string(rng() % 5), std::int64_t{step}));
        d.commit();
        if (rng() % 10 == 0) {
            Document& other = copies[rng() % copies.size()];
            ASSERT_TRUE(d.apply_changes(other.changes()));
        }
    }
    Document& all = copies[0];
    for (auto& d : copies) ASSERT_TRUE(all.apply_changes(d.changes()));
    ASSERT_EQ(all.queued_changes(), 0u);
    const std::vector<Change> changes = all.changes();
    std::vector<ChangeHash> order;
    for (const Change& c : changes) order.push_back(change_hash(c));

    for (int trial = 0; trial < 60; ++trial) {
        std::vector<ChangeHash> heads;
        for (int k = 0; k < 1 + trial % 3; ++k) heads.push_back(order[rng() % order.size()]);
        if (trial % 7 == 0) heads.push_back(hash_of("ee"));  // unknown: ignored
        const std::set<ChangeHash> below = ancestors(all, heads);
        std::vector<ChangeHash> expected;
        for (const ChangeHash& h : order) {
            if (!below.contains(h)) expected.push_back(h);
        }
        EXPECT_EQ(all.changes_since(heads), expected) << "trial " << trial;
        std::vector<ChangeHash> covered;
        for (const ChangeHash& h : order) {
            if (below.contains(h)) covered.push_back(h);
        }
        EXPECT_EQ(all.covered_by(order, heads), covered) << "trial " << trial;
    }
    EXPECT_EQ(all.changes_since({}), order);

    // Chunks: kept ones and rebuilt ones are the same bytes.
    Document loaded = *Document::load(all.save());
    auto kept = all.change_chunks(order);
    auto rebuilt = loaded.change_chunks(order);
    ASSERT_TRUE(kept && rebuilt);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ((*kept)[i], encode_change(changes[i])) << i;
        ASSERT_EQ((*rebuilt)[i], (*kept)[i]) << i;
    }
    const ChangeHash unknown = hash_of("ee");
    EXPECT_FALSE(all.change_chunks(std::span(&unknown, 1)));
}

TEST(SyncHistory, MissingDepsFollowQueuedChanges) {
    Document a = make_doc({0x0a});
    std::vector<ChangeHash> hashes;
    for (int i = 0; i < 3; ++i) {
        add_message(a, "m" + std::to_string(i));
        hashes.push_back(a.heads()[0]);
    }
    const std::vector<Change> changes = a.changes();
    Document b = make_doc({0x0b});
    ASSERT_TRUE(b.apply_changes({changes[2]}));  // waits for changes[1], which waits for [0]
    EXPECT_EQ(b.missing_deps(std::vector{hashes[2]}), std::vector{hashes[1]});
    EXPECT_EQ(b.missing_deps({}), std::vector<ChangeHash>{});
    ASSERT_TRUE(b.apply_changes({changes[0]}));
    EXPECT_EQ(b.missing_deps(std::vector{hashes[2]}), std::vector{hashes[1]});
    ASSERT_TRUE(b.apply_changes({changes[1]}));
    EXPECT_TRUE(b.missing_deps(std::vector{hashes[2]}).empty());
    EXPECT_EQ(b.heads(), a.heads());
}

}  // namespace
}  // namespace automerge_doc
