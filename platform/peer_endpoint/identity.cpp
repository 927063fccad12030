/*
 * Makes and loads the endpoint's Ed25519 identity and sets up GnuTLS TLS 1.3 sessions around it. A
 * key comes fresh from new_key, or through load_or_create_identity from a PEM file that
 * make_key_file writes once and read_key_file reads back after a permission and size check.
 * identity_for then wraps either key in a new self-signed certificate and takes the id from that
 * certificate's public key. make_credentials and configure_session hand certificate and key to
 * GnuTLS, and peer_key_id derives the other side's id through the same certificate_key_id, so both
 * ids are the hex of the raw 32-byte public key. Buffers here that held the private key are wiped
 * before they are freed.
 */
#include "peer_endpoint/identity.h"

#include <fcntl.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "file_io/file_io.h"
#include "hex/hex.h"
#include "peer_endpoint/kept_identity.h"

namespace peer_endpoint {

namespace {

// GnuTLS priority string: the NORMAL set with every protocol version removed and TLS 1.3 added
// back alone, and TLS 1.3's middlebox compatibility mode turned off.
constexpr char kPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// Size of a raw Ed25519 public key; certificate_key_id refuses any other length, so every id it
// returns is 64 hex digits.
constexpr std::size_t kEd25519KeyBytes = 32;

// Owns a GnuTLS public key made from a certificate, so each early return in certificate_key_id
// frees it.
struct PubkeyDeleter {
    void operator()(gnutls_pubkey_t key) const { gnutls_pubkey_deinit(key); }
};
using Pubkey = std::unique_ptr<std::remove_pointer_t<gnutls_pubkey_t>, PubkeyDeleter>;

// Frees a GnuTLS-allocated buffer without wiping it, as it holds only public key bytes; copying is
// deleted so the buffer is freed exactly once.
struct DatumFree {
    gnutls_datum_t datum{};
    DatumFree() = default;
    DatumFree(const DatumFree&) = delete;
    DatumFree& operator=(const DatumFree&) = delete;
    ~DatumFree() { gnutls_free(datum.data); }
};

// The id of an Ed25519 certificate's key.
std::optional<std::string> certificate_key_id(gnutls_x509_crt_t certificate) {
    // Any key type other than Ed25519 yields no id at all, before any allocation is made.
    if (gnutls_x509_crt_get_pk_algorithm(certificate, nullptr) != GNUTLS_PK_EDDSA_ED25519) {
        return std::nullopt;
    }
    gnutls_pubkey_t raw = nullptr;
    if (gnutls_pubkey_init(&raw) != 0) return std::nullopt;
    // Ownership is taken at once so every later failure still frees the key.
    Pubkey key(raw);
    if (gnutls_pubkey_import_x509(key.get(), certificate, 0) != 0) return std::nullopt;
    DatumFree x;
    gnutls_ecc_curve_t curve{};
    // Only the x value is requested; the y output is passed as null.
    if (gnutls_pubkey_export_ecc_raw(key.get(), &curve, &x.datum, nullptr) != 0)
        return std::nullopt;
    // A curve other than Ed25519 or an x of any length but 32 bytes gives no id; a 32-byte key
    // becomes a 64-character text.
    if (curve != GNUTLS_ECC_CURVE_ED25519 || x.datum.size != kEd25519KeyBytes) return std::nullopt;
    return welm::hex(std::span<const std::uint8_t>(x.datum.data, x.datum.size));
}

}  // namespace

void X509KeyDeleter::operator()(gnutls_x509_privkey_t key) const {
    gnutls_x509_privkey_deinit(key);
}
void X509CrtDeleter::operator()(gnutls_x509_crt_t crt) const {
    gnutls_x509_crt_deinit(crt);
}

// A zero length skips the generator call entirely.
void fill_random(std::uint8_t* data, std::size_t length) {
    if (length > 0) gnutls_rnd(GNUTLS_RND_RANDOM, data, length);
}

namespace {

using KeyPtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, X509KeyDeleter>;

// A self-signed certificate for `key`, and the key's id.
Result<Identity> identity_for(KeyPtr key) {
    // The key is moved in first, so every failure return below frees both the key and the
    // certificate through the Identity's owners.
    Identity identity;
    identity.key = std::move(key);
    gnutls_x509_crt_t certificate = nullptr;
    if (gnutls_x509_crt_init(&certificate) != 0)
        return fail("endpoint certificate could not be made");
    // The certificate is owned as soon as it exists, before any step that can fail.
    identity.certificate.reset(certificate);
    // Sixteen random bytes form the serial; clearing the top bit of the first byte keeps the DER
    // integer positive, e.g. 0xF3 becomes 0x73.
    unsigned char serial[16];
    fill_random(serial, sizeof serial);
    serial[0] &= 0x7f;
    const std::time_t now = std::time(nullptr);
    // The common name is only a label; peers check the key, never the name or the dates.
    static constexpr char kName[] = "welm-peer";
    gnutls_x509_privkey_t raw_key = identity.key.get();
    // The && chain stops at the first step that does not return 0. The certificate is signed with
    // its own key and named as its own issuer, which makes it self-signed.
    const bool made =
        gnutls_x509_crt_set_version(certificate, 3) == 0 &&
        gnutls_x509_crt_set_serial(certificate, serial, sizeof serial) == 0 &&
        gnutls_x509_crt_set_activation_time(certificate, now - 3600) == 0 &&
        gnutls_x509_crt_set_expiration_time(certificate, now + 365 * 86400) == 0 &&
        gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, kName,
                                      sizeof kName - 1) == 0 &&
        gnutls_x509_crt_set_key(certificate, raw_key) == 0 &&
        gnutls_x509_crt_set_key_usage(certificate, GNUTLS_KEY_DIGITAL_SIGNATURE) == 0 &&
        gnutls_x509_crt_sign2(certificate, certificate, raw_key, GNUTLS_DIG_SHA512, 0) == 0;
    // Every failing step gives the same text, so the caller cannot tell which one failed.
    if (!made) return fail("endpoint certificate could not be made");

    // The id is read back from the finished certificate through the same function peer_key_id uses
    // on a received one, so both sides derive it identically.
    auto id = certificate_key_id(certificate);
    if (!id) return fail("endpoint certificate could not be made");
    identity.id = std::move(*id);
    return identity;
}

// A new Ed25519 private key; it is owned before generation, so a failed generation still frees it.
Result<KeyPtr> new_key() {
    gnutls_x509_privkey_t key = nullptr;
    if (gnutls_x509_privkey_init(&key) != 0) return fail("endpoint key could not be generated");
    KeyPtr owned(key);
    if (gnutls_x509_privkey_generate(key, GNUTLS_PK_EDDSA_ED25519, 0, 0) != 0) {
        return fail("endpoint key could not be generated");
    }
    return owned;
}

// ---- the kept key ----

constexpr std::size_t kMaxKeyFileBytes = 8192;

// Bytes that held a secret: wiped before they are freed.
struct Secret {
    // Holds raw file bytes of a private key; the destructor overwrites them with zeros before the
    // vector releases them.
    std::vector<std::uint8_t> bytes;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() {
        if (!bytes.empty()) gnutls_memset(bytes.data(), 0, bytes.size());
    }
};

// Owns a GnuTLS-allocated buffer that held a private key: overwritten with zeros, then freed; an
// empty datum is left alone.
struct SecretDatum {
    gnutls_datum_t datum{};
    SecretDatum() = default;
    SecretDatum(const SecretDatum&) = delete;
    SecretDatum& operator=(const SecretDatum&) = delete;
    ~SecretDatum() {
        if (datum.data) {
            gnutls_memset(datum.data, 0, datum.size);
            gnutls_free(datum.data);
        }
    }
};

// Closes its descriptor when it goes out of scope; -1 stands for no descriptor and is never
// closed.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads errno at the moment of the call, so it must run before anything else can change errno.
std::string errno_text() { return std::strerror(errno); }

// Loops over partial writes until every byte is out: e.g. 1000 bytes with a first write of 600
// continue from offset 600 with 400. EINTR retries the same call; any other error returns false
// with errno left for the caller.
bool write_all(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a new key to `path` unless a file is there by then.
Result<void> make_key_file(const std::filesystem::path& path) {
    const auto made_error = [](const std::string& why) {
        return fail("identity key file cannot be made: " + why);
    };
    std::error_code ec;
    const std::filesystem::path dir = path.parent_path();
    // A bare file name has no directory part, so nothing is created and the file goes in the
    // working directory.
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return made_error(ec.message());
    }
    auto key = new_key();
    if (!key) return welm::unexpected(key.error());
    SecretDatum pem;
    // The key is encoded as unencrypted PKCS #8 PEM, the only form read_key_file accepts.
    if (gnutls_x509_privkey_export2_pkcs8(key->get(), GNUTLS_X509_FMT_PEM, nullptr,
                                          GNUTLS_PKCS_PLAIN, &pem.datum) != 0) {
        return made_error("the key cannot be encoded");
    }
    std::uint8_t nonce[8];
    fill_random(nonce, sizeof nonce);
    std::string suffix = ".new-";
    // Each random byte gives one hex digit from its low four bits, e.g. 0x3c gives 'c', so the
    // suffix is ".new-" and eight digits.
    for (std::uint8_t b : nonce) suffix += "0123456789abcdef"[b & 15];
    std::filesystem::path temporary = path;
    temporary += suffix;
    {
        // O_EXCL fails if the temporary name exists in any form, O_NOFOLLOW refuses a symbolic
        // link there, and 0600 leaves the owner alone with access.
        Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0600));
        if (out.fd < 0) return made_error(errno_text());
        // The content is flushed before link can give it its final name; on failure the temporary
        // file is removed and the error text kept from before the unlink.
        if (!write_all(out.fd, pem.datum.data, pem.datum.size) || ::fsync(out.fd) != 0) {
            const std::string why = errno_text();
            ::unlink(temporary.c_str());
            return made_error(why);
        }
    }
    // Linking fails when the file appeared meanwhile: the key that got there first is kept.
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
    // errno is saved before the unlink below, which can overwrite it.
    const int link_errno = errno;
    ::unlink(temporary.c_str());
    // EEXIST counts as success: the file found there is read next, whatever key it holds.
    if (!linked && link_errno != EEXIST) return made_error(std::strerror(link_errno));
    // The directory is flushed so the new link is on disk; an empty directory part means the
    // working directory, and a failure here is ignored.
    Fd directory(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd >= 0) (void)::fsync(directory.fd);
    return {};
}

// Reads the kept key back; open_regular supplies the descriptor, mode and size that the checks
// below use.
Result<KeyPtr> read_key_file(const std::filesystem::path& path) {
    const auto read_error = [](const std::string& why) {
        return fail("identity key file cannot be read: " + why);
    };
    auto opened = file_io::open_regular(path);
    if (!opened) return read_error(opened.error().reason);
    // As with any private key, one that others may read or replace is no longer this copy's
    // alone: it is not used until its owner says so.
    if ((opened->mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened->mode & 07777));
        return fail("identity key file " + path.string() + " may be read or written by other users (mode " +
                    mode + "); it is used once only its owner may: chmod 600 " + path.string());
    }
    // An empty file or one over 8192 bytes is refused with the same text as a file that does not
    // parse.
    if (opened->size == 0 || opened->size > kMaxKeyFileBytes) {
        return fail("identity key file holds no Ed25519 key");
    }
    Secret pem;
    pem.bytes.resize(static_cast<std::size_t>(opened->size));
    std::size_t got = 0;
    // EINTR retries; end of file stops the loop early, leaving got below the stated size, and only
    // those got bytes are parsed.
    while (got < pem.bytes.size()) {
        const ssize_t n = ::read(opened->fd.get(), pem.bytes.data() + got, pem.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return read_error(errno_text());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    gnutls_x509_privkey_t key = nullptr;
    if (gnutls_x509_privkey_init(&key) != 0) return read_error("no memory");
    KeyPtr owned(key);
    const gnutls_datum_t data{pem.bytes.data(), static_cast<unsigned>(got)};
    // Only an unencrypted PKCS #8 PEM holding an Ed25519 key passes; the buffer is wiped when pem
    // goes out of scope on either path.
    if (gnutls_x509_privkey_import_pkcs8(key, &data, GNUTLS_X509_FMT_PEM, nullptr,
                                         GNUTLS_PKCS_PLAIN) != 0 ||
        gnutls_x509_privkey_get_pk_algorithm2(key, nullptr) != GNUTLS_PK_EDDSA_ED25519) {
        return fail("identity key file holds no Ed25519 key");
    }
    return owned;
}

}  // namespace

// A key kept nowhere: it lives only in the returned Identity.
Result<Identity> generate_identity() {
    auto key = new_key();
    if (!key) return welm::unexpected(key.error());
    return identity_for(std::move(*key));
}

Result<Identity> load_or_create_identity(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at the path itself, so a symbolic link there counts as present and
    // make_key_file is not called; read_key_file decides about it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        // make_key_file succeeds too when another process put the file there first; in both cases
        // the file is then read.
        if (auto made = make_key_file(path); !made) return welm::unexpected(made.error());
    }
    // The file is read even just after it was made, so a new and an old key pass the same mode,
    // size and type checks.
    auto key = read_key_file(path);
    if (!key) return welm::unexpected(key.error());
    return identity_for(std::move(*key));
}

// Builds a whole identity, certificate included, and keeps only its id.
Result<std::string> kept_identity_id(const std::filesystem::path& path) {
    auto identity = load_or_create_identity(path);
    if (!identity) return welm::unexpected(identity.error());
    return std::move(identity->id);
}

// The returned credentials own the GnuTLS object; an early failure frees it through that owner.
Result<Credentials> make_credentials(const Identity& identity,
                                     gnutls_certificate_verify_function* verify) {
    gnutls_certificate_credentials_t raw = nullptr;
    if (gnutls_certificate_allocate_credentials(&raw) != 0) {
        return fail("endpoint credentials could not be made");
    }
    Credentials credentials(raw);
    gnutls_x509_crt_t chain[] = {identity.certificate.get()};
    // The chain has one entry, the self-signed certificate; a negative return means failure.
    if (gnutls_certificate_set_x509_key(raw, chain, 1, identity.key.get()) < 0) {
        return fail("endpoint credentials could not be made");
    }
    // GnuTLS calls `verify` on the peer's certificate in each handshake that uses these
    // credentials.
    gnutls_certificate_set_verify_function(raw, verify);
    return credentials;
}

// Sets the TLS 1.3-only priority string first, then the certificate credentials; false if either
// call fails.
bool configure_session(gnutls_session_t session, const Credentials& credentials) {
    return gnutls_priority_set_direct(session, kPriority, nullptr) == 0 &&
           gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials.get()) == 0;
}

std::optional<std::string> peer_key_id(gnutls_session_t session) {
    // Only an X.509 certificate from the peer can carry an id.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_X509) {
        return std::nullopt;
    }
    unsigned count = 0;
    // The first entry of the peer's chain is its own certificate, in DER form; an empty chain
    // gives no id.
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (!chain || count < 1) return std::nullopt;
    gnutls_x509_crt_t raw = nullptr;
    if (gnutls_x509_crt_init(&raw) != 0) return std::nullopt;
    std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, X509CrtDeleter> certificate(raw);
    if (gnutls_x509_crt_import(raw, &chain[0], GNUTLS_X509_FMT_DER) != 0) return std::nullopt;
    // Any key other than a 32-byte Ed25519 one gives no id.
    return certificate_key_id(raw);
}

}  // namespace peer_endpoint
