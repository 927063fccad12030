// An endpoint identity that outlives the process: an Ed25519 private key kept in a file, so that
// the endpoint's id (its public key) stays the same from one start to the next.
//
// The file is made on first use: a new key in PKCS #8 PEM form, written to a temporary file of
// mode 0600 beside it, flushed, and linked into place only if no file is there yet (two processes
// starting at once end up with the same key). A file that is there is never replaced; one that
// does not hold an Ed25519 key is an error, and so is one that users other than its owner may
// read or write (any of the mode bits 077): it is refused, unread, with the command that fixes
// it, as private keys of other tools are. The key is read by the endpoint library alone
// (EndpointConfig::identity_file) and never leaves it: only the public id is handed out.
#pragma once

#include <filesystem>
#include <string>

#include "peer_endpoint/error.h"

namespace peer_endpoint {

// The id (64 lower-case hex digits of the public key) of the identity kept in `path`, making the
// file when it is missing. Errors: "identity key file cannot be made: ...", "identity key file
// cannot be read: ...", "identity key file <path> may be read or written by other users (mode
// 0644); it is used once only its owner may: chmod 600 <path>", "identity key file holds no
// Ed25519 key".
Result<std::string> kept_identity_id(const std::filesystem::path& path);

}  // namespace peer_endpoint
