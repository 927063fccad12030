// Signed changes. Every change a copy commits carries, as its extra bytes, one signature record:
// the byte kSignatureTag, the copy's sync key (32 bytes, Ed25519) and that key's signature
// (64 bytes) of the change chunk's contents before the record. The record is hashed with the
// change, so it goes wherever the change goes, through any number of copies, saves and loads,
// and no copy can alter it without making another change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "automerge_doc/document.h"
#include "peer_endpoint/kept_signer.h"

namespace replication {

inline constexpr std::uint8_t kSignatureTag = 0xe1;  // Ed25519, record version 1
inline constexpr std::size_t kSignatureRecordBytes = 1 + 32 + 64;

// The extra bytes of a change signed by `signer`: its signature record.
automerge_doc::ChangeSigner change_signer(const peer_endpoint::KeptSigner& signer);

// `doc` signs every change it commits from now on with `signer`; its signer id is the public key.
void sign_changes(automerge_doc::Document& doc, const peer_endpoint::KeptSigner& signer);

struct ChangeSignature {
    enum class State : std::uint8_t {
        Unsigned,  // no signature record
        Signed,    // `key` signed it
        Forged,    // a record whose signature does not verify
    };
    State state = State::Unsigned;
    peer_endpoint::SigningKey key{};
};

// How the change whose chunk contents are `contents` and whose extra bytes are the last
// `extra_bytes` of them is signed.
ChangeSignature signature_of(std::span<const std::uint8_t> contents, std::size_t extra_bytes);

// A key as 64 lower-case hex digits (a copy's id is its key so written).
std::string key_id(std::span<const std::uint8_t> key);

}  // namespace replication
