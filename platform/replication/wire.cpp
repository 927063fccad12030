/*
 * Encodes and decodes the framing of the sync wire format: control records with a one-byte type
 * and four-byte little-endian length, Hello bodies, and blob stream headers. Decoding has two
 * steps. decode_record_header checks the type and its allowed length from the five header bytes,
 * so the caller knows how much body to read. read_control_record then turns that body into a
 * ControlRecord and enforces that only the first record is a Hello. Every failure is returned as
 * text in a WireResult, never thrown.
 */
#include "replication/wire.h"

#include <string_view>

namespace replication {

namespace {

// Writes the lowest `bytes` bytes of value, least significant first; e.g. 0x0102 with 4 gives 02
// 01 00 00, and bits above those bytes are dropped.
void put_le(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    // Reads from the last byte down, shifting earlier ones in; 02 01 00 00 gives back 0x0102.
    // Callers here pass spans of 4 or 8 bytes.
    for (std::size_t i = bytes.size(); i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
}

// A view over the same bytes, valid only as long as they are.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool is_wire_blob_id(std::string_view id) {
    // Upper-case hex is rejected, so an id has exactly one spelling on the wire.
    if (id.size() != kBlobIdDigits) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Bytes encode_record(RecordType type, std::span<const std::uint8_t> body) {
    Bytes out;
    out.reserve(kRecordHeaderBytes + body.size());
    // The five-byte header comes first: the type byte, then the body size in four little-endian
    // bytes.
    out.push_back(static_cast<std::uint8_t>(type));
    put_le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes encode_hello(const Hello& hello) {
    Bytes body;
    // The version, then the instance bytes: 1 + kInstanceBytes in all, the exact length
    // decode_record_header demands of a Hello.
    body.push_back(hello.version);
    body.insert(body.end(), hello.instance.begin(), hello.instance.end());
    return encode_record(RecordType::Hello, body);
}

Bytes encode_blob_header(const BlobHeader& header) {
    // The id characters go out as they are, followed by the length in eight bytes, the same split
    // decode_blob_header reads.
    Bytes out(header.id.begin(), header.id.end());
    put_le(out, header.length, 8);
    return out;
}

WireResult<RecordHeader> decode_record_header(
    std::span<const std::uint8_t, kRecordHeaderBytes> bytes) {
    const std::uint8_t code = bytes[0];
    const auto length = static_cast<std::uint32_t>(get_le(bytes.subspan(1, 4)));
    // Captures code and length so each branch can report the size it rejected.
    const auto wrong_length = [&] {
        return welm::unexpected("record of type " + std::to_string(code) + " is " +
                                std::to_string(length) + " bytes long");
    };
    switch (code) {
        case static_cast<std::uint8_t>(RecordType::Hello):
            // Hello and the blob-id records have fixed sizes, checked here before any body is
            // read.
            if (length != 1 + kInstanceBytes) return wrong_length();
            break;
        case static_cast<std::uint8_t>(RecordType::Sync):
            // An empty Sync is refused, as is one past kMaxSyncRecordBytes, before the caller
            // reads its body.
            if (length == 0 || length > kMaxSyncRecordBytes) return wrong_length();
            break;
        case static_cast<std::uint8_t>(RecordType::BlobWant):
        case static_cast<std::uint8_t>(RecordType::BlobMissing):
            if (length != kBlobIdDigits) return wrong_length();
            break;
        default:
            return welm::unexpected("unknown record type " + std::to_string(code));
    }
    return RecordHeader{static_cast<RecordType>(code), length};
}

WireResult<Hello> decode_hello(std::span<const std::uint8_t> body) {
    // The length is checked again so this also holds for bodies that did not pass through
    // decode_record_header.
    if (body.size() != 1 + kInstanceBytes) return welm::unexpected(std::string("not a hello"));
    if (body[0] != kProtocolVersion) {
        return welm::unexpected("hello of protocol version " + std::to_string(body[0]));
    }
    Hello hello;
    hello.version = body[0];
    std::copy(body.begin() + 1, body.end(), hello.instance.begin());
    return hello;
}

WireResult<std::string> decode_blob_id(std::span<const std::uint8_t> body) {
    const std::string_view id = as_text(body);
    // The string is built only after validation, so a failure copies nothing.
    if (!is_wire_blob_id(id)) return welm::unexpected(std::string("not a blob id"));
    return std::string(id);
}

WireResult<ControlRecord> read_control_record(RecordType type, Bytes body, bool first) {
    // first must be true exactly when the type is Hello, so a non-Hello first record and a later
    // Hello both fail here.
    if (first != (type == RecordType::Hello)) {
        return welm::unexpected(
            std::string(first ? "the first record is no hello" : "a second hello"));
    }
    ControlRecord record;
    record.type = type;
    // type comes from decode_record_header, which yields only these four values, so the switch has
    // no default.
    switch (type) {
        case RecordType::Hello: {
            auto hello = decode_hello(body);
            if (!hello) return welm::unexpected(hello.error());
            record.hello = *hello;
            break;
        }
        case RecordType::BlobWant:
        case RecordType::BlobMissing: {
            auto id = decode_blob_id(body);
            if (!id) return welm::unexpected(id.error());
            record.blob_id = std::move(*id);
            break;
        }
        case RecordType::Sync:
            // The body is moved in, so a large sync message is not copied.
            record.message = std::move(body);
            break;
    }
    return record;
}

WireResult<BlobHeader> decode_blob_header(std::span<const std::uint8_t, kBlobHeaderBytes> bytes) {
    auto id = decode_blob_id(bytes.first(kBlobIdDigits));
    if (!id) return welm::unexpected(id.error());
    // These are the eight bytes after the 64-digit id; a length past kMaxBlobBytes is refused
    // before any blob bytes are read.
    const std::uint64_t length = get_le(bytes.subspan(kBlobIdDigits, 8));
    if (length > kMaxBlobBytes)
        return welm::unexpected("blob of " + std::to_string(length) + " bytes");
    return BlobHeader{std::move(*id), length};
}

}  // namespace replication
