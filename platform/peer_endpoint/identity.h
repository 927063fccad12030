// The endpoint's identity and its TLS side (internal to the endpoint): an Ed25519 key (fresh, or
// kept in a file) in a self-signed certificate, the credentials that present it and check the
// peer's, and the key of a peer as its id. The private key lives only inside the credentials and,
// for a kept key, in its file; it is never exported anywhere else or logged.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "peer_endpoint/error.h"

namespace peer_endpoint {

struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t credentials) const {
        gnutls_certificate_free_credentials(credentials);
    }
};
using Credentials =
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, CredentialsDeleter>;

struct X509KeyDeleter {
    void operator()(gnutls_x509_privkey_t key) const;
};
struct X509CrtDeleter {
    void operator()(gnutls_x509_crt_t crt) const;
};

struct Identity {
    std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, X509KeyDeleter> key;
    std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, X509CrtDeleter> certificate;
    std::string id;  // lower-case hex of the 32-byte public key
};

// A new key and its certificate.
Result<Identity> generate_identity();

// The key kept in `path` with a new certificate for it; a missing file is first created with a
// new key (see kept_identity.h).
Result<Identity> load_or_create_identity(const std::filesystem::path& path);

// Credentials presenting `identity`, checking every peer certificate with `verify`.
Result<Credentials> make_credentials(const Identity& identity,
                                     gnutls_certificate_verify_function* verify);

// TLS 1.3 only, with the credentials.
bool configure_session(gnutls_session_t session, const Credentials& credentials);

// The id of the Ed25519 key in the peer's leaf certificate; none when there is no such key.
std::optional<std::string> peer_key_id(gnutls_session_t session);

// Bytes from the strong random generator.
void fill_random(std::uint8_t* data, std::size_t length);

}  // namespace peer_endpoint
