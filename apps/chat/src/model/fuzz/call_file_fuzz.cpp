// The kept call-continuation file as the next start reads it: the layer's kept-call form (read
// only up to its size limit), the call fields the layer's session host takes from its state, and
// the chat's own reading of that state. A kept call writes back to the very bytes it came from,
// and when the host and the chat both read the state, they read the same call.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "model/json_forms.h"
#include "welm_ui/kept_state.h"
#include "welm_ui/session_host.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > welm_ui::kept::kMaxFileBytes) return 0;  // refused whole, unread
    const std::span<const std::uint8_t> bytes(data, size);
    const auto call = welm_ui::kept::decode_call(bytes);
    if (!call) return 0;
    const auto written = welm_ui::kept::encode_call(*call);
    require(std::equal(written.begin(), written.end(), bytes.begin(), bytes.end()));

    const auto fields = welm_ui::realtime::read_call_fields(call->state);
    const std::string_view state(reinterpret_cast<const char*>(call->state.bytes.data()),
                                 call->state.bytes.size());
    const auto chat = chat::decode_call_continuation(state);
    if (fields && chat && call->state.format == welm_ui::realtime::SavedState::Format::Json) {
        require(fields->workspace_id == chat->workspace_id &&
                fields->channel_id == chat->channel_id && fields->media == chat->media &&
                fields->controls == chat->controls);
    }
    return 0;
}
