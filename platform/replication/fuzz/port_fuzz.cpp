// The text of the kept sync-port file and of the WELM_SYNC_PORT variable. Whatever is taken as a
// port is one from 1 to 65535 whose decimal text reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "replication/port.h"

using namespace replication;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto port = parse_port(text);
    if (!port) return 0;
    if (*port == 0) __builtin_trap();
    const auto again = parse_port(std::to_string(*port) + "\n");
    if (!again || *again != *port) __builtin_trap();
    return 0;
}
