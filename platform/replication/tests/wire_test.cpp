/*
 * Tests the replication wire codec. Raw record headers are decoded and checked against their
 * type's allowed lengths. Hello and blob headers round-trip, and their version, size and id limits
 * are enforced. Control records are read according to whether they arrive first on a link. The
 * local `header` helper builds header bytes by hand, so the decoder also sees lengths and types
 * that no encoder would write.
 */
#include "replication/wire.h"

#include <gtest/gtest.h>

#include <string>

namespace replication {
namespace {

// Lays out a header as the type byte, then the length in little-endian order; for example, length
// 17 gives 0x11, 0, 0, 0.
std::array<std::uint8_t, kRecordHeaderBytes> header(std::uint8_t type, std::uint32_t length) {
    return {type, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// The cases pin each type's length rule: type 1 takes exactly 17 bytes, and type 2 takes 1 up to
// kMaxSyncRecordBytes (134217728, going by the error for one more). Type 3 accepts 64 and type 4
// refuses 65. Types 0 and 5 and above are unknown whatever their length.
TEST(Wire, RecordHeadersAreCheckedAgainstTheirType) {
    const struct {
        std::uint8_t type;
        std::uint32_t length;
        const char* error;  // empty: accepted
    } cases[] = {
        {1, 17, ""},
        {1, 16, "record of type 1 is 16 bytes long"},
        {2, 1, ""},
        {2, static_cast<std::uint32_t>(kMaxSyncRecordBytes), ""},
        {2, static_cast<std::uint32_t>(kMaxSyncRecordBytes) + 1,
         "record of type 2 is 134217729 bytes long"},
        {2, 0, "record of type 2 is 0 bytes long"},
        {3, 64, ""},
        {4, 65, "record of type 4 is 65 bytes long"},
        {0, 0, "unknown record type 0"},
        {5, 64, "unknown record type 5"},
        {255, 0xffffffff, "unknown record type 255"},
    };
    for (const auto& c : cases) {
        const auto bytes = header(c.type, c.length);
        auto decoded = decode_record_header(bytes);
        // An accepted header must give back the same type and length it was built from.
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(decoded) << int(c.type) << " " << c.length << ": " << decoded.error();
            EXPECT_EQ(static_cast<int>(decoded->type), c.type);
            EXPECT_EQ(decoded->length, c.length);
        } else {
            ASSERT_FALSE(decoded) << int(c.type) << " " << c.length;
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(Wire, HelloAndBlobHeadersRoundTrip) {
    Hello hello;
    for (std::size_t i = 0; i < kInstanceBytes; ++i)
        hello.instance[i] = static_cast<std::uint8_t>(i * 13);
    const Bytes record = encode_hello(hello);
    // The hello body is 17 bytes: one protocol version byte followed by the kInstanceBytes of the
    // instance.
    ASSERT_EQ(record.size(), kRecordHeaderBytes + 17);
    auto head = decode_record_header(
        std::span<const std::uint8_t, kRecordHeaderBytes>(record.data(), kRecordHeaderBytes));
    ASSERT_TRUE(head);
    auto back = decode_hello(std::span(record).subspan(kRecordHeaderBytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->instance, hello.instance);
    Bytes other_version(record.begin() + kRecordHeaderBytes, record.end());
    // The version is the body's first byte, so overwriting it with 2 must be refused with the
    // version named.
    other_version[0] = 2;
    EXPECT_EQ(decode_hello(other_version).error(), "hello of protocol version 2");

    const std::string id(64, 'e');
    const Bytes blob = encode_blob_header(BlobHeader{id, kMaxBlobBytes});
    auto parsed = decode_blob_header(
        std::span<const std::uint8_t, kBlobHeaderBytes>(blob.data(), kBlobHeaderBytes));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, id);
    EXPECT_EQ(parsed->length, kMaxBlobBytes);

    // One byte over kMaxBlobBytes is refused, and the error shows the length the header carried.
    const Bytes too_big = encode_blob_header(BlobHeader{id, kMaxBlobBytes + 1});
    EXPECT_EQ(decode_blob_header(
                  std::span<const std::uint8_t, kBlobHeaderBytes>(too_big.data(), kBlobHeaderBytes))
                  .error(),
              "blob of 33554433 bytes");
    // An id of the right length is still refused if it has upper-case letters, a 'g' or spaces.
    for (const std::string& bad :
         {std::string(64, 'E'), std::string(63, 'e') + "g", std::string(64, ' ')}) {
        const Bytes wrong = encode_blob_header(BlobHeader{bad, 1});
        EXPECT_EQ(decode_blob_header(std::span<const std::uint8_t, kBlobHeaderBytes>(
                                         wrong.data(), kBlobHeaderBytes))
                      .error(),
                  "not a blob id")
            << bad;
    }
}

// A hello first and only first; each record's body read as its type says.
TEST(Wire, ControlRecordsAreReadInTheirPlace) {
    const Bytes hello_record = encode_hello(Hello{kProtocolVersion, Instance{7}});
    // Only the body is kept, because read_control_record is handed the type separately from the
    // bytes.
    const Bytes hello(hello_record.begin() + kRecordHeaderBytes, hello_record.end());
    const std::string id(64, 'a');
    const Bytes blob(id.begin(), id.end());
    const struct {
        RecordType type;
        Bytes body;
        bool first;
        const char* error;  // empty: read
    } cases[] = {
        {RecordType::Hello, hello, true, ""},
        {RecordType::Hello, hello, false, "a second hello"},
        {RecordType::Sync, {0x42}, true, "the first record is no hello"},
        {RecordType::BlobWant, blob, true, "the first record is no hello"},
        {RecordType::Hello, Bytes(1 + kInstanceBytes, 0), true, "hello of protocol version 0"},
        {RecordType::Sync, {0x42, 1}, false, ""},
        {RecordType::BlobWant, blob, false, ""},
        {RecordType::BlobMissing, blob, false, ""},
        {RecordType::BlobMissing, Bytes(64, 'A'), false, "not a blob id"},
    };
    for (const auto& c : cases) {
        auto record = read_control_record(c.type, c.body, c.first);
        // A non-empty error string marks a case that must fail with exactly that message.
        if (*c.error) {
            ASSERT_FALSE(record) << c.error;
            EXPECT_EQ(record.error(), c.error);
            continue;
        }
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->type, c.type);
        // Each type fills a different field: Hello fills hello, Sync fills message with the body
        // unchanged, and the blob types fill blob_id.
        if (c.type == RecordType::Hello) {
            EXPECT_EQ(record->hello.instance, Instance{7});
        } else if (c.type == RecordType::Sync) {
            EXPECT_EQ(record->message, c.body);
        } else {
            EXPECT_EQ(record->blob_id, id);
        }
    }
}

}  // namespace
}  // namespace replication
