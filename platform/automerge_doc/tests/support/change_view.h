// Test support: the change view, a JSON form of a change shared with the oracle scripts
// (tools/automerge-oracle/lib.mjs, changeView), so that a change decoded here and one decoded by
// the reference library compare as JSON values.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "automerge_doc/change.h"
#include "automerge_doc/types.h"

namespace automerge_doc::testing {

std::string to_hex(std::span<const std::uint8_t> bytes);
Bytes from_hex(std::string_view hex);

// {"int": 1}, {"str": "a"}, …: the typed form of a scalar.
nlohmann::json typed_scalar(const Scalar& value);

// {"hash", "actor", "seq", "startOp", "time", "message", "deps", "extra", "ops": [...]}
nlohmann::json change_view(const Change& change, const ChangeHash& hash);

}  // namespace automerge_doc::testing
