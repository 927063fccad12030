// Endpoint addresses arrive as outside text (call tickets read from a shared document).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "peer_endpoint/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = peer_endpoint::parse_endpoint_addr(text);
    if (parsed) {
        // What parses writes back to a text that parses to the same address.
        auto again =
            peer_endpoint::parse_endpoint_addr(peer_endpoint::endpoint_addr_to_json(*parsed));
        if (!again || !(*again == *parsed)) __builtin_trap();
    }
    return 0;
}
