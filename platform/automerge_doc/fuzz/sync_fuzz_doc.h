// The small document the sync fuzzer receives messages into, shared with the test that writes the
// fuzzer's seed corpus: two actors' changes on a map, a list of maps and a text.
#pragma once

#include "automerge_doc/document.h"

namespace automerge_doc::fuzz {

inline Bytes sync_fuzz_document() {
    Options a;
    a.actor = Bytes{0xf0, 0x01};
    a.clock_seconds = [] { return std::int64_t{1'700'000'000}; };
    Document doc = Document::create(a);
    const ObjId root = ObjId::root();
    const ObjId m = *doc.put_object(root, "m", ObjType::Map);
    const ObjId l = *doc.put_object(root, "l", ObjType::List);
    const ObjId t = *doc.put_object(root, "t", ObjType::Text);
    (void)doc.splice_text(t, 0, 0, "hello");
    doc.commit();
    for (int i = 0; i < 4; ++i) {
        (void)doc.put(m, "k" + std::to_string(i), std::int64_t{i});
        (void)doc.put(*doc.insert_object(l, doc.length(l), ObjType::Map), "v", std::string("item"));
        doc.commit();
    }
    Options b;
    b.actor = Bytes{0xf0, 0x02};
    b.clock_seconds = a.clock_seconds;
    Document other = std::move(*Document::load(doc.save(), b));
    (void)other.splice_text(t, 5, 0, " world");
    (void)other.delete_index(l, 0);
    other.commit();
    (void)doc.apply_changes(other.changes());
    return doc.save();
}

}  // namespace automerge_doc::fuzz
