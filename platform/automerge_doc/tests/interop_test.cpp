// Whole documents between this library and the reference library under Node (label "oracle"):
// files either one writes load in the other with the same view, conflicts and heads, and edits
// go back and forth between the two. automerge-dump prints the view exactly as the reference's
// am-dump.mjs does, so the two outputs compare as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/boolean.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/value_column.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_writer.h"
#include "automerge_doc/document.h"
#include "automerge_doc/tests/support/oracle.h"
#include "automerge_doc/tests/support/sample_docs.h"
#include "automerge_doc/tests/test_support.h"
#include "automerge_doc/tools/typed_view.h"

namespace automerge_doc {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = AUTOMERGE_DOC_FIXTURES;
const ObjId kRoot = ObjId::root();

struct Dumps {
    std::vector<std::string> ours;
    std::vector<std::string> reference;
};

// automerge-dump and am-dump, both with --conflicts, over the same files.
Dumps dump_both(const std::vector<std::string>& files) {
    Dumps d;
    std::vector<std::string> ours{AUTOMERGE_DUMP, "--conflicts"};
    ours.insert(ours.end(), files.begin(), files.end());
    auto out = testing::run_program(ours);
    EXPECT_TRUE(out) << out.error().message;
    if (out) d.ours = testing::lines_of(*out);
    std::vector<std::string> args{"--conflicts"};
    args.insert(args.end(), files.begin(), files.end());
    auto ref = testing::run_oracle("am-dump.mjs", args);
    EXPECT_TRUE(ref) << ref.error().message;
    if (ref) d.reference = testing::lines_of(*ref);
    EXPECT_EQ(d.ours.size(), files.size());
    EXPECT_EQ(d.reference.size(), files.size());
    return d;
}

std::string view(Document& doc) { return tools::typed_view(doc, true); }

ObjId obj(const Document& doc, const ObjId& parent, std::string_view key) {
    auto v = doc.get(parent, key);
    EXPECT_TRUE(v && *v && std::holds_alternative<ObjRef>(**v)) << key;
    return std::get<ObjRef>(**v).id;
}

ObjId obj(const Document& doc, const ObjId& list, std::size_t index) {
    auto v = doc.get(list, index);
    EXPECT_TRUE(v && *v && std::holds_alternative<ObjRef>(**v)) << index;
    return std::get<ObjRef>(**v).id;
}

TEST(Interop, DocumentFixturesAreWhatTheReferenceWrites) {
    testing::TempDir tmp;
    auto out = testing::run_oracle("gen-doc-fixtures.mjs", {tmp.path().string()});
    ASSERT_TRUE(out) << out.error().message;
    const fs::path committed = kFixtures / "documents";
    std::set<std::string> generated, present;
    for (const auto& e : fs::directory_iterator(tmp.path())) generated.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(committed)) present.insert(e.path().filename().string());
    EXPECT_EQ(generated, present);
    for (const auto& name : generated) {
        EXPECT_TRUE(testing::read_file(tmp.path() / name) == testing::read_file(committed / name))
            << name << " differs: regenerate with node tools/automerge-oracle/gen-doc-fixtures.mjs " << committed;
    }
}

// Maps, nested lists of maps, text with inserts and deletes, every scalar kind, concurrent edits
// by two and more actors with their conflicts, counters, saves with appended incremental
// changes, compressed columns, repeated chunks.
TEST(Interop, ReferenceFilesLoadWithTheSameViewAndHeads) {
    std::vector<std::string> files;
    for (const char* dir : {"changes", "documents"}) {
        for (const auto& e : fs::directory_iterator(kFixtures / dir)) {
            const auto ext = e.path().extension();
            if (ext == ".chunks" || ext == ".automerge") files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);
    const Dumps d = dump_both(files);
    ASSERT_EQ(d.ours.size(), files.size());
    ASSERT_EQ(d.reference.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(d.reference[i].find("\"error\""), std::string::npos) << d.reference[i];
        if (fs::path(files[i]).stem().string().starts_with("marks")) {
            // Rich-text marks are refused until a real document needs them.
            EXPECT_NE(d.ours[i].find("marks are not supported"), std::string::npos) << d.ours[i];
            continue;
        }
        EXPECT_EQ(d.ours[i], d.reference[i]);
    }
}

TEST(Interop, OurFilesLoadInTheReferenceWithTheSameViewAndHeads) {
    testing::TempDir tmp;
    std::vector<std::string> files;
    std::vector<std::string> views;
    const auto add = [&](const std::string& name, Document& doc, const Bytes& bytes) {
        files.push_back((tmp.path() / (name + ".automerge")).string());
        testing::write_file(files.back(), bytes);
        views.push_back(view(doc));
    };

    Document empty = Document::create();
    add("empty", empty, empty.save());
    Document kinds = testing::every_kind_doc();
    add("kinds", kinds, kinds.save());
    Document concurrent = testing::concurrent_doc();
    add("concurrent", concurrent, concurrent.save());
    Document chat = testing::chat_doc(300);
    Bytes chat_file = chat.save();
    add("chat", chat, chat_file);
    // A save followed by an incremental save of later edits.
    const ObjId first = obj(chat, obj(chat, obj(chat, kRoot, "messages"), "c_0"), std::size_t{0});
    ASSERT_TRUE(chat.splice_text(obj(chat, first, "text"), 0, 7, "edited"));
    ASSERT_TRUE(chat.put(first, "edited", true));
    const Bytes more = chat.save_incremental();
    chat_file.insert(chat_file.end(), more.begin(), more.end());
    add("chat-incremental", chat, chat_file);

    // Columns long enough to be compressed a piece at a time as the save goes: a long text,
    // many keys, and values overwritten in place.
    Document long_doc = testing::make_doc({7});
    const ObjId long_text = *long_doc.put_object(kRoot, "text", ObjType::Text);
    std::string letters;
    for (int i = 0; i < 100'000; ++i) letters.push_back(static_cast<char>('a' + (i * 7) % 26));
    ASSERT_TRUE(long_doc.splice_text(long_text, 0, 0, letters));
    ASSERT_TRUE(long_doc.splice_text(long_text, 50'000, 20, "in the middle"));
    long_doc.commit();
    const ObjId keys = *long_doc.put_object(kRoot, "keys", ObjType::Map);
    for (int i = 0; i < 8'000; ++i) {
        ASSERT_TRUE(long_doc.put(keys, "key-" + std::to_string(i), static_cast<std::int64_t>(i)));
        if (i % 3 == 0) {
            ASSERT_TRUE(long_doc.put(keys, "key-" + std::to_string(i), "again"));
        }
        if (i % 500 == 499) long_doc.commit();
    }
    long_doc.commit();
    const Bytes long_file = long_doc.save(1);
    add("long", long_doc, long_file);
    auto chunk = codec::read_chunk(long_file);
    ASSERT_TRUE(chunk);
    auto sections = decode_document_sections(chunk->contents());
    ASSERT_TRUE(sections) << sections.error().message;
    std::size_t pieced = 0;
    for (const codec::Column& c : sections->op_columns) {
        if (c.deflated && c.data().size() > codec::OpColumnWriter::kPieceBytes) ++pieced;
    }
    EXPECT_GE(pieced, 2u);

    const Dumps d = dump_both(files);
    ASSERT_EQ(d.reference.size(), files.size());
    ASSERT_EQ(d.ours.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(d.reference[i], views[i]);
        EXPECT_EQ(d.ours[i], views[i]);
    }
    EXPECT_NE(views[2].find("conflict"), std::string::npos) << views[2];
}

// Edits go back and forth: each library loads what the other wrote (full saves and saves with
// appended incremental changes), edits it and writes it again; after every step both see the
// same document.
TEST(Interop, EditsPingPongBetweenTheTwoLibraries) {
    testing::TempDir tmp;
    const auto file = [&](int step) { return tmp.path() / ("step" + std::to_string(step) + ".automerge"); };
    const auto expect_same = [&](int step, const std::string& ours) {
        SCOPED_TRACE("step " + std::to_string(step));
        const Dumps d = dump_both({file(step).string()});
        if (!d.ours.empty() && !d.reference.empty()) {
            EXPECT_EQ(d.reference[0], ours);
            EXPECT_EQ(d.ours[0], ours);
        }
    };
    const auto node_edit = [&](int from, int to, const std::string& edits) {
        const fs::path spec = tmp.path() / ("edits" + std::to_string(to) + ".json");
        testing::write_file(spec, Bytes(edits.begin(), edits.end()));
        auto out = testing::run_oracle("am-edit.mjs", {file(from).string(), file(to).string(), spec.string()});
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_EQ(out->find("error"), std::string::npos) << *out;
    };
    const auto load = [&](int step, std::uint8_t actor) {
        Options options;
        options.actor = Bytes(4, actor);
        auto doc = Document::load(testing::read_file(file(step)), std::move(options));
        EXPECT_TRUE(doc) << doc.error().message;
        return doc ? std::move(*doc) : Document::create();
    };

    // Step 1: a reference file, edited here and saved whole.
    fs::copy_file(kFixtures / "documents" / "compressed.automerge", file(0));
    Document doc = load(0, 1);
    const ObjId messages = obj(doc, kRoot, "messages");
    const ObjId c0 = obj(doc, messages, "c_0");
    ASSERT_TRUE(doc.splice_text(obj(doc, obj(doc, c0, std::size_t{1}), "text"), 0, 7, "MESSAGE"));
    const ObjId added = *doc.insert_object(c0, 0, ObjType::Map);
    ASSERT_TRUE(doc.put(added, "id", std::string("m_cpp")));
    ASSERT_TRUE(doc.splice_text(*doc.put_object(added, "text", ObjType::Text), 0, 0, "from C++ ✓"));
    ASSERT_TRUE(doc.delete_index(obj(doc, messages, "c_1"), 2));
    ASSERT_TRUE(doc.put(kRoot, "topic", std::string("ping")));
    testing::write_file(file(1), doc.save());
    expect_same(1, view(doc));

    // Step 2: the reference edits it and saves it whole.
    node_edit(1, 2, R"({"actor": "5e5e", "time": 90, "edits": [
        {"put": ["topic"], "value": {"str": "pong"}},
        {"splice": ["messages", "c_0", 0, "text"], "pos": 5, "del": 4, "text": "JS 🙂"},
        {"insert": ["messages", "c_1"], "index": 1, "value": {"map": {"id": {"str": "m_js"}, "n": {"int": -5}}}},
        {"delete": ["messages", "c_2", 0]},
        {"put": ["messages", "c_0", 1, "edited"], "value": {"bool": true}}]})");
    Document second = load(2, 2);
    expect_same(2, view(second));

    // Step 3: edited here again; the edit appended as incremental changes.
    const ObjId c1 = obj(second, obj(second, kRoot, "messages"), "c_1");
    ASSERT_TRUE(second.put(obj(second, c1, std::size_t{1}), "n", std::int64_t{6}));
    ASSERT_TRUE(second.splice_text(obj(second, obj(second, c1, std::size_t{0}), "text"), 3, 0, "++"));
    Bytes appended = testing::read_file(file(2));
    const Bytes more = second.save_incremental();
    ASSERT_FALSE(more.empty());
    appended.insert(appended.end(), more.begin(), more.end());
    testing::write_file(file(3), appended);
    expect_same(3, view(second));

    // Step 4: the reference appends its own incremental changes.
    node_edit(3, 4, R"({"actor": "5e5e", "time": 91, "incremental": true, "edits": [
        {"splice": ["messages", "c_1", 0, "text"], "pos": 0, "del": 1, "text": "M"},
        {"delete": ["topic"]}]})");
    Document fourth = load(4, 3);
    expect_same(4, view(fourth));

    // Step 5: saved whole here.
    ASSERT_TRUE(fourth.put(kRoot, "done", true));
    testing::write_file(file(5), fourth.save());
    expect_same(5, view(fourth));
}

// Whether a document chunk stores any column compressed.
bool has_compressed_columns(const Bytes& file) {
    auto chunk = codec::read_chunk(file);
    if (!chunk || chunk->type != 0) return false;
    codec::Reader r(chunk->stored);
    const auto actors = *r.uleb();
    for (std::uint64_t i = 0; i < actors; ++i) (void)r.length_prefixed();
    (void)r.bytes(32 * *r.uleb());
    for (int section = 0; section < 2; ++section) {
        auto meta = codec::read_column_metadata(r);
        if (!meta) return false;
        for (const auto& m : *meta) {
            if (m.spec & codec::kDeflateBit) return true;
        }
    }
    return false;
}

// Every file the reference wrote, and every file written here, saved again by both libraries:
// the same actors, heads, change rows, ops in the same order with the same successors, and the
// same bytes wherever no column is compressed (compressed bytes may differ).
TEST(Interop, SavesMatchTheReferencesSaves) {
    testing::TempDir tmp;
    std::vector<fs::path> inputs;
    for (const char* dir : {"changes", "documents"}) {
        for (const auto& e : fs::directory_iterator(kFixtures / dir)) {
            const auto ext = e.path().extension();
            if ((ext == ".chunks" || ext == ".automerge") && !e.path().stem().string().starts_with("marks")) inputs.push_back(e.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    const auto ours_of = [&](const std::string& name, Document& doc) {
        inputs.push_back(tmp.path() / (name + ".automerge"));
        testing::write_file(inputs.back(), doc.save());
    };
    Document kinds = testing::every_kind_doc();
    ours_of("kinds", kinds);
    Document concurrent = testing::concurrent_doc();
    ours_of("concurrent", concurrent);
    Document chat = testing::chat_doc(200);
    ours_of("chat", chat);
    Document large = testing::chat_doc(3000);  // written in parts by several threads
    ours_of("large", large);

    std::vector<std::string> args;
    std::vector<fs::path> resaved;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        resaved.push_back(tmp.path() / ("resaved-" + std::to_string(i)));
        args.push_back(inputs[i].string());
        args.push_back(resaved.back().string());
    }
    auto out = testing::run_oracle("am-resave.mjs", args);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(testing::lines_of(*out).size(), inputs.size()) << *out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].string());
        auto doc = Document::load(testing::read_file(inputs[i]));
        ASSERT_TRUE(doc) << doc.error().message;
        const Bytes ours = doc->save();
        const Bytes theirs = testing::read_file(resaved[i]);
        auto a = decode_document(ours);
        auto b = decode_document(theirs);
        ASSERT_TRUE(a) << a.error().message;
        ASSERT_TRUE(b) << b.error().message;
        EXPECT_EQ(a->actors, b->actors);
        EXPECT_EQ(a->heads, b->heads);
        EXPECT_EQ(a->heads_index, b->heads_index);
        EXPECT_TRUE(a->changes == b->changes);
        ASSERT_EQ(a->ops.size(), b->ops.size());
        for (std::size_t k = 0; k < a->ops.size(); ++k) {
            ASSERT_TRUE(a->ops[k] == b->ops[k]) << "op " << k;
        }
        if (!has_compressed_columns(theirs)) {
            EXPECT_TRUE(ours == theirs);
        }
    }
}

// The body of a document chunk with one byte of its first stored head changed, rewrapped with a
// valid checksum.
Bytes with_wrong_head(const Bytes& file) {
    auto chunk = codec::read_chunk(file);
    EXPECT_TRUE(chunk && chunk->type == 0);
    Bytes body(chunk->stored.begin(), chunk->stored.end());
    codec::Reader r(body);
    const auto actors = *r.uleb();
    for (std::uint64_t i = 0; i < actors; ++i) (void)r.length_prefixed();
    EXPECT_GE(*r.uleb(), 1u);
    body[r.position()] ^= 0x01;
    return codec::write_chunk(0, body);
}

TEST(Interop, MismatchingHeadsAreRefusedByBoth) {
    testing::TempDir tmp;
    const fs::path bad = tmp.path() / "bad-heads.automerge";
    testing::write_file(bad, with_wrong_head(testing::read_file(kFixtures / "documents" / "conflicts.automerge")));
    const Dumps d = dump_both({bad.string()});
    ASSERT_EQ(d.ours.size(), 1u);
    ASSERT_EQ(d.reference.size(), 1u);
    EXPECT_NE(d.ours[0].find("mismatching heads"), std::string::npos) << d.ours[0];
    EXPECT_NE(d.reference[0].find("mismatching heads"), std::string::npos) << d.reference[0];
}

}  // namespace
}  // namespace automerge_doc
