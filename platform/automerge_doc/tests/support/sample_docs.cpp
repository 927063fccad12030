/*
 * Builds fixed sample documents through the document API, plus one raw compressed change chunk
 * written byte by byte through the codec. Each document gets a fixed actor and a clock that always
 * returns the same second, so repeated runs produce the same changes and the same saved bytes. obj
 * looks up the id of an object stored under a key, which the builders need when an id was not kept
 * or belongs to another copy.
 */
#include "automerge_doc/tests/support/sample_docs.h"

#include <string>

#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_writer.h"

namespace automerge_doc::testing {
namespace {

Document doc_of(Bytes actor, std::int64_t seconds) {
    Options options;
    options.actor = std::move(actor);
    // The clock lambda ignores the real time, so change times depend only on `seconds`.
    options.clock_seconds = [seconds] { return seconds; };
    return Document::create(std::move(options));
}

ObjId obj(const Document& doc, const ObjId& parent, std::string_view key) {
    // Assumes the key is present and holds an object, since get's result is unwrapped twice
    // without a check.
    return std::get<ObjRef>(**doc.get(parent, key)).id;
}

}  // namespace

Document every_kind_doc() {
    Document doc = doc_of({0xa1, 0xb2, 0xc3}, 1'700'000'000);
    // Each scalar kind appears once below. 1 << 60 lies above 2^53 - 1, so the change view writes
    // it as a string, while the uint equals 2^53 - 1 and stays a number. "10" is a key that looks
    // like a list index, and the emoji key lies outside the Basic Multilingual Plane.
    const ObjId root = ObjId::root();
    (void)doc.put(root, "str", std::string("héllo \"wörld\"\n\t✓"));
    (void)doc.put(root, "int", std::int64_t{-42});
    (void)doc.put(root, "big", std::int64_t{1} << 60);
    (void)doc.put(root, "uint", Uint{9'007'199'254'740'991});
    (void)doc.put(root, "f64", -0.125);
    (void)doc.put(root, "float", 1e21);
    (void)doc.put(root, "yes", true);
    (void)doc.put(root, "no", false);
    (void)doc.put(root, "null", Null{});
    (void)doc.put(root, "counter", Counter{-7});
    (void)doc.put(root, "ts", Timestamp{1'700'000'000'123});
    (void)doc.put(root, "bytes", ByteString{{0x00, 0x7f, 0xff}});
    (void)doc.put(root, "10", std::string("index-like key"));
    (void)doc.put(root, "😀", std::string("astral key"));
    // The first change holds only the root scalars.
    doc.commit();

    const ObjId nested = *doc.put_object(root, "nested", ObjType::Map);
    const ObjId list = *doc.put_object(nested, "items", ObjType::List);
    // Each map is inserted at index i, the current end, so the list holds four maps with n = 0..3,
    // each with an empty list.
    for (int i = 0; i < 4; ++i) {
        const ObjId m = *doc.insert_object(list, static_cast<std::size_t>(i), ObjType::Map);
        (void)doc.put(m, "n", std::int64_t{i});
        (void)doc.put_object(m, "empty", ObjType::List);
    }
    // The text mixes an e followed by a combining accent with an emoji sequence joined by
    // zero-width joiners.
    const ObjId text = *doc.put_object(root, "text", ObjType::Text);
    (void)doc.splice_text(text, 0, 0, "Hello e\u0301 👨‍👩‍👧 world");
    doc.commit("second");

    (void)doc.splice_text(text, 6, 2, "é");
    (void)doc.splice_text(text, 0, 0, "» ");
    (void)doc.delete_index(list, 1);
    (void)doc.delete_key(root, "null");
    (void)doc.put(root, "str", std::string("overwritten"));
    (void)doc.insert_object(*doc.put_object(nested, "inner", ObjType::List), 0, ObjType::Text);
    // The third change edits what the second made. It replaces two text positions after the
    // six-code-point "Hello ", prepends "» ", deletes the second list map, removes the "null" key,
    // overwrites "str" and adds a list holding a text.
    doc.commit();
    return doc;
}

Document concurrent_doc() {
    const ObjId root = ObjId::root();
    // Actor a builds the shared base in one change, and b starts from a copy of it, so every later
    // edit of one side is concurrent with the other's.
    Document a = doc_of({0xaa, 0xaa}, 100);
    (void)a.put(root, "k", std::int64_t{0});
    (void)a.put(root, "obj", std::int64_t{0});
    const ObjId list = *a.put_object(root, "list", ObjType::List);
    (void)a.insert_object(list, 0, ObjType::Map);
    (void)a.splice_text(*a.put_object(root, "t", ObjType::Text), 0, 0, "base");
    a.commit();
    Document b = doc_of({0xbb, 0xbb, 0xbb}, 101);
    (void)b.apply_changes(a.changes());

    (void)a.put(root, "k", std::string("from a"));
    (void)a.put_object(root, "obj", ObjType::Map);
    (void)a.insert_object(list, 1, ObjType::Map);
    (void)a.splice_text(obj(a, root, "t"), 2, 0, "AA");
    (void)a.put(root, "only_a", true);
    // a's concurrent change overwrites k, turns obj into a map, inserts a map at list index 1 and
    // inserts "AA" at text position 2.
    a.commit();

    (void)b.put(root, "k", 2.5);
    (void)b.put(root, "obj", std::string("scalar"));
    (void)b.insert_object(obj(b, root, "list"), 1, ObjType::List);
    (void)b.splice_text(obj(b, root, "t"), 2, 1, "BB");
    (void)b.delete_key(root, "obj");
    (void)b.put(root, "obj", std::string("scalar again"));
    // b's change writes the same keys with other values, inserts a list at index 1, replaces one
    // character at text position 2 with "BB", and deletes and then rewrites obj within one change.
    b.commit();

    (void)b.apply_changes(a.changes());
    (void)b.put(root, "after", std::string("merge"));
    // b merges a's changes, and this last change then depends on both branches.
    b.commit();
    return b;
}

Document chat_doc(int messages) {
    Document doc = doc_of(Bytes(16, 0x42), 1'700'000'000);
    const ObjId root = ObjId::root();
    const ObjId all = *doc.put_object(root, "messages", ObjType::Map);
    // The first change makes three channel lists, c_0, c_1 and c_2.
    for (int c = 0; c < 3; ++c) (void)doc.put_object(all, "c_" + std::to_string(c), ObjType::List);
    doc.commit();
    for (int i = 0; i < messages; ++i) {
        // Message i goes to channel i % 3, so message 4 lands in c_1.
        const ObjId list = obj(doc, all, "c_" + std::to_string(i % 3));
        // Inserting at the current length appends. The author is u_bob when i % 3 is 0 and u_alice
        // otherwise, and edited is true for every fifth message, starting with message 0.
        const ObjId m = *doc.insert_object(list, doc.length(list), ObjType::Map);
        (void)doc.put(m, "id", "m_" + std::to_string(i));
        (void)doc.put(m, "author", std::string(i % 3 ? "u_alice" : "u_bob"));
        (void)doc.put(m, "time", std::int64_t{1'700'000'000} + i);
        (void)doc.put(m, "edited", i % 5 == 0);
        (void)doc.splice_text(
            *doc.put_object(m, "text", ObjType::Text), 0, 0,
            "message " + std::to_string(i) + ": café ☕ at " + std::to_string(i % 12) + "?");
        const ObjId reactions = *doc.put_object(m, "reactions", ObjType::List);
        // Every fourth message, starting with message 0, gets one reaction map.
        if (i % 4 == 0)
            (void)doc.put(*doc.insert_object(reactions, 0, ObjType::Map), "emoji",
                          std::string("🎉"));
        // One commit per message, so the document holds messages + 1 changes.
        doc.commit();
    }
    return doc;
}

Bytes insert_bomb(std::uint64_t inserts, Bytes actor, std::int64_t time) {
    // The contents, columns written by run, as the encoder would write them one op at a time.
    Bytes contents;
    // These are the header fields: no deps, the length-prefixed actor, seq 1, start op 1, the
    // signed time, an empty message and no other actors.
    codec::write_uleb(contents, 0);  // deps
    codec::write_uleb(contents, actor.size());
    contents.insert(contents.end(), actor.begin(), actor.end());
    codec::write_uleb(contents, 1);  // seq
    codec::write_uleb(contents, 1);  // start op
    codec::write_sleb(contents, time);
    codec::write_uleb(contents, 0);  // message
    codec::write_uleb(contents, 0);  // other actors
    // The first op is makeText at root key "t", with no insert flag, no predecessors (group count
    // 0) and no mark.
    codec::OpColumnWriter ops(codec::kChangeOps);
    ops.object(std::nullopt);
    ops.map_key("t");
    ops.insert(false);
    ops.action(Action::MakeText);
    ops.value(Null{});
    ops.group_count(0);
    ops.mark(false, std::nullopt);
    // One call describes all `inserts` text inserts as a single run, each placed after the one
    // before, and value_bytes then adds one "a" for each insert.
    ops.insert_run(codec::ActorCounter{0, 1}, std::nullopt, codec::ActorCounter{0, 2}, inserts);
    for (std::uint64_t i = 0; i < inserts; ++i) ops.value_bytes(6, "a");
    Bytes meta, data;
    // write_columns splits the ops into column metadata and column data, which follow the header
    // in that order.
    codec::write_columns(ops.finish(), std::nullopt, meta, data);
    contents.insert(contents.end(), meta.begin(), meta.end());
    contents.insert(contents.end(), data.begin(), data.end());

    // Type 2: the DEFLATE of the contents, with the checksum of the uncompressed chunk.
    const ChangeHash hash = codec::chunk_hash(1, contents);
    const Bytes deflated = codec::deflate_raw(contents, 9);
    Bytes out;
    for (std::uint8_t b : codec::kMagic) out.push_back(b);
    for (std::size_t i = 0; i < 4; ++i) out.push_back(hash[i]);
    // Chunk type 2 follows, then the ULEB length of the deflated body and the body itself.
    out.push_back(2);
    codec::write_uleb(out, deflated.size());
    out.insert(out.end(), deflated.begin(), deflated.end());
    return out;
}

}  // namespace automerge_doc::testing
