/*
 * Builds and checks the signature record that a signed change carries as its extra bytes.
 * change_signer returns a closure that signs a change's contents and lays out the tag, the public
 * key and the signature, and sign_changes installs that closure on a document with the public key
 * as its signer id. signature_of finds a record at the end of a change's contents and verifies it
 * against the bytes before it. key_id writes any key as lower-case hex, the form a copy's id
 * takes.
 */
#include "replication/signatures.h"

#include <algorithm>

#include "replication/signature_checks.h"

namespace replication {

automerge_doc::ChangeSigner change_signer(const peer_endpoint::KeptSigner& signer) {
    // The lambda captures the signer by value, so the closure holds its own signer and does not
    // depend on the caller's reference staying alive.
    return [signer](std::span<const std::uint8_t> contents) {
        const peer_endpoint::Signature signature = signer.sign(contents);
        automerge_doc::Bytes record;
        // The reserve covers the three appends in one allocation: 1 tag byte, then the 32-byte
        // key, then the 64-byte signature.
        record.reserve(kSignatureRecordBytes);
        record.push_back(kSignatureTag);
        record.insert(record.end(), signer.public_key().begin(), signer.public_key().end());
        record.insert(record.end(), signature.begin(), signature.end());
        return record;
    };
}

void sign_changes(automerge_doc::Document& doc, const peer_endpoint::KeptSigner& signer) {
    const peer_endpoint::SigningKey& key = signer.public_key();
    doc.set_change_signer(change_signer(signer), automerge_doc::Bytes(key.begin(), key.end()));
}

ChangeSignature signature_of(std::span<const std::uint8_t> contents, std::size_t extra_bytes) {
    ChangeSignature out;
    const std::optional<ClaimedSignature> claimed = read_signature_record(contents, extra_bytes);
    if (!claimed) return out;
    out.key = claimed->key;
    const bool valid = peer_endpoint::verify_signature(
        out.key, contents.first(contents.size() - kSignatureRecordBytes), claimed->signature);
    out.state = valid ? ChangeSignature::State::Signed : ChangeSignature::State::Forged;
    return out;
}

std::string key_id(std::span<const std::uint8_t> key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(key.size() * 2);
    // Each byte gives two digits, high nibble first: 0x3f gives "3f", so a 32-byte key gives 64
    // digits.
    for (const std::uint8_t b : key) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

}  // namespace replication
