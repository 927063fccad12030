// Signatures by an identity kept in a file (kept_identity.h): Ed25519 over any bytes, checked by
// anyone who knows the identity's public key. The private key stays inside the signer and is
// wiped when the last copy of the signer goes; it is never handed out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "peer_endpoint/error.h"

namespace peer_endpoint {

using SigningKey = std::array<std::uint8_t, 32>;  // an Ed25519 public key
using Signature = std::array<std::uint8_t, 64>;

class KeptSigner {
  public:
    // The key kept in `path`, the file made when missing (as kept_identity_id makes it).
    static Result<KeptSigner> open(const std::filesystem::path& path);
    // A signer for a fresh key that is kept nowhere.
    static Result<KeptSigner> generate();

    // The public key; its hex digits are the kept identity's id.
    const SigningKey& public_key() const;
    Signature sign(std::span<const std::uint8_t> message) const;

    struct Secret;

  private:
    explicit KeptSigner(std::shared_ptr<const Secret> secret);
    std::shared_ptr<const Secret> secret_;
};

// Whether `signature` is `key`'s signature of `message`.
bool verify_signature(const SigningKey& key, std::span<const std::uint8_t> message,
                      const Signature& signature);

}  // namespace peer_endpoint
