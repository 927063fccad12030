/*
 * Turns an Ed25519 identity from identity.h into a signer that calls nettle directly. secret_of
 * exports the private seed and public key from the GnuTLS key, recomputes the public key from the
 * seed and refuses a mismatch; open and generate differ only in where the identity comes from.
 * Each KeptSigner holds a shared pointer to one immutable Secret, so copies share the seed, which
 * is wiped when the last copy goes. sign and public_key read that Secret, and verify_signature
 * needs only a public key.
 */
#include "peer_endpoint/kept_signer.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <nettle/eddsa.h>

#include <algorithm>
#include <utility>

#include "peer_endpoint/identity.h"

namespace peer_endpoint {

// The seed is the 32-byte private key, wiped on destruction; key is the public key derived from
// it, left as it is.
struct KeptSigner::Secret {
    std::array<std::uint8_t, ED25519_KEY_SIZE> seed{};
    SigningKey key{};
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { gnutls_memset(seed.data(), 0, seed.size()); }
};

namespace {

struct WipedDatum {
    gnutls_datum_t datum{};
    WipedDatum() = default;
    WipedDatum(const WipedDatum&) = delete;
    WipedDatum& operator=(const WipedDatum&) = delete;
    ~WipedDatum() {
        if (datum.data) {
            gnutls_memset(datum.data, 0, datum.size);
            gnutls_free(datum.data);
        }
    }
};

Result<std::shared_ptr<const KeptSigner::Secret>> secret_of(const Identity& identity) {
    gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
    // x receives the public key, k the private seed; y is exported too but not used, and every
    // buffer is wiped and freed on return.
    WipedDatum x, y, k;
    if (gnutls_x509_privkey_export_ecc_raw(identity.key.get(), &curve, &x.datum, &y.datum,
                                           &k.datum) != 0 ||
        curve != GNUTLS_ECC_CURVE_ED25519 || k.datum.size != ED25519_KEY_SIZE ||
        x.datum.size != ED25519_KEY_SIZE) {
        return fail("identity key file holds no Ed25519 key");
    }
    auto secret = std::make_shared<KeptSigner::Secret>();
    // Exactly 32 bytes are copied; the size check above guarantees k holds that many.
    std::copy_n(k.datum.data, ED25519_KEY_SIZE, secret->seed.begin());
    // The public key is recomputed from the seed instead of being taken from x, so the two can be
    // compared below.
    ed25519_sha512_public_key(secret->key.data(), secret->seed.data());
    // The key the certificate presents and the one the seed makes must be one key.
    if (!std::equal(secret->key.begin(), secret->key.end(), x.datum.data)) {
        return fail("identity key file holds no Ed25519 key");
    }
    return std::shared_ptr<const KeptSigner::Secret>(std::move(secret));
}

}  // namespace

KeptSigner::KeptSigner(std::shared_ptr<const Secret> secret) : secret_(std::move(secret)) {}

Result<KeptSigner> KeptSigner::open(const std::filesystem::path& path) {
    auto identity = load_or_create_identity(path);
    if (!identity) return welm::unexpected(identity.error());
    auto secret = secret_of(*identity);
    if (!secret) return welm::unexpected(secret.error());
    return KeptSigner(std::move(*secret));
}

Result<KeptSigner> KeptSigner::generate() {
    auto identity = generate_identity();
    if (!identity) return welm::unexpected(identity.error());
    auto secret = secret_of(*identity);
    if (!secret) return welm::unexpected(secret.error());
    return KeptSigner(std::move(*secret));
}

const SigningKey& KeptSigner::public_key() const {
    return secret_->key;
}

// Signs the whole message with the shared seed and its derived public key; it cannot fail and
// gives a 64-byte signature.
Signature KeptSigner::sign(std::span<const std::uint8_t> message) const {
    Signature signature{};
    ed25519_sha512_sign(secret_->key.data(), secret_->seed.data(), message.size(), message.data(),
                        signature.data());
    return signature;
}

bool verify_signature(const SigningKey& key, std::span<const std::uint8_t> message,
                      const Signature& signature) {
    // nettle returns 1 for a valid signature, so anything else counts as a mismatch.
    return ed25519_sha512_verify(key.data(), message.size(), message.data(), signature.data()) == 1;
}

}  // namespace peer_endpoint
