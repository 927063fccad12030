// Basic types of the document library: actors, op ids, object ids and values.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "result/result.h"

namespace automerge_doc {

using Bytes = std::vector<std::uint8_t>;
using ChangeHash = std::array<std::uint8_t, 32>;

// An op id: a Lamport counter and the actor that made the op. Ordered by counter, then by the
// actor's bytes.
struct OpId {
    std::uint64_t counter = 0;
    Bytes actor;

    bool operator==(const OpId&) const = default;
    std::strong_ordering operator<=>(const OpId& o) const {
        if (auto c = counter <=> o.counter; c != 0) return c;
        return actor <=> o.actor;
    }
};

// An object id: the id of the op that created the object; empty for the root map.
struct ObjId {
    std::optional<OpId> id;
    // Where the document that handed out this id keeps the object: a lookup shortcut that the
    // document checks before use. Not part of the id: comparisons ignore it.
    std::uint32_t hint = 0;

    static ObjId root() { return {}; }
    bool is_root() const { return !id.has_value(); }
    bool operator==(const ObjId& o) const { return id == o.id; }
};

enum class ObjType : std::uint8_t { Map, Table, List, Text };

struct Null {
    bool operator==(const Null&) const = default;
};
struct Uint {
    std::uint64_t value = 0;
    bool operator==(const Uint&) const = default;
};
struct Counter {
    std::int64_t value = 0;  // read: base value plus every increment
    bool operator==(const Counter&) const = default;
};
struct Timestamp {
    std::int64_t ms = 0;
    bool operator==(const Timestamp&) const = default;
};
struct ByteString {
    Bytes value;
    bool operator==(const ByteString&) const = default;
};
// A value of a type code this library does not know, kept as it was read.
struct UnknownScalar {
    std::uint8_t code = 0;
    Bytes raw;
    bool operator==(const UnknownScalar&) const = default;
};

using Scalar = std::variant<Null, bool, std::int64_t, Uint, double, std::string, ByteString,
                            Counter, Timestamp, UnknownScalar>;

struct ObjRef {
    ObjType type = ObjType::Map;
    ObjId id;
    bool operator==(const ObjRef&) const = default;
};

using Value = std::variant<ObjRef, Scalar>;

struct Error {
    std::string message;
};

template <class T>
using Result = welm::Expected<T, Error>;

// The error of any Result: `return fail("what went wrong");`.
inline welm::Unexpected<Error> fail(std::string message) {
    return welm::Unexpected<Error>(Error{std::move(message)});
}
inline welm::Unexpected<Error> fail(Error error) {
    return welm::Unexpected<Error>(std::move(error));
}

}  // namespace automerge_doc
