/*
 * Hashes the concatenation of the given byte spans with nettle's SHA-256, feeding each non-empty
 * span in turn so that no joined buffer is built.
 */
#include "automerge_doc/codec/sha256.h"

#include <nettle/sha2.h>

namespace automerge_doc::codec {

ChangeHash sha256(std::initializer_list<std::span<const std::uint8_t>> parts) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    for (auto part : parts)
        if (!part.empty()) sha256_update(&ctx, part.size(), part.data());
    ChangeHash out{};
    sha256_digest(&ctx, out.size(), out.data());
    return out;
}

}  // namespace automerge_doc::codec
