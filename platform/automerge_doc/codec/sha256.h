// SHA-256, the hash that names changes and checks chunks.
#pragma once

#include <initializer_list>
#include <span>

#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// The SHA-256 digest of the parts, concatenated.
ChangeHash sha256(std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace automerge_doc::codec
