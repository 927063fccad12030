// Fuzzes what a peer's bytes reach in the sync protocol: decode_sync_message, decode_sync_state
// and receive_sync_message into a small document, followed by generate_sync_message. The first
// byte picks the state the message meets: 0 a fresh one, 1 one that has already sent the
// document's first message (so the answer meets what was sent), 2 one resumed from a persisted
// state of shared heads.
// A message that decodes must encode and decode to itself; whatever is received, the document
// must still save and load to the same heads, and whatever is generated must decode.
// Messages are received with the program's own limits: the wire's largest record, and the budget
// of changes from outside that every receiver applies (IncomingBudget). A refused message must
// leave the state as it was, and one past the budget the document too.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "automerge_doc/document.h"
#include "automerge_doc/fuzz/sync_fuzz_doc.h"
#include "automerge_doc/sync.h"

using namespace automerge_doc;

namespace {
// The largest sync message a peer can send (a record of the replication wire).
constexpr std::size_t kMaxSyncRecordBytes = std::size_t{128} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Bytes saved = fuzz::sync_fuzz_document();
    if (size == 0) return 0;
    const std::span<const std::uint8_t> message(data + 1, size - 1);

    if (auto m = decode_sync_message(message)) {
        auto again = decode_sync_message(encode_sync_message(*m));
        if (!again || !(*again == *m)) __builtin_trap();
    }
    if (auto s = decode_sync_state(message)) {
        auto again = decode_sync_state(encode_sync_state(*s));
        if (!again || !(*again == *s)) __builtin_trap();
    }

    Options options;
    options.actor = Bytes{0xf0, 0x03};
    options.clock_seconds = [] { return std::int64_t{1'700'000'000}; };
    Document doc = std::move(*Document::load(saved, options));
    SyncState state;
    switch (data[0] % 3) {
        case 1:
            (void)generate_sync_message(doc, state);
            break;
        case 2:
            state.shared_heads = doc.heads();
            state = *decode_sync_state(encode_sync_state(state));
            break;
        default:
            break;
    }
    const auto before_heads = doc.heads();
    const SyncState before_state = state;
    SyncLimits limits;
    limits.max_bytes = kMaxSyncRecordBytes;
    if (auto received = receive_sync_message(doc, state, message, limits); !received) {
        if (!(state == before_state)) __builtin_trap();
        const bool over_budget = received.error().message.find("rows (ops") != std::string::npos;
        if (over_budget && doc.heads() != before_heads) __builtin_trap();
    }
    const auto heads = doc.heads();
    auto reloaded = Document::load(doc.save());
    if (!reloaded || reloaded->heads() != heads) __builtin_trap();
    for (int i = 0; i < 2; ++i) {
        auto reply = generate_sync_message(doc, state);
        if (reply && !decode_sync_message(*reply)) __builtin_trap();
    }
    return 0;
}
