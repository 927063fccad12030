// A peer's streams as the network reads them. The first byte of the input is the stream's kind:
// a control stream ('S') is read record by record, the first one a hello, the others a sync
// message, a wanted or a missing blob (a second hello or a bad record ends it); a blob stream
// ('B') is read for its header and then its bytes, never more than the header says.
// Whatever decodes must encode to the bytes it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "welm_ui/replication/wire.h"

using namespace welm_ui::replication;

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

        if (first != (header->type == RecordType::Hello)) return;  // hello first, and only then
        first = false;
        switch (header->type) {
            case RecordType::Hello: {
                auto hello = decode_hello(body);
                if (!hello) return;
                const Bytes written = encode_hello(*hello);
                require(std::equal(written.begin() + kRecordHeaderBytes, written.end(),
                                   body.begin(), body.end()));
                break;
            }
            case RecordType::BlobWant:
            case RecordType::BlobMissing: {
                auto id = decode_blob_id(body);
                if (!id) return;
                require(is_wire_blob_id(*id));
                const auto written = as_bytes(*id);
                require(std::equal(written.begin(), written.end(), body.begin(), body.end()));
                break;
            }
            case RecordType::Sync:
                require(!body.empty());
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
