// Every decoder of the chat records: no input crashes or hangs, a failure always names where
// reading stopped, and a record read back from its own text is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/json_forms.h"

namespace {

// For a failed read, only the error position is checked. For a successful one, the record is
// written, read back and written again, and it aborts unless the second read succeeds, equals the
// first record and writes the same text. to_debug then runs on the record, but only so that a
// crash there would surface.
template <class T, class Encode>
void check(const json_records::Result<T>& value, Encode encode,
           json_records::Result<T> (*decode)(std::string_view)) {
    if (!value) {
        if (value.error().line == 0) std::abort();
        return;
    }
    auto text = encode(*value);
    auto again = decode(text);
    // The fuzz input itself need not equal `text`: whitespace, key order, array forms, skipped
    // unknown keys and defaulted fields all vanish once the record is written in its compact form.
    if (!again || !(*again == *value) || encode(*again) != text) std::abort();
    (void)json_records::to_debug(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same bytes go to every decoder in turn, and each check stands alone, so most inputs are
    // refused by all but at most one record form.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check(chat::decode_resource_ref(input), chat::encode_resource_ref, chat::decode_resource_ref);
    check(chat::decode_call_continuation(input), chat::encode_call_continuation, chat::decode_call_continuation);
    check(chat::decode_stored_transition(input), chat::encode_stored_transition, chat::decode_stored_transition);
    check(chat::decode_optional_reasoning(input), chat::encode_optional_reasoning, chat::decode_optional_reasoning);
    check(chat::decode_step_outcome(input), chat::encode_step_outcome, chat::decode_step_outcome);
    check(chat::decode_agent_work(input), chat::encode_agent_work, chat::decode_agent_work);
    // Attachment, Mention and ChannelKind have no chat wrappers, so the generic templates are
    // passed directly as the encode and decode functions.
    check(json_records::from_json<chat::Attachment>(input), json_records::to_json<chat::Attachment>,
          json_records::from_json<chat::Attachment>);
    check(json_records::from_json<chat::Mention>(input), json_records::to_json<chat::Mention>,
          json_records::from_json<chat::Mention>);
    check(json_records::from_json<chat::ChannelKind>(input), json_records::to_json<chat::ChannelKind>,
          json_records::from_json<chat::ChannelKind>);
    return 0;
}
