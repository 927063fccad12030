// What travels on a sync connection ("welm-chat-sync/0"), besides QUIC itself.
//
// Each side opens unidirectional streams only. Every stream starts with one byte naming what it
// carries:
//   'S'  the control stream, one per side and connection: records back to back, each
//        [type: 1 byte][body length: 4 bytes, little-endian][body]. The first record is a Hello.
//          1 Hello         [protocol version: 1 byte][instance: 16 random bytes of the process]
//          2 Sync          one message of the document sync protocol
//          3 BlobWant      the 64 lower-case hex digits of a blob id: send me this blob
//          4 BlobMissing   the 64 digits: I do not have it, or will not send it
//   'B'  one blob: [id: 64 lower-case hex digits][length: 8 bytes, little-endian][the bytes],
//        then the end of the stream.
// Anything else (an unknown type or stream kind, a length past a record's limit, a Hello that is
// not first or comes twice) is a protocol error that ends the connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"

namespace replication {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kControlStream = 'S';
inline constexpr std::uint8_t kBlobStream = 'B';
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kInstanceBytes = 16;
inline constexpr std::size_t kBlobIdDigits = 64;
inline constexpr std::size_t kRecordHeaderBytes = 5;
inline constexpr std::size_t kBlobHeaderBytes = kBlobIdDigits + 8;
// The largest sync message taken from a peer (the first sync of a large document is one message).
inline constexpr std::size_t kMaxSyncRecordBytes = std::size_t{128} << 20;
// The largest blob, as the blob store takes it.
inline constexpr std::uint64_t kMaxBlobBytes = std::uint64_t{32} << 20;

enum class RecordType : std::uint8_t { Hello = 1, Sync = 2, BlobWant = 3, BlobMissing = 4 };

struct RecordHeader {
    RecordType type = RecordType::Hello;
    std::uint32_t length = 0;
};

using Instance = std::array<std::uint8_t, kInstanceBytes>;

struct Hello {
    std::uint8_t version = kProtocolVersion;
    Instance instance{};
};

struct BlobHeader {
    std::string id;
    std::uint64_t length = 0;
};

template <class T>
using WireResult = welm::Expected<T, std::string>;

Bytes encode_record(RecordType type, std::span<const std::uint8_t> body);
Bytes encode_hello(const Hello& hello);
Bytes encode_blob_header(const BlobHeader& header);

// Errors: "unknown record type N", "record of type N is N bytes long" (past its limit or, for
// the fixed-size ones, not their size).
WireResult<RecordHeader> decode_record_header(
    std::span<const std::uint8_t, kRecordHeaderBytes> bytes);
// Errors: "hello of protocol version N" for any version but ours.
WireResult<Hello> decode_hello(std::span<const std::uint8_t> body);
// A blob id of a BlobWant or BlobMissing body. Error: "not a blob id".
WireResult<std::string> decode_blob_id(std::span<const std::uint8_t> body);
// Errors: "not a blob id", "blob of N bytes" (past kMaxBlobBytes).
WireResult<BlobHeader> decode_blob_header(std::span<const std::uint8_t, kBlobHeaderBytes> bytes);

// A record of a peer's control stream, as the connection acts on it.
struct ControlRecord {
    RecordType type = RecordType::Hello;
    Hello hello;          // Hello
    std::string blob_id;  // BlobWant, BlobMissing
    Bytes message;        // Sync: one message of the document sync protocol
};

// The record of `type` (from a header decode_record_header took) with `body`, as the first
// record of its stream or a later one. Errors: "the first record is no hello", "a second hello",
// and those of decode_hello and decode_blob_id.
WireResult<ControlRecord> read_control_record(RecordType type, Bytes body, bool first);

// Exactly 64 lower-case hex digits.
bool is_wire_blob_id(std::string_view id);

}  // namespace replication
