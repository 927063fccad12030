// One change in memory: an actor's atomic group of ops, the form that change chunks encode and
// decode and that the document records for its own commits.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "automerge_doc/types.h"

namespace automerge_doc {

enum class Action : std::uint8_t {
    MakeMap = 0,
    Set = 1,
    MakeList = 2,
    Del = 3,
    MakeText = 4,
    Inc = 5,
    MakeTable = 6,
    Mark = 7,
};

// The key of a list or text op: the element it refers to, or none for the head of the list.
struct ElemKey {
    std::optional<OpId> elem;
    bool operator==(const ElemKey&) const = default;
};

using OpKey = std::variant<std::string, ElemKey>;  // map key, or list element

struct ChangeOp {
    ObjId obj;
    OpKey key;
    bool insert = false;
    Action action = Action::Set;
    Scalar value = Null{};          // Null for make* and del
    std::vector<OpId> pred;         // sorted by op id
    bool expand = false;            // marks only
    std::optional<std::string> mark_name;  // marks only

    bool operator==(const ChangeOp&) const = default;
};

struct Change {
    std::vector<ChangeHash> deps;  // sorted by bytes
    Bytes actor;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;  // counter of the first op; ops have consecutive counters
    std::int64_t time = 0;       // seconds
    std::optional<std::string> message;
    std::vector<ChangeOp> ops;
    Bytes extra;  // trailing bytes of the chunk body, kept because they are hashed

    bool operator==(const Change&) const = default;
};

}  // namespace automerge_doc
