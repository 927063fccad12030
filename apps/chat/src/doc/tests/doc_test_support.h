// Small documents built by hand for the chat document tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "doc/access.h"

namespace chat::testing {

using automerge_doc::ObjType;
using automerge_doc::Scalar;

inline Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0xaa, 0xaa};
    options.clock_seconds = [] { return std::int64_t{7}; };
    return Document::create(std::move(options));
}

inline ObjId root() { return ObjId::root(); }

// Raw writes that the test expects to succeed.
inline ObjId put_object(Document& doc, const ObjId& obj, std::string_view key, ObjType type) {
    auto made = doc.put_object(obj, key, type);
    EXPECT_TRUE(made) << key;
    return *made;
}

inline ObjId append_object(Document& doc, const ObjId& list, ObjType type) {
    auto made = doc.insert_object(list, doc.length(list), type);
    EXPECT_TRUE(made);
    return *made;
}

inline void put(Document& doc, const ObjId& obj, std::string_view key, Scalar value) {
    EXPECT_TRUE(doc.put(obj, key, std::move(value))) << key;
}

// Whether running `f` moved the document's heads (that is, made any op).
inline bool heads_moved(Document& doc, const std::function<void()>& f) {
    const auto before = doc.heads();
    f();
    return doc.heads() != before;
}

// A received change that takes the last op counter: every local write after it is refused,
// so creating any object fails.
inline void use_up_op_counters(Document& doc) {
    automerge_doc::Change last;
    last.actor = automerge_doc::Bytes{0xbb, 0xbb};
    last.seq = 1;
    last.start_op = UINT64_MAX;
    last.deps = doc.heads();
    automerge_doc::ChangeOp op;
    op.obj = ObjId::root();
    op.key = std::string("zz_last");
    op.value = true;
    last.ops.push_back(op);
    ASSERT_TRUE(doc.apply_changes({last}));
}

// The keys of the map ops in the document's last change whose object is `obj`, in op order.
inline std::vector<std::string> keys_written_last(Document& doc, const ObjId& obj) {
    doc.commit();
    std::vector<std::string> out;
    const auto changes = doc.changes();
    if (changes.empty()) return out;
    for (const auto& op : changes.back().ops) {
        if (op.obj == obj) {
            if (const auto* key = std::get_if<std::string>(&op.key)) out.push_back(*key);
        }
    }
    return out;
}

}  // namespace chat::testing
