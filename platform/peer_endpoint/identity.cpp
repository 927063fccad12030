#include "peer_endpoint/identity.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <ctime>

namespace peer_endpoint {

namespace {

constexpr char kPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
constexpr std::size_t kEd25519KeyBytes = 32;

struct PubkeyDeleter {
    void operator()(gnutls_pubkey_t key) const { gnutls_pubkey_deinit(key); }
};
using Pubkey = std::unique_ptr<std::remove_pointer_t<gnutls_pubkey_t>, PubkeyDeleter>;

struct DatumFree {
    gnutls_datum_t datum{};
    DatumFree() = default;
    DatumFree(const DatumFree&) = delete;
    DatumFree& operator=(const DatumFree&) = delete;
    ~DatumFree() { gnutls_free(datum.data); }
};

std::string hex(const unsigned char* data, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 15]);
    }
    return text;
}

// The id of an Ed25519 certificate's key.
std::optional<std::string> certificate_key_id(gnutls_x509_crt_t certificate) {
    if (gnutls_x509_crt_get_pk_algorithm(certificate, nullptr) != GNUTLS_PK_EDDSA_ED25519) {
        return std::nullopt;
    }
    gnutls_pubkey_t raw = nullptr;
    if (gnutls_pubkey_init(&raw) != 0) return std::nullopt;
    Pubkey key(raw);
    if (gnutls_pubkey_import_x509(key.get(), certificate, 0) != 0) return std::nullopt;
    DatumFree x;
    gnutls_ecc_curve_t curve{};
    if (gnutls_pubkey_export_ecc_raw(key.get(), &curve, &x.datum, nullptr) != 0)
        return std::nullopt;
    if (curve != GNUTLS_ECC_CURVE_ED25519 || x.datum.size != kEd25519KeyBytes) return std::nullopt;
    return hex(x.datum.data, x.datum.size);
}

}  // namespace

void X509KeyDeleter::operator()(gnutls_x509_privkey_t key) const {
    gnutls_x509_privkey_deinit(key);
}
void X509CrtDeleter::operator()(gnutls_x509_crt_t crt) const {
    gnutls_x509_crt_deinit(crt);
}

void fill_random(std::uint8_t* data, std::size_t length) {
    if (length > 0) gnutls_rnd(GNUTLS_RND_RANDOM, data, length);
}

Result<Identity> generate_identity() {
    Identity identity;
    gnutls_x509_privkey_t key = nullptr;
    if (gnutls_x509_privkey_init(&key) != 0) return fail("endpoint key could not be generated");
    identity.key.reset(key);
    if (gnutls_x509_privkey_generate(key, GNUTLS_PK_EDDSA_ED25519, 0, 0) != 0) {
        return fail("endpoint key could not be generated");
    }

    gnutls_x509_crt_t certificate = nullptr;
    if (gnutls_x509_crt_init(&certificate) != 0)
        return fail("endpoint certificate could not be made");
    identity.certificate.reset(certificate);
    unsigned char serial[16];
    fill_random(serial, sizeof serial);
    serial[0] &= 0x7f;
    const std::time_t now = std::time(nullptr);
    // The common name is only a label; peers check the key, never the name or the dates.
    static constexpr char kName[] = "welm-peer";
    const bool made =
        gnutls_x509_crt_set_version(certificate, 3) == 0 &&
        gnutls_x509_crt_set_serial(certificate, serial, sizeof serial) == 0 &&
        gnutls_x509_crt_set_activation_time(certificate, now - 3600) == 0 &&
        gnutls_x509_crt_set_expiration_time(certificate, now + 365 * 86400) == 0 &&
        gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, kName,
                                      sizeof kName - 1) == 0 &&
        gnutls_x509_crt_set_key(certificate, key) == 0 &&
        gnutls_x509_crt_set_key_usage(certificate, GNUTLS_KEY_DIGITAL_SIGNATURE) == 0 &&
        gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA512, 0) == 0;
    if (!made) return fail("endpoint certificate could not be made");

    auto id = certificate_key_id(certificate);
    if (!id) return fail("endpoint certificate could not be made");
    identity.id = std::move(*id);
    return identity;
}

Result<Credentials> make_credentials(const Identity& identity,
                                     gnutls_certificate_verify_function* verify) {
    gnutls_certificate_credentials_t raw = nullptr;
    if (gnutls_certificate_allocate_credentials(&raw) != 0) {
        return fail("endpoint credentials could not be made");
    }
    Credentials credentials(raw);
    gnutls_x509_crt_t chain[] = {identity.certificate.get()};
    if (gnutls_certificate_set_x509_key(raw, chain, 1, identity.key.get()) < 0) {
        return fail("endpoint credentials could not be made");
    }
    gnutls_certificate_set_verify_function(raw, verify);
    return credentials;
}

bool configure_session(gnutls_session_t session, const Credentials& credentials) {
    return gnutls_priority_set_direct(session, kPriority, nullptr) == 0 &&
           gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials.get()) == 0;
}

std::optional<std::string> peer_key_id(gnutls_session_t session) {
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_X509) {
        return std::nullopt;
    }
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (!chain || count < 1) return std::nullopt;
    gnutls_x509_crt_t raw = nullptr;
    if (gnutls_x509_crt_init(&raw) != 0) return std::nullopt;
    std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, X509CrtDeleter> certificate(raw);
    if (gnutls_x509_crt_import(raw, &chain[0], GNUTLS_X509_FMT_DER) != 0) return std::nullopt;
    return certificate_key_id(raw);
}

}  // namespace peer_endpoint
