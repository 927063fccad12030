// Signed documents against the reference library under Node (label "oracle";
// tools/automerge-oracle/am-sync.mjs): it loads a document whose changes carry signature records,
// syncs with our copy both ways to the same heads, and passes our signatures on byte for byte to
// a third copy, which verifies them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/document.h"
#include "automerge_doc/sync.h"
#include "automerge_doc/tests/support/oracle_process.h"
#include "replication/signatures.h"

namespace replication {
namespace {

using automerge_doc::Bytes;
using automerge_doc::Document;
using automerge_doc::ObjId;
using automerge_doc::ObjType;
using automerge_doc::SyncState;
using json = nlohmann::json;

std::string hex(std::span<const std::uint8_t> bytes) {
    return key_id(bytes);
}

Bytes unhex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

json sorted_heads(Document& doc) {
    json heads = json::array();
    for (const auto& h : doc.heads()) heads.push_back(hex(h));
    return heads;
}

// Our side and a reference peer talk until neither has anything to say.
void settle(Document& ours, SyncState& state, automerge_doc::testing::OracleProcess& node,
            const std::string& peer) {
    for (int round = 0; round < 30; ++round) {
        bool said = false;
        if (auto m = automerge_doc::generate_sync_message(ours, state)) {
            said = true;
            auto r = node.call({{"cmd", "receive"}, {"peer", peer}, {"msg", hex(*m)}});
            ASSERT_TRUE(r) << r.error().message;
        }
        auto r = node.call({{"cmd", "generate"}, {"peer", peer}});
        ASSERT_TRUE(r) << r.error().message;
        if (!(*r)["msg"].is_null()) {
            said = true;
            auto ok = automerge_doc::receive_sync_message(ours, state,
                                                          unhex((*r)["msg"].get<std::string>()));
            ASSERT_TRUE(ok) << ok.error().message;
        }
        if (!said) return;
    }
    ADD_FAILURE() << "no quiet after 30 rounds";
}

TEST(SignedInterop, TheReferenceLoadsASignedDocumentSyncsBothWaysAndKeepsTheSignatures) {
    automerge_doc::testing::OracleProcess node("am-sync.mjs");
    ASSERT_TRUE(node.ok()) << node.start_error();
    auto signer = peer_endpoint::KeptSigner::generate();
    ASSERT_TRUE(signer) << signer.error().message;

    automerge_doc::Options options;
    options.actor = unhex("0a01");
    Document ours = Document::create(options);
    sign_changes(ours, *signer);
    ASSERT_TRUE(ours.put_object(ObjId::root(), "m", ObjType::Map));
    const ObjId l = *ours.put_object(ObjId::root(), "l", ObjType::List);
    const ObjId t = *ours.put_object(ObjId::root(), "t", ObjType::Text);
    ours.commit();
    ASSERT_TRUE(ours.splice_text(t, 0, 0, "signed"));
    ours.commit();

    // The reference loads the signed document as it is.
    auto loaded = node.call({{"cmd", "new"}, {"peer", "r"}, {"actor", "0b01"}, {"doc", hex(ours.save())}});
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ((*loaded)["heads"], sorted_heads(ours));

    // Both edit apart, then sync both ways.
    ASSERT_TRUE(ours.put(*ours.insert_object(l, 0, ObjType::Map), "v", std::string("ours")));
    ours.commit();
    auto edited = node.call({{"cmd", "edit"},
                             {"peer", "r"},
                             {"actor", "0b01"},
                             {"edits", json::array({{{"put", "k"}, {"value", "theirs"}}})}});
    ASSERT_TRUE(edited) << edited.error().message;
    SyncState state;
    settle(ours, state, node, "r");
    auto view = node.call({{"cmd", "view"}, {"peer", "r"}});
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["heads"], sorted_heads(ours));
    EXPECT_EQ(ours.change_count(), 4u);

    // A copy that hears of our changes only from the reference gets them with their signatures.
    automerge_doc::Options third_options;
    third_options.actor = unhex("0c01");
    Document third = Document::create(third_options);
    const Bytes fresh = automerge_doc::encode_sync_state(automerge_doc::init_sync_state());
    ASSERT_TRUE(node.call({{"cmd", "resume"}, {"peer", "r"}, {"state", hex(fresh)}}));
    SyncState third_state;
    settle(third, third_state, node, "r");
    EXPECT_EQ(third.heads(), ours.heads());
    int signed_changes = 0;
    for (const automerge_doc::Change& change : third.changes()) {
        const Bytes contents = automerge_doc::encode_change_contents(change);
        const ChangeSignature signature = signature_of(contents, change.extra.size());
        EXPECT_NE(signature.state, ChangeSignature::State::Forged);
        if (signature.state == ChangeSignature::State::Signed) {
            EXPECT_EQ(signature.key, signer->public_key());
            EXPECT_EQ(hex(change.actor), "0a01");
            ++signed_changes;
        }
    }
    EXPECT_EQ(signed_changes, 3);  // ours; the reference's own change carries no record
}

}  // namespace
}  // namespace replication
