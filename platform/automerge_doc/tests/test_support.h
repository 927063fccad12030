// Helpers for the document tests: fixed actors and clocks, and a readable dump of a document.
#pragma once

#include <string>

#include "automerge_doc/document.h"

namespace automerge_doc::testing {

// Builds a document with the given actor and a clock that always returns `seconds` (7 by default),
// so every commit stamps the same time and two runs of a test save the same bytes.
inline Document make_doc(Bytes actor, std::int64_t seconds = 7) {
    Options options;
    options.actor = std::move(actor);
    options.clock_seconds = [seconds] { return seconds; };
    return Document::create(std::move(options));
}

// Appends two lowercase digits per byte, high nibble first: bytes {0x05, 0xab} give "05ab", and an
// empty span gives "".
inline std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Tags each scalar kind so equal-looking values stay distinct in a dump: int 5 prints "5", Uint 5
// prints "5u", double 5 prints "5.000000f" (std::to_string keeps six decimals).
inline std::string dump_scalar(const Scalar& s) {
    struct V {
        std::string operator()(const Null&) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(const Uint& u) const { return std::to_string(u.value) + "u"; }
        std::string operator()(double d) const { return std::to_string(d) + "f"; }
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
        std::string operator()(const ByteString& b) const { return "bytes:" + hex(b.value); }
        std::string operator()(const Counter& c) const { return "counter:" + std::to_string(c.value); }
        std::string operator()(const Timestamp& t) const { return "ts:" + std::to_string(t.ms); }
        std::string operator()(const UnknownScalar& u) const { return "unknown:" + std::to_string(u.code); }
    };
    return std::visit(V{}, s);
}

// The visible content of an object, for comparing documents: {k:v,...} maps (table: T{...}),
// [..] lists, "..." texts.
inline std::string dump(const Document& doc, const ObjId& obj = ObjId::root()) {
    // Nested objects recurse into dump, so one call covers the whole tree under `obj`.
    const auto value = [&](const Value& v) -> std::string {
        if (const auto* ref = std::get_if<ObjRef>(&v)) return dump(doc, ref->id);
        return dump_scalar(std::get<Scalar>(v));
    };
    const auto type = doc.object_type(obj);
    // An id the document does not know dumps as "?" rather than failing.
    if (!type) return "?";
    std::string out;
    switch (*type) {
        case ObjType::Map:
        case ObjType::Table:
            out = *type == ObjType::Table ? "T{" : "{";
            for (const auto& k : doc.keys(obj)) {
                // The opening is "{" (size 1) or "T{" (size 2), so the size only passes 2 once an
                // entry has been written; this puts a comma before each entry but the first.
                if (out.size() > 2) out += ",";
                // Both dereferences assume that get succeeds and finds a value for every key that
                // keys() lists.
                out += k + ":" + value(**doc.get(obj, k));
            }
            return out + "}";
        case ObjType::List:
            out = "[";
            for (std::size_t i = 0; i < doc.length(obj); ++i) {
                if (i) out += ",";
                out += value(**doc.get(obj, i));
            }
            return out + "]";
        case ObjType::Text:
            // The text goes between quotes as it is, with no escaping.
            return "\"" + *doc.text(obj) + "\"";
    }
    return "?";
}

// The object id stored under a key (the test fails on anything else).
inline ObjId child(const Document& doc, const ObjId& obj, std::string_view key) {
    auto v = doc.get(obj, key);
    // A missing key, a failed lookup and a scalar value all return the same id built from OpId{0,
    // {}}.
    if (!v || !*v || !std::holds_alternative<ObjRef>(**v)) return ObjId{OpId{0, {}}};
    return std::get<ObjRef>(**v).id;
}

}  // namespace automerge_doc::testing
