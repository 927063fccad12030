// Helpers for the tests of changes from outside: chunks built from changes, compressed chunks,
// and a receiver in the middle of a sync.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/document.h"
#include "automerge_doc/sync.h"
#include "automerge_doc/tests/test_support.h"

namespace automerge_doc::testing {

inline std::string repeated(std::string_view unit, std::size_t chars) {
    std::string out;
    out.reserve(chars);
    while (out.size() < chars) out += unit.substr(0, chars - out.size());
    return out;
}

// A type-2 chunk of the same change as a type-1 chunk: its contents deflated, its checksum that
// of the plain chunk.
inline Bytes compressed(std::span<const std::uint8_t> plain) {
    auto chunk = codec::read_chunk(plain);
    EXPECT_TRUE(chunk);
    const Bytes deflated = codec::deflate_raw(chunk->contents(), 9);
    Bytes out;
    for (std::uint8_t b : codec::kMagic) out.push_back(b);
    for (std::size_t i = 0; i < 4; ++i) out.push_back(chunk->hash[i]);
    out.push_back(static_cast<std::uint8_t>(codec::ChunkType::CompressedChange));
    codec::write_uleb(out, deflated.size());
    out.insert(out.end(), deflated.begin(), deflated.end());
    return out;
}

// The chunks of a sequence, one entry each.
inline std::vector<Bytes> split_chunks(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto frame = codec::frame_chunk(bytes.subspan(pos));
        EXPECT_TRUE(frame);
        if (!frame) break;
        out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                         bytes.begin() + static_cast<std::ptrdiff_t>(pos + frame->size));
        pos += frame->size;
    }
    return out;
}

// A receiver with a history and a sync state in the middle of a conversation.
struct Receiver {
    Document doc = make_doc({0x0a});
    SyncState state;

    Receiver() {
        const ObjId t = *doc.put_object(ObjId::root(), "note", ObjType::Text);
        EXPECT_TRUE(doc.splice_text(t, 0, 0, "before"));
        doc.commit();
        EXPECT_TRUE(generate_sync_message(doc, state));
    }
};

// A sync message that carries `chunks`, one entry each.
inline Bytes message_of(std::vector<Bytes> chunks,
                        SyncMessageVersion version = SyncMessageVersion::V1) {
    SyncMessage m;
    m.version = version;
    m.changes = std::move(chunks);
    m.flags = kSyncFlagSupportsReset;
    return encode_sync_message(m);
}

}  // namespace automerge_doc::testing
