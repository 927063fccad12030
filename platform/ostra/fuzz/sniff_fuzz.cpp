// Header sniffing reads untrusted bytes: it must never read out of bounds or report a zero size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ostra/blobstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto d = ostra::blobstore::sniff({data, size});
    if (d && (d->width == 0 || d->height == 0)) std::abort();
    return 0;
}
