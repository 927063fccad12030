// The sync protocol against the reference library's own state machine under Node (label
// "oracle"; tools/automerge-oracle/am-sync.mjs): copies edited apart by several actors converge
// to the same heads and the same view whichever side starts, over a wire that loses, repeats and
// reorders messages; every message and persisted state of either side reads back byte for byte
// in the other; with the same document and the same input both sides say the same bytes.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "automerge_doc/document.h"
#include "automerge_doc/fuzz/sync_fuzz_doc.h"
#include "automerge_doc/sync.h"
#include "automerge_doc/tests/support/oracle.h"
#include "automerge_doc/tests/support/oracle_process.h"
#include "automerge_doc/tests/test_support.h"
#include "automerge_doc/tools/typed_view.h"

namespace automerge_doc {
namespace {

using json = nlohmann::json;
using testing::hex;

const ObjId kRoot = ObjId::root();
constexpr std::uint64_t kScale = 1'000'000;
constexpr std::int64_t kTime = 1'700'000'000;

Bytes unhex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Options options_for(const std::string& actor) {
    Options o;
    o.actor = unhex(actor);
    o.clock_seconds = [] { return kTime; };
    return o;
}

ObjId obj(const Document& d, std::string_view key) {
    return std::get<ObjRef>(**d.get(kRoot, key)).id;
}

// The edits of am-sync.mjs, applied to one of our documents.
void apply_edits(Document& d, const json& edits) {
    const ObjId m = obj(d, "m"), l = obj(d, "l"), t = obj(d, "t");
    for (const json& e : edits) {
        if (e.contains("put")) {
            ASSERT_TRUE(d.put(m, e["put"].get<std::string>(), e["value"].get<std::string>()));
        } else if (e.contains("mdel")) {
            ASSERT_TRUE(d.delete_key(m, e["mdel"].get<std::string>()));
        } else if (e.contains("ins")) {
            const std::size_t at = e["ins"].get<std::uint64_t>() * (d.length(l) + 1) / kScale;
            const ObjId item = *d.insert_object(l, at, ObjType::Map);
            ASSERT_TRUE(d.put(item, "v", e["value"].get<std::string>()));
        } else if (e.contains("del")) {
            if (d.length(l) > 0) {
                ASSERT_TRUE(
                    d.delete_index(l, e["del"].get<std::uint64_t>() * d.length(l) / kScale));
            }
        } else {
            const std::size_t n = d.length(t);
            const std::size_t pos = e["splice"].get<std::uint64_t>() * (n + 1) / kScale;
            ASSERT_TRUE(d.splice_text(t, pos,
                                      std::min<std::size_t>(e["cut"].get<std::size_t>(), n - pos),
                                      e["text"].get<std::string>()));
        }
    }
}

json random_edits(std::mt19937& rng) {
    const auto word = [&] {
        std::string s;
        for (unsigned i = 0, n = 1 + rng() % 6; i < n; ++i)
            s += static_cast<char>('a' + rng() % 26);
        return s;
    };
    json edits = json::array();
    for (unsigned i = 0, n = 1 + rng() % 4; i < n; ++i) {
        const std::uint64_t at = rng() % kScale;
        switch (rng() % 6) {
            case 0:
                edits.push_back({{"put", "k" + std::to_string(rng() % 6)}, {"value", word()}});
                break;
            case 1:
                edits.push_back({{"mdel", "k" + std::to_string(rng() % 6)}});
                break;
            case 2:
                edits.push_back({{"ins", at}, {"value", word()}});
                break;
            case 3:
                edits.push_back({{"del", at}});
                break;
            default:
                edits.push_back({{"splice", at}, {"cut", rng() % 4}, {"text", word()}});
                break;
        }
    }
    return edits;
}

// The document both sides start from: a map, a list of maps and a text.
Bytes base_document() {
    Document d = Document::create(options_for("b0b0"));
    (void)d.put_object(kRoot, "m", ObjType::Map);
    const ObjId l = *d.put_object(kRoot, "l", ObjType::List);
    (void)d.put(*d.insert_object(l, 0, ObjType::Map), "v", std::string("first"));
    (void)d.splice_text(*d.put_object(kRoot, "t", ObjType::Text), 0, 0, "hello world");
    d.commit();
    return d.save();
}

// One side of a conversation.
class Side {
  public:
    virtual ~Side() = default;
    virtual std::optional<Bytes> generate() = 0;
    virtual Result<void> receive(const Bytes& message) = 0;
    virtual void edit(const std::string& actor, const json& edits) = 0;
    virtual Bytes state() = 0;
    virtual void resume(const Bytes& state) = 0;
    virtual json view() = 0;
    virtual std::string name() const = 0;
};

class Ours : public Side {
  public:
    Ours(const std::string& actor, const Bytes& doc)
        : actor_(actor), doc_(std::move(*Document::load(doc, options_for(actor)))) {}

    std::optional<Bytes> generate() override { return generate_sync_message(doc_, state_); }
    Result<void> receive(const Bytes& m) override { return receive_sync_message(doc_, state_, m); }
    void edit(const std::string& actor, const json& edits) override {
        if (actor == actor_) {
            apply_edits(doc_, edits);
            doc_.commit();
            return;
        }
        // Another actor of ours: a copy that edits and is merged back.
        Document other = *Document::load(doc_.save(), options_for(actor));
        apply_edits(other, edits);
        other.commit();
        ASSERT_TRUE(doc_.apply_changes(other.changes()));
    }
    Bytes state() override { return encode_sync_state(state_); }
    void resume(const Bytes& s) override { state_ = *decode_sync_state(s); }
    json view() override { return json::parse(tools::typed_view(doc_, true)); }
    std::string name() const override { return "ours"; }

    Document& doc() { return doc_; }

  private:
    std::string actor_;
    Document doc_;
    SyncState state_;
};

class Theirs : public Side {
  public:
    Theirs(testing::OracleProcess& node, std::string peer, const std::string& actor,
           const Bytes& doc)
        : node_(node), peer_(std::move(peer)) {
        auto ok =
            node_.call({{"cmd", "new"}, {"peer", peer_}, {"actor", actor}, {"doc", hex(doc)}});
        EXPECT_TRUE(ok) << ok.error().message;
    }

    std::optional<Bytes> generate() override {
        auto r = call({{"cmd", "generate"}});
        if (!r || (*r)["msg"].is_null()) return std::nullopt;
        return unhex((*r)["msg"].get<std::string>());
    }
    Result<void> receive(const Bytes& m) override {
        auto r = call({{"cmd", "receive"}, {"msg", hex(m)}});
        if (!r) return welm::unexpected(r.error());
        return {};
    }
    void edit(const std::string& actor, const json& edits) override {
        auto r = call({{"cmd", "edit"}, {"actor", actor}, {"time", kTime}, {"edits", edits}});
        ASSERT_TRUE(r) << r.error().message;
    }
    Bytes state() override {
        return unhex((*call({{"cmd", "state"}}))["state"].get<std::string>());
    }
    void resume(const Bytes& s) override {
        ASSERT_TRUE(call({{"cmd", "resume"}, {"state", hex(s)}}));
    }
    json view() override { return *call({{"cmd", "view"}}); }
    std::string name() const override { return "reference"; }

  private:
    Result<json> call(json command) {
        command["peer"] = peer_;
        return node_.call(command);
    }
    testing::OracleProcess& node_;
    std::string peer_;
};

// Every message and state that crosses over must read back in the other library unchanged.
class Checks {
  public:
    explicit Checks(testing::OracleProcess& node) : node_(node) {}

    void message(const Side& from, const Bytes& m) {
        ++messages;
        // Byte 8 of a chunk is its type; 0: a document.
        if (auto d = decode_sync_message(m); d && !d->changes.empty() && d->changes[0].size() > 8) {
            ++(d->changes[0][8] == 0 ? (from.name() == "ours" ? whole_ours : whole_theirs)
                                     : with_changes);
        }
        if (from.name() == "ours") {
            auto r = node_.call({{"cmd", "reencode"}, {"msg", hex(m)}});
            ASSERT_TRUE(r) << r.error().message << " for our message " << hex(m);
            EXPECT_EQ((*r)["msg"].get<std::string>(), hex(m));
        } else {
            auto decoded = decode_sync_message(m);
            ASSERT_TRUE(decoded) << decoded.error().message << " for the reference's message "
                                 << hex(m);
            EXPECT_EQ(hex(encode_sync_message(*decoded)), hex(m));
        }
    }
    void state(const Side& from, const Bytes& s) {
        if (from.name() == "ours") {
            auto r = node_.call({{"cmd", "reencodeState"}, {"state", hex(s)}});
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ((*r)["state"].get<std::string>(), hex(s));
        } else {
            auto decoded = decode_sync_state(s);
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(hex(encode_sync_state(*decoded)), hex(s));
        }
    }
    int messages = 0;
    int whole_ours = 0, whole_theirs = 0, with_changes = 0;  // messages with these payloads

  private:
    testing::OracleProcess& node_;
};

// Sends until neither side has anything to say, `first` speaking first; false when that takes
// more than `rounds` rounds.
bool settle(Side& first, Side& second, Checks& checks, int rounds = 30) {
    for (int i = 0; i < rounds; ++i) {
        bool said = false;
        for (auto [from, to] : {std::pair{&first, &second}, std::pair{&second, &first}}) {
            auto m = from->generate();
            if (!m) continue;
            said = true;
            checks.message(*from, *m);
            auto ok = to->receive(*m);
            EXPECT_TRUE(ok) << to->name() << ": " << ok.error().message;
        }
        if (!said) return true;
    }
    return false;
}

struct Scenario {
    unsigned seed;
    bool ours_first;
};

class SyncInterop : public ::testing::TestWithParam<Scenario> {};

TEST_P(SyncInterop, DivergedCopiesConvergeOverALossyWire) {
    const Scenario sc = GetParam();
    testing::OracleProcess node("am-sync.mjs");
    ASSERT_TRUE(node.ok()) << node.start_error();
    std::mt19937 rng(sc.seed);
    const Bytes base = base_document();
    Ours ours("0a01", base);
    Theirs theirs(node, "r", "0b01", base);
    const std::vector<std::string> our_actors{"0a01", "0a02", "0a03"},
        their_actors{"0b01", "0b02", "0b03"};
    Checks checks(node);

    // Apart: several actors on each side.
    for (int i = 0; i < 12; ++i) {
        ours.edit(our_actors[rng() % 3], random_edits(rng));
        theirs.edit(their_actors[rng() % 3], random_edits(rng));
    }
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Together, over a wire that loses a message in ten, repeats one in ten and delivers one in
    // four out of order, while both sides go on editing now and then.
    std::deque<Bytes> to_ours, to_theirs;
    Side* first = sc.ours_first ? static_cast<Side*>(&ours) : &theirs;
    Side* second = sc.ours_first ? static_cast<Side*>(&theirs) : &ours;
    int lost = 0, repeated = 0, reordered = 0;
    for (int step = 0; step < 120; ++step) {
        const unsigned r = rng() % 100;
        if (r < 8) {
            if (rng() % 2) {
                ours.edit(our_actors[rng() % 3], random_edits(rng));
            } else {
                theirs.edit(their_actors[rng() % 3], random_edits(rng));
            }
        } else if (r < 50) {
            Side& from = step == 0 || rng() % 2 ? *first : *second;
            auto m = from.generate();
            if (!m) continue;
            checks.message(from, *m);
            auto& inbox = &from == &ours ? to_theirs : to_ours;
            const unsigned fate = rng() % 10;
            if (fate == 0) {
                ++lost;
                continue;
            }
            inbox.push_back(*m);
            if (fate == 1) {
                ++repeated;
                inbox.push_back(*m);
            }
        } else {
            const bool to_us = to_theirs.empty() || (!to_ours.empty() && rng() % 2);
            auto& inbox = to_us ? to_ours : to_theirs;
            if (inbox.empty()) continue;
            std::size_t pick = 0;
            if (inbox.size() > 1 && rng() % 4 == 0) {
                pick = 1 + rng() % (inbox.size() - 1);
                ++reordered;
            }
            const Bytes m = inbox[pick];
            inbox.erase(inbox.begin() + static_cast<std::ptrdiff_t>(pick));
            Side& to = to_us ? static_cast<Side&>(ours) : theirs;
            auto ok = to.receive(m);
            ASSERT_TRUE(ok) << to.name() << ": " << ok.error().message;
        }
    }
    ASSERT_FALSE(::testing::Test::HasFailure());

    // A reconnection: what was on the wire is gone, both resume from their persisted states
    // (each read back by the other library first), then talk over a reliable wire.
    for (Side* s : {first, second}) {
        const Bytes state = s->state();
        checks.state(*s, state);
        s->resume(state);
    }
    ASSERT_TRUE(settle(*first, *second, checks)) << "no quiet after 30 rounds";
    const json a = ours.view(), b = theirs.view();
    EXPECT_EQ(a["heads"], b["heads"]);
    EXPECT_EQ(a, b);
    EXPECT_GT(a["heads"].size(), 0u);
    RecordProperty("messages", checks.messages);
    // Both kinds of payload went both ways: whole documents (each side lacks more than a third of
    // the other's changes at first) and change chunks.
    EXPECT_GT(checks.whole_ours, 0);
    EXPECT_GT(checks.whole_theirs, 0);
    EXPECT_GT(checks.with_changes, 0);
    RecordProperty("lost", lost);
    RecordProperty("repeated", repeated);
    RecordProperty("reordered", reordered);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncInterop,
                         ::testing::Values(Scenario{1, true}, Scenario{2, false}, Scenario{3, true},
                                           Scenario{4, false}, Scenario{5, true},
                                           Scenario{6, false}, Scenario{7, true},
                                           Scenario{8, false}),
                         [](const auto& scenario) {
                             return std::string(scenario.param.ours_first ? "Ours" : "Theirs") +
                                    "First" + std::to_string(scenario.param.seed);
                         });

// Our copy and a reference copy of the same document, fed the same messages by a third (a
// reference peer with its own edits), answer with the same bytes at every step.
TEST(SyncInteropLockstep, SameDocumentSameInputSameAnswers) {
    testing::OracleProcess node("am-sync.mjs");
    ASSERT_TRUE(node.ok()) << node.start_error();
    std::mt19937 rng(99);

    // X: twelve changes by two actors after the base; Y: X without its last three.
    Bytes x_bytes, y_bytes;
    {
        Document x = *Document::load(base_document(), options_for("0c01"));
        for (int i = 0; i < 12; ++i) {
            if (i == 9) y_bytes = x.save();
            Document other = *Document::load(x.save(), options_for(i % 2 ? "0c02" : "0c01"));
            apply_edits(other, random_edits(rng));
            other.commit();
            ASSERT_TRUE(x.apply_changes(other.changes()));
        }
        x_bytes = x.save();
    }
    Ours ours("0a01", x_bytes);
    Theirs twin(node, "twin", "0a01", x_bytes);
    Theirs peer(node, "peer", "0b01", y_bytes);
    peer.edit("0b01", random_edits(rng));
    peer.edit("0b01", random_edits(rng));

    int compared = 0, with_changes = 0;
    for (int round = 0; round < 20; ++round) {
        // Ours and the twin speak first, so their opening messages are compared too.
        auto a = ours.generate();
        auto b = twin.generate();
        ASSERT_EQ(a.has_value(), b.has_value()) << "round " << round;
        if (a) {
            EXPECT_EQ(hex(*a), hex(*b)) << "round " << round;
            ++compared;
            with_changes += !decode_sync_message(*a)->changes.empty();
            ASSERT_TRUE(peer.receive(*b));
        }
        auto m = peer.generate();
        if (m) {
            ASSERT_TRUE(ours.receive(*m));
            ASSERT_TRUE(twin.receive(*m));
        }
        if (!a && !m) break;
    }
    EXPECT_GE(compared, 2);
    EXPECT_GE(with_changes, 1);
    EXPECT_EQ(ours.view(), twin.view());
    EXPECT_EQ(ours.view(), peer.view());
    EXPECT_EQ(hex(ours.state()), hex(twin.state()));
}

// Writes the sync fuzzer's seed corpus: the messages of conversations between our copy of its
// document and reference peers, each after the fuzzer's byte that picks the receiving state.
// Run by hand when the protocol or the fuzzer's document changes:
//   automerge_doc_sync_interop_test --gtest_also_run_disabled_tests
//   --gtest_filter='*WriteSyncFuzzCorpus'
TEST(SyncInterop, DISABLED_WriteSyncFuzzCorpus) {
    testing::OracleProcess node("am-sync.mjs");
    ASSERT_TRUE(node.ok()) << node.start_error();
    const std::filesystem::path dir = AUTOMERGE_DOC_SYNC_CORPUS;
    const Bytes doc = fuzz::sync_fuzz_document();
    Checks checks(node);
    std::mt19937 rng(5);
    int conversation = 0;
    for (const char* other : {"empty", "same", "diverged"}) {
        ++conversation;
        Ours ours("f003", doc);
        Theirs theirs(node, other, "f004", std::string(other) == "empty" ? Bytes{} : doc);
        if (std::string(other) == "diverged") {
            theirs.edit("f004", random_edits(rng));
            ours.edit("f003", random_edits(rng));
        }
        bool ours_spoke = false;
        int n = 0;
        const auto write = [&](const char* who, std::uint8_t mode, const Bytes& m) {
            Bytes seed{mode};
            seed.insert(seed.end(), m.begin(), m.end());
            testing::write_file(dir / (std::string(who) + "-" + other + "-" + std::to_string(n++)),
                                seed);
        };
        for (int round = 0; round < 10; ++round) {
            auto a = ours.generate();
            if (a) {
                write("ours", 2, *a);
                ours_spoke = true;
                ASSERT_TRUE(theirs.receive(*a));
            }
            auto b = theirs.generate();
            if (b) {
                write("reference", ours_spoke ? 1 : 0, *b);
                ASSERT_TRUE(ours.receive(*b));
            }
            if (!a && !b) break;
        }
    }

    // Messages that carry changes of every kind, so that the fuzzer starts inside the change
    // decoder: the reference's (counters and their increments, every scalar type, nested objects,
    // a long text, two actors; and marks, which we refuse) and ours (every scalar type, nested
    // objects, a long text, many small changes). Each side's peer holds the fuzzer's document.
    const auto converse = [&](const char* name, Ours& ours, Theirs& theirs, bool refused = false) {
        int n = 0;
        bool ours_spoke = false;
        const auto write = [&](const char* who, std::uint8_t mode, const Bytes& m) {
            Bytes seed{mode};
            seed.insert(seed.end(), m.begin(), m.end());
            testing::write_file(dir / (std::string(who) + "-" + name + "-" + std::to_string(n++)),
                                seed);
        };
        for (int round = 0; round < 10; ++round) {
            auto a = ours.generate();
            if (a) {
                write("ours", 2, *a);
                ours_spoke = true;
                ASSERT_TRUE(theirs.receive(*a));
            }
            auto b = theirs.generate();
            if (b) {
                write("reference", ours_spoke ? 1 : 0, *b);
                auto received = ours.receive(*b);
                if (refused) {
                    ASSERT_FALSE(received);
                    return;
                }
                ASSERT_TRUE(received) << received.error().message;
            }
            if (!a && !b) break;
        }
    };
    {
        std::string long_text;
        for (int i = 0; long_text.size() < 3000; ++i)
            long_text += "line " + std::to_string(i * 7919 % 1000) + " é☃𝄞\n";
        const json typed = json::array({
            {{"typed", "i"}, {"value", {{"int", -5}}}},
            {{"typed", "u"}, {"value", {{"uint", 4294967296}}}},
            {{"typed", "f"}, {"value", {{"f64", 3.25}}}},
            {{"typed", "b"}, {"value", {{"bool", true}}}},
            {{"typed", "n"}, {"value", {{"null", nullptr}}}},
            {{"typed", "ts"}, {"value", {{"timestamp", 1700000000000}}}},
            {{"typed", "by"}, {"value", {{"bytes", "00ff10"}}}},
            {{"typed", "c"}, {"value", {{"counter", 10}}}},
            {{"typed", "nest"},
             {"value",
              {{"map",
                {{"a",
                  {{"list", json::array({{{"int", 1}},
                                         {{"str", "x"}},
                                         {{"map", {{"deep", {{"text", "deep text"}}}}}}})}}}}}}}},
            {{"splice", 500000}, {"cut", 0}, {"text", long_text}},
        });
        const json counted = json::array({
            {{"inc", "c"}, {"by", 5}},
            {{"inc", "c"}, {"by", -2}},
            {{"mdel", "b"}},
            {{"del", 0}},
            {{"splice", 0}, {"cut", 3}, {"text", "é☃𝄞"}},
        });
        const json overwritten = json::array({
            {{"typed", "c"}, {"value", {{"str", "no longer a counter"}}}},
            {{"ins", 999999}, {"value", "appended"}},
        });
        Ours ours("f003", doc);
        Theirs theirs(node, "counters", "f004", doc);
        theirs.edit("f004", typed);
        theirs.edit("f004", counted);
        theirs.edit("f005", overwritten);
        for (int i = 0; i < 6; ++i) theirs.edit(i % 2 ? "f004" : "f005", random_edits(rng));
        converse("counters", ours, theirs);

        // The document with those changes, whole, from the reference to a copy that has nothing.
        Ours empty("f007", Document::create(options_for("f007")).save());
        Theirs whole(node, "whole", "f004", ours.doc().save());
        converse("whole", empty, whole);
    }
    {
        Ours ours("f003", doc);
        Theirs theirs(node, "marks", "f004", doc);
        theirs.edit(
            "f004",
            json::array({{{"mark", 100000}, {"len", 4}, {"name", "bold"}, {"value", "true"}},
                         {{"mark", 0}, {"len", 2}, {"name", "bold"}, {"value", nullptr}}}));
        converse("marks", ours, theirs, true);
    }
    {
        Ours ours("f006", doc);
        Document& d = ours.doc();
        const ObjId m = obj(d, "m"), l = obj(d, "l"), t = obj(d, "t");
        const Scalar scalars[] = {Null{},
                                  true,
                                  std::int64_t{-1} << 40,
                                  Uint{~std::uint64_t{0}},
                                  -0.5,
                                  std::string("plain"),
                                  ByteString{{0, 1, 255}},
                                  Counter{7},
                                  Timestamp{-1}};
        int i = 0;
        for (const Scalar& s : scalars) ASSERT_TRUE(d.put(m, "s" + std::to_string(i++), s));
        const ObjId nest = *d.put_object(m, "nest", ObjType::Map);
        const ObjId list = *d.put_object(nest, "list", ObjType::List);
        ASSERT_TRUE(d.splice_text(*d.insert_object(list, 0, ObjType::Text), 0, 0, "inner"));
        ASSERT_TRUE(d.put(*d.insert_object(list, 1, ObjType::Map), "z", std::int64_t{3}));
        d.commit();
        std::string long_text;
        for (int k = 0; long_text.size() < 3000; ++k) long_text += "word" + std::to_string(k) + " ";
        ASSERT_TRUE(d.splice_text(t, 2, 1, long_text));
        d.commit();
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(d.put(m, "k" + std::to_string(k % 3), std::int64_t{k}));
            if (k % 3 == 0) {
                ASSERT_TRUE(d.delete_index(l, 0));
            }
            d.commit();
        }
        Theirs theirs(node, "scalars", "f004", doc);
        converse("scalars", ours, theirs);
    }

    Bytes state{0};
    const Bytes s = Ours("f003", doc).state();
    state.insert(state.end(), s.begin(), s.end());
    testing::write_file(dir / "state", state);
}

}  // namespace
}  // namespace automerge_doc
