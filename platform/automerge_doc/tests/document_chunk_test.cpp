// Document chunks, read side: every column decoded, the changes rebuilt with the reference's
// hashes for every fixture document, and malformed documents refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/tests/support/change_view.h"
#include "automerge_doc/tests/support/sample_docs.h"

namespace automerge_doc {
namespace {

using codec::write_uleb;
using testing::from_hex;
using testing::to_hex;

// Hex of the single head of worked example 1. It serves as the expected head, the expected hash of
// the rebuilt change and the default head of DocContents.
const char* const kExample1Hash = "f933b8235f7d0df1afe26afea24743d2c5dcc0c160108afa15de75be91578cbf";

// Reads the whole file. A missing file gives empty bytes rather than an error, so a bad path shows
// up as a decode failure or a byte mismatch further on.
Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// AUTOMERGE_DOC_FIXTURES must be a string literal from the build; adjacent literals join to name
// the folder where each .automerge document sits beside its .chunks file.
const std::filesystem::path kFixtures = AUTOMERGE_DOC_FIXTURES "/changes";

TEST(DocumentChunk, EmptyDocumentHasNoHistory) {
    // Both decoding and rebuilding must succeed on this chunk, with every list empty.
    const Bytes empty = from_hex("856f4a83b81a9544000400000000");
    auto doc = decode_document(empty);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_TRUE(doc->actors.empty());
    EXPECT_TRUE(doc->changes.empty());
    EXPECT_TRUE(doc->ops.empty());
    // heads_index is optional: unset means the section is absent, which is not the same as present
    // but empty.
    EXPECT_FALSE(doc->heads_index);
    auto history = rebuild_document(empty);
    ASSERT_TRUE(history) << history.error().message;
    EXPECT_TRUE(history->changes.empty());
}

// Worked example 3: the document the reference saves for worked example 1.
TEST(DocumentChunk, WorkedExample3) {
    const Bytes bytes = read_file(kFixtures / "example1.automerge");
    // Checks a fixed prefix first, so a wrong or missing fixture fails here before any decoding.
    EXPECT_EQ(to_hex(std::span(bytes).first(10)), "856f4a83e2da21b70060");
    auto doc = decode_document(bytes);
    ASSERT_TRUE(doc) << doc.error().message;
    const Bytes actor{0x01, 0x23};
    EXPECT_EQ(doc->actors, std::vector<Bytes>{actor});
    ASSERT_EQ(doc->heads.size(), 1u);
    EXPECT_EQ(to_hex(doc->heads[0]), kExample1Hash);
    // Exactly one change, by the only actor, with no message.
    EXPECT_EQ(doc->changes, (std::vector<DocumentChange>{{actor, 1, 1, 7, std::nullopt, {}, {}}}));
    // The only op: counter 1 by that actor, on the root object, key "a", a Set of integer 1.
    const DocumentOp op{OpId{1, actor}, ObjId{}, std::string("a"), false, Action::Set, std::int64_t{1}, {}, false, {}};
    EXPECT_EQ(doc->ops, std::vector<DocumentOp>{op});
    // The heads index maps the single head to change row 0.
    EXPECT_EQ(doc->heads_index, std::vector<std::uint64_t>{0});

    auto history = rebuild_document(bytes);
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->hashes.size(), 1u);
    EXPECT_EQ(to_hex(history->hashes[0]), kExample1Hash);
    // The rebuilt change, encoded again, must equal the reference's change chunk byte for byte.
    EXPECT_EQ(encode_change(history->changes[0]), read_file(kFixtures / "example1.chunks"));
}

// Every fixture document rebuilds into exactly the change chunks the reference wrote.
TEST(DocumentChunk, EveryReferenceDocumentRebuildsItsChangesByteForByte) {
    // Counts the documents found, so that an empty or missing folder cannot pass by looping zero
    // times.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
        if (entry.path().extension() != ".automerge") continue;
        ++files;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const Bytes file = read_file(entry.path());
        auto doc = decode_document(file);
        ASSERT_TRUE(doc) << doc.error().message;
        auto history = rebuild_document(file);
        ASSERT_TRUE(history) << history.error().message;

        std::set<std::string> expected, rebuilt;
        // The paired .chunks file may hold several chunks back to back.
        const Bytes chunks = read_file(std::filesystem::path(entry.path()).replace_extension(".chunks"));
        std::span<const std::uint8_t> rest(chunks);
        while (!rest.empty()) {
            auto c = codec::read_chunk(rest);
            ASSERT_TRUE(c) << c.error().message;
            // Each reference chunk is written again as type 1 with the same contents, so both
            // sides share one framing; the sets make the comparison ignore order.
            expected.insert(to_hex(codec::write_chunk(1, c->contents())));
            // c->size is the number of bytes the chunk took, so the loop steps chunk by chunk; a
            // bad chunk stops at the ASSERT rather than looping.
            rest = rest.subspan(c->size);
        }
        for (std::size_t i = 0; i < history->changes.size(); ++i) {
            const Bytes chunk = encode_change(history->changes[i]);
            // Recomputes the hash apart from the rebuild: chunk_hash over the encoding past its
            // first 10 bytes, or past 11 when the chunk is over 137 bytes. The result must equal
            // the hash the rebuild reported.
            EXPECT_EQ(codec::chunk_hash(1, std::span(chunk).subspan(10 + (chunk.size() > 137 ? 1 : 0))),
                      history->hashes[i]);
            rebuilt.insert(to_hex(chunk));
        }
        EXPECT_EQ(rebuilt, expected);
    }
    // The folder must hold at least 12 documents.
    EXPECT_GE(files, 12u);
}

// A document's contents written field by field, starting from worked example 3.
struct DocContents {
    // The defaults reproduce the example 3 file exactly, as the next test checks, so each edit
    // below changes one thing in a valid document.
    std::vector<Bytes> actors{{0x01, 0x23}};
    std::vector<ChangeHash> heads{[] {
        ChangeHash h{};
        const Bytes b = from_hex(kExample1Hash);
        std::copy(b.begin(), b.end(), h.begin());
        return h;
    }()};
    // (spec, data) pairs kept in ascending spec order; chunk() writes them in the order they are
    // stored.
    std::vector<std::pair<std::uint32_t, Bytes>> change_columns{
        {0x01, from_hex("7f00")}, {0x03, from_hex("7f01")}, {0x13, from_hex("7f01")},
        {0x23, from_hex("7f07")}, {0x40, from_hex("7f00")}, {0x56, from_hex("7f07")},
    };
    std::vector<std::pair<std::uint32_t, Bytes>> op_columns{
        {0x15, from_hex("7f0161")}, {0x21, from_hex("7f00")}, {0x23, from_hex("7f01")}, {0x34, from_hex("01")},
        {0x42, from_hex("7f01")},   {0x56, from_hex("7f14")}, {0x57, from_hex("01")},   {0x80, from_hex("7f00")},
    };
    // A one-byte heads index; clearing it leaves the section out.
    Bytes heads_index{0};

    // Replaces the data of an existing spec. Otherwise the pair is appended, and a stable sort by
    // spec puts it in its place in the ascending order.
    static void set(std::vector<std::pair<std::uint32_t, Bytes>>& cols, std::uint32_t spec, const char* hex) {
        for (auto& [s, d] : cols) {
            if (s == spec) {
                d = from_hex(hex);
                return;
            }
        }
        cols.emplace_back(spec, from_hex(hex));
        std::stable_sort(cols.begin(), cols.end(), [](auto& a, auto& b) { return a.first < b.first; });
    }
    // Removes every column with that spec; if there is none, nothing changes.
    static void drop(std::vector<std::pair<std::uint32_t, Bytes>>& cols, std::uint32_t spec) {
        std::erase_if(cols, [&](auto& c) { return c.first == spec; });
    }
    // The comma operator returns *this, so edits chain, as in the "dep names no change" case.
    DocContents& change(std::uint32_t spec, const char* hex) { return set(change_columns, spec, hex), *this; }
    DocContents& op(std::uint32_t spec, const char* hex) { return set(op_columns, spec, hex), *this; }
    DocContents& drop_change(std::uint32_t spec) { return drop(change_columns, spec), *this; }
    DocContents& drop_op(std::uint32_t spec) { return drop(op_columns, spec), *this; }

    Bytes chunk() const {
        Bytes out;
        // Layout: the actors, each with its length before it, then the heads count and each head's
        // raw bytes, then the column metadata, then the column data, then the heads index.
        write_uleb(out, actors.size());
        for (const auto& a : actors) {
            write_uleb(out, a.size());
            out.insert(out.end(), a.begin(), a.end());
        }
        write_uleb(out, heads.size());
        for (const auto& h : heads) out.insert(out.end(), h.begin(), h.end());
        // First pass: for each group, the column count, then each column's spec and data length,
        // with no data yet.
        for (const auto* cols : {&change_columns, &op_columns}) {
            write_uleb(out, cols->size());
            for (const auto& [spec, data] : *cols) {
                write_uleb(out, spec);
                write_uleb(out, data.size());
            }
        }
        // Second pass: the data in the same order, so each length written above matches the bytes
        // that follow it.
        for (const auto* cols : {&change_columns, &op_columns})
            for (const auto& [spec, data] : *cols) out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), heads_index.begin(), heads_index.end());
        // Type 0 marks a document; the first malformed case shows that type 1 is refused.
        return codec::write_chunk(0, out);
    }
};

TEST(DocumentChunk, TheContentsHelperWritesExample3) {
    EXPECT_EQ(to_hex(DocContents{}.chunk()), to_hex(read_file(kFixtures / "example1.automerge")));
}

TEST(DocumentChunk, AcceptsAMissingHeadsIndex) {
    DocContents c;
    c.heads_index.clear();
    auto doc = decode_document(c.chunk());
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_FALSE(doc->heads_index);
    // With no heads index, rebuilding must also succeed.
    EXPECT_TRUE(rebuild_document(c.chunk()));
}

TEST(DocumentChunk, RefusesMalformedDocuments) {
    // Applies one edit to fresh defaults, so each case differs from valid example 3 only by that
    // edit.
    auto with = [](auto edit) {
        DocContents c;
        edit(c);
        return c.chunk();
    };
    struct Case {
        const char* name;
        Bytes chunk;
        const char* error;  // from decoding, or else from rebuilding
    };
    const Case cases[] = {
        {"change chunk", codec::write_chunk(1, Bytes{0}), "chunk type 1 is not a document"},
        {"unknown change column", with([](DocContents& c) { c.change(0x25, "7f00"); }),
         "unknown change column 0x25"},
        {"pred column in a document", with([](DocContents& c) { c.op(0x70, "7f00"); }),
         "unknown op column 0x70"},
        {"change actor out of range", with([](DocContents& c) { c.change(0x01, "7f01"); }),
         "change 0: actor index 1 out of range"},
        {"no seq", with([](DocContents& c) { c.drop_change(0x03); }),
         "change 0: missing or invalid seq"},
        {"no max op", with([](DocContents& c) { c.drop_change(0x13); }),
         "missing or invalid max op"},
        {"dep names no change",
         with([](DocContents& c) { c.change(0x40, "7f01").change(0x43, "7f05"); }),
         "dep 5 names no change"},
        {"deps beyond the counts", with([](DocContents& c) { c.change(0x43, "7f00"); }),
         "deps column holds more"},
        {"dep on itself", with([](DocContents& c) { c.change(0x40, "7f01").change(0x43, "7f00"); }),
         "depends on a change stored after it"},
        {"extra data not bytes",
         with([](DocContents& c) { c.change(0x56, "7f14").change(0x57, "01"); }),
         "extra data is not a byte string"},
        {"change column ends early", with([](DocContents& c) { c.change(0x01, "0200"); }),
         "change 1: column 0x03 ends early"},
        {"heads index out of range", with([](DocContents& c) { c.heads_index = {5}; }),
         "row 5 names no change"},
        {"heads index too long", with([](DocContents& c) {
             // Two heads index entries for a document with one head.
             c.heads_index = {0, 0};
         }),
         "2 entries for 1 heads"},
        {"no op id", with([](DocContents& c) { c.drop_op(0x21); }), "op 0: invalid op id"},
        {"op id counter 0", with([](DocContents& c) { c.op(0x23, "7f00"); }),
         "op 0: invalid op id"},
        {"successor counter 0",
         with([](DocContents& c) { c.op(0x80, "7f01").op(0x81, "7f00").op(0x83, "7f00"); }),
         "invalid successor"},
        {"successors beyond the counts",
         with([](DocContents& c) { c.op(0x81, "7f00").op(0x83, "7f02"); }),
         "successor columns hold more entries"},
        {"compressed column not DEFLATE", with([](DocContents& c) {
             // The plain column is dropped and spec 0x1d is added, which the decoder inflates; its
             // data is not valid DEFLATE.
             c.drop_op(0x15);
             c.op(0x1d, "ffff");
         }),
         "column 0x1d: invalid DEFLATE"},
        {"op of no change", with([](DocContents& c) { c.op(0x23, "7f02"); }),
         "op 2@0123 belongs to no change"},
        {"seq gap", with([](DocContents& c) { c.change(0x03, "7f02"); }),
         "seq 2 where 1 was expected"},
        {"max op beyond the last op", with([](DocContents& c) { c.change(0x13, "7f02"); }),
         "its last op is not its max op"},
        {"max op falling", with([](DocContents& c) {
             // The change columns are rewritten for two changes, with the second change's max op
             // lower than the first's. The heads index points at row 1 to match.
             c.change(0x01, "0200")
                 .change(0x03, "0201")
                 .change(0x13, "7e017f")
                 .change(0x23, "0207")
                 .change(0x40, "0200")
                 .change(0x56, "0207");
             // Row 1 is the second change.
             c.heads_index = {1};
         }),
         "max op falls"},
        {"same op id twice", with([](DocContents& c) {
             // The op columns are rewritten for two ops that carry the same op id.
             c.op(0x15, "7e01610162").op(0x21, "0200").op(0x23, "7e0100").op(0x34, "02").op(0x42, "0201")
                 .op(0x56, "0214").op(0x57, "0101").op(0x80, "0200");
         }),
         "op id stored twice"},
        {"mismatching heads", with([](DocContents& c) { c.heads[0][31] ^= 1; }),
         "mismatching heads"},
        // Where several things are wrong, the op columns come first, then the row budget, then
        // the change rows.
        {"bad op column and bad change row", with([](DocContents& c) {
             // One bad change row and one bad op column; the op column error must be the one
             // reported.
             c.change(0x01, "7f01").drop_op(0x15);
             c.op(0x1d, "ffff");
         }),
         "column 0x1d: invalid DEFLATE"},
        {"changes past the budget and a bad change row",
         with([](DocContents& c) { c.change(0x01, "c096b10201"); }), "more than 4194304 rows"},
    };
    // The error comes from decoding, or else from rebuilding. If both succeed, error stays empty
    // and find cannot match the non-empty expected text, so a document that is accepted fails its
    // case.
    for (const auto& c : cases) {
        auto doc = decode_document(c.chunk);
        std::string error;
        if (!doc) {
            error = doc.error().message;
        } else if (auto history = rebuild_document(c.chunk); !history) {
            error = history.error().message;
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": got '" << error << "'";
    }
}

// What a rebuild emitted: each change's row, hash and encoding, in order.
using Emitted = std::vector<std::tuple<std::size_t, std::string, std::string>>;

// rebuild_changes calls the callback once for each change, in order. Returning {} lets it go on,
// and a rebuild failure is passed up through fail.
Result<Emitted> rebuild_with(const DocumentSections& sections, const RebuildOptions& options) {
    Emitted out;
    auto ok = rebuild_changes(
        sections,
        [&](std::size_t row, Change&& change, const ChangeHash& hash) -> Result<void> {
            // Hash and encoding are stored as hex, so two runs compare with a plain ==.
            out.emplace_back(row, to_hex(hash), to_hex(encode_change(change)));
            return {};
        },
        options);
    if (!ok) return fail(ok.error());
    return out;
}

// The rebuild holds a batch of changes at a time: every batch size gives the same changes, and
// each op row is read a bounded number of times however many batches there are.
TEST(DocumentChunk, BatchesRebuildTheSameChangesAndReadEachRowABoundedNumberOfTimes) {
    // The fixture documents plus three documents built by the test support, so the larger cases
    // span many batches.
    std::vector<std::pair<std::string, Bytes>> docs;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
        if (entry.path().extension() == ".automerge")
            docs.emplace_back(entry.path().stem().string(), read_file(entry.path()));
    }
    docs.emplace_back("every kind", testing::every_kind_doc().save());
    docs.emplace_back("concurrent", testing::concurrent_doc().save());
    docs.emplace_back("chat", testing::chat_doc(600).save());
    for (const auto& [name, bytes] : docs) {
        SCOPED_TRACE(name);
        auto chunk = codec::read_chunk(bytes);
        ASSERT_TRUE(chunk) << chunk.error().message;
        auto sections = decode_document_sections(chunk->contents());
        ASSERT_TRUE(sections) << sections.error().message;
        // The op row count from a full decode, used as the unit for the decode counter.
        const std::size_t rows = decode_document(bytes)->ops.size();

        RebuildOptions options;
        std::size_t decoded = 0;
        options.rows_decoded = &decoded;
        // SIZE_MAX puts every op in a single batch. In that case each op row must be decoded
        // exactly twice.
        options.batch_ops = SIZE_MAX;
        auto whole = rebuild_with(*sections, options);
        ASSERT_TRUE(whole) << whole.error().message;
        EXPECT_EQ(whole->size(), sections->changes.size());
        EXPECT_EQ(decoded, 2 * rows);
        // Smaller batches must emit the same rows, hashes and encodings in the same order.
        for (std::size_t batch_ops : {1, 3, 1024}) {
            options.batch_ops = batch_ops;
            auto batched = rebuild_with(*sections, options);
            ASSERT_TRUE(batched) << batch_ops << ": " << batched.error().message;
            EXPECT_EQ(*batched, *whole) << batch_ops;
        }
        if (name == "chat") {
            // Over 16 batches of 1024 ops: reading the columns once per batch would read every
            // row 17 times or more.
            ASSERT_GT(rows, 16u * 1024u);
            // Checked after the 1024-op run, the last one made with the counter attached.
            EXPECT_LE(decoded, 5 * rows);
        }

        // The stop flag is already set when the rebuild begins, so it must fail with "stopped"
        // rather than emit changes.
        std::atomic<bool> stop{true};
        options.stop = &stop;
        auto stopped = rebuild_with(*sections, options);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().message, "stopped");
    }
}

}  // namespace
}  // namespace automerge_doc
