// A peer's streams as the network reads them. The first byte of the input is the stream's kind:
// a control stream ('S') is read record by record, header then body, until the first protocol
// error; a blob stream ('B') is read for its header. Whatever is read must encode to the bytes it
// came from, and no length may pass its record's limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "replication/wire.h"

using namespace replication;

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void read_control(std::span<const std::uint8_t> in) {
    bool first = true;
    while (in.size() >= kRecordHeaderBytes) {
        const auto head = in.first<kRecordHeaderBytes>();
        auto header = decode_record_header(head);
        if (!header) return;
        require(header->type != RecordType::Sync || header->length <= kMaxSyncRecordBytes);
        in = in.subspan(kRecordHeaderBytes);
        if (in.size() < header->length) return;  // the stream ends inside the record
        const auto body = in.first(header->length);
        in = in.subspan(header->length);
        const Bytes again = encode_record(header->type, body);
        require(std::equal(again.begin(), again.begin() + kRecordHeaderBytes, head.begin()));

        auto record = read_control_record(header->type, Bytes(body.begin(), body.end()), first);
        if (!record) return;  // a protocol error ends the connection
        first = false;
        require(record->type == header->type);
        switch (record->type) {
            case RecordType::Hello: {
                const Bytes written = encode_hello(record->hello);
                require(std::equal(written.begin() + kRecordHeaderBytes, written.end(),
                                   body.begin(), body.end()));
                break;
            }
            case RecordType::BlobWant:
            case RecordType::BlobMissing: {
                require(is_wire_blob_id(record->blob_id));
                const auto written = as_bytes(record->blob_id);
                require(std::equal(written.begin(), written.end(), body.begin(), body.end()));
                break;
            }
            case RecordType::Sync:
                require(!record->message.empty() &&
                        std::equal(record->message.begin(), record->message.end(), body.begin(),
                                   body.end()));
                break;
        }
    }
}

void read_blob(std::span<const std::uint8_t> in) {
    if (in.size() < kBlobHeaderBytes) return;
    const auto head = in.first<kBlobHeaderBytes>();
    auto header = decode_blob_header(head);
    if (!header) return;
    require(is_wire_blob_id(header->id) && header->length <= kMaxBlobBytes);
    const Bytes written = encode_blob_header(*header);
    require(std::equal(written.begin(), written.end(), head.begin(), head.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] == kControlStream) read_control(rest);
    if (data[0] == kBlobStream) read_blob(rest);
    return 0;
}
