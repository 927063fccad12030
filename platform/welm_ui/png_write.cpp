#include "welm_ui/png_write.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "page_block/page_block.h"

namespace welm_ui::png {

namespace {

// The largest width and height written (the limit libpng applies by default).
constexpr std::uint32_t kMaxSide = 1'000'000;
// The image data is compressed in stripes of whole rows, several at once on threads of their own.
// A stripe holds at least kMinStripeBytes of filtered rows (so small images stay on the calling
// thread) and at most kMaxStripeBytes or one row (so memory stays bounded on large ones); the split
// depends on the image's size alone, so an image always gives the same bytes.
constexpr std::size_t kStripesAtOnce = 4;
constexpr std::size_t kMinStripeBytes = 256 * 1024;
constexpr std::size_t kMaxStripeBytes = 1024 * 1024;
constexpr int kLevel = 1;

// Room a compressor's state takes at kLevel: its window, hash chains and pending output.
constexpr std::size_t kCompressorBytes = 320 * 1024;

// A stripe's rows and its compressor's state live in one block of memory, taken at once for all
// the stripes of a round: fresh pages cost a fault each, and a block of whole huge pages costs
// one per 2 MiB. The compressed bytes go to the heap, where only the pages written are touched.
struct Stripe {
    std::uint8_t* rows = nullptr;  // each row: its filter byte, then its pixels
    std::size_t size = 0;          // bytes in `rows`
    std::uint8_t* room = nullptr;  // kCompressorBytes for the compressor's state
    std::size_t used = 0;
    std::unique_ptr<std::uint8_t[]> packed;  // the rows as raw DEFLATE data
    std::size_t packed_size = 0;
    std::size_t packed_room = 0;
    std::uint32_t adler = 1;  // the Adler-32 of `rows`
    z_stream z{};
    bool started = false;
    bool ok = false;
};

// The compressor's allocations: from the stripe's room while it lasts, then from the heap.
voidpf take(voidpf opaque, uInt items, uInt size) {
    auto& stripe = *static_cast<Stripe*>(opaque);
    const std::size_t bytes = (std::size_t{items} * size + 63) / 64 * 64;
    if (kCompressorBytes - stripe.used >= bytes) {
        std::uint8_t* at = stripe.room + stripe.used;
        stripe.used += bytes;
        return at;
    }
    return std::malloc(bytes);
}

void give(voidpf opaque, voidpf address) {
    const auto& stripe = *static_cast<const Stripe*>(opaque);
    auto* at = static_cast<std::uint8_t*>(address);
    if (at < stripe.room || at >= stripe.room + kCompressorBytes) std::free(address);
}

// Readies a stripe's compressor and its output on the calling thread (the workers allocate
// nothing). False when memory runs out.
bool start_stripe(Stripe& stripe) {
    stripe.used = 0;
    stripe.z = z_stream{};
    stripe.z.zalloc = take;
    stripe.z.zfree = give;
    stripe.z.opaque = &stripe;
    if (deflateInit2(&stripe.z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    stripe.started = true;
    const std::size_t bound = deflateBound(&stripe.z, static_cast<uLong>(stripe.size)) + 64;
    if (stripe.packed_room < bound) {
        stripe.packed.reset(new (std::nothrow) std::uint8_t[bound]);
        stripe.packed_room = stripe.packed ? bound : 0;
    }
    return stripe.packed != nullptr;
}

// Compresses a stripe into raw DEFLATE data that the next stripe's can follow: the last stripe's
// ends the stream; the others end with a sync flush, on a byte boundary, without a final block.
// Each stripe starts a stream of its own, so no stripe refers back into another.
void deflate_stripe(Stripe& stripe, bool last) noexcept {
    stripe.ok = false;
    stripe.adler = static_cast<std::uint32_t>(adler32_z(1, stripe.rows, stripe.size));
    z_stream& z = stripe.z;
    z.next_in = stripe.rows;
    z.avail_in = static_cast<uInt>(stripe.size);
    z.next_out = stripe.packed.get();
    z.avail_out = static_cast<uInt>(stripe.packed_room);
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The room is deflateBound's and more, so one call always finishes.
    stripe.ok =
        last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out != 0;
    stripe.packed_size = z.total_out;
}

void end_stripe(Stripe& stripe) {
    if (stripe.started) deflateEnd(&stripe.z);
    stripe.started = false;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), bytes, bytes + 4);
}

// Appends a chunk's length (filled in by end_chunk) and type; returns where the chunk starts.
std::size_t begin_chunk(std::vector<std::uint8_t>& out, std::string_view type) {
    const std::size_t start = out.size();
    append_u32(out, 0);
    out.insert(out.end(), type.begin(), type.end());
    return start;
}

// Fills in the length of the chunk that starts at `start` and appends its CRC.
void end_chunk(std::vector<std::uint8_t>& out, std::size_t start) {
    const auto length = static_cast<std::uint32_t>(out.size() - start - 8);
    for (int i = 0; i < 4; ++i) out[start + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    const std::uint8_t* typed = out.data() + start + 4;
    append_u32(out, static_cast<std::uint32_t>(crc32_z(0, typed, length + 4)));
}

bool write_png(std::uint32_t width, std::uint32_t height, bool alpha, RowSource row,
               const void* context, std::vector<std::uint8_t>& out) {
    const std::size_t row_bytes = std::size_t{width} * (alpha ? 4 : 3);
    const std::size_t line = row_bytes + 1;
    const std::size_t total = line * height;
    const std::size_t wanted = std::clamp<std::size_t>(total / kMinStripeBytes, 1, kStripesAtOnce);
    const std::size_t rows_per_stripe = std::clamp<std::size_t>(
        (height + wanted - 1) / wanted, 1, std::max<std::size_t>(kMaxStripeBytes / line, 1));

    constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    const std::size_t header = begin_chunk(out, "IHDR");
    append_u32(out, width);
    append_u32(out, height);
    // 8 bits a sample, RGB or RGBA, DEFLATE, adaptive filtering (each row says its filter: none),
    // not interlaced.
    const std::uint8_t format[5] = {8, static_cast<std::uint8_t>(alpha ? 6 : 2), 0, 0, 0};
    out.insert(out.end(), format, format + 5);
    end_chunk(out, header);

    std::array<Stripe, kStripesAtOnce> stripes;
    const std::size_t stripe_bytes = rows_per_stripe * line;
    const std::size_t block_bytes = kStripesAtOnce * (stripe_bytes + kCompressorBytes);
    // Whole huge pages when there is more than one stripe to a round; else the heap.
    const std::size_t rounded =
        (block_bytes + page_block::kHugePage - 1) / page_block::kHugePage * page_block::kHugePage;
    const page_block::PageBlock block(
        rows_per_stripe < height ? rounded : stripe_bytes + kCompressorBytes, false);
    auto* memory = reinterpret_cast<std::uint8_t*>(block.data());
    for (std::size_t k = 0; k < kStripesAtOnce; ++k) {
        stripes[k].rows = memory;
        stripes[k].room = memory + stripe_bytes;
        memory += stripe_bytes + kCompressorBytes;
        if (rows_per_stripe >= height) break;
    }
    struct Ending {
        std::array<Stripe, kStripesAtOnce>& stripes;
        ~Ending() {
            for (Stripe& stripe : stripes) end_stripe(stripe);
        }
    } ending{stripes};

    std::uint32_t adler = 1;
    std::uint32_t y = 0;
    bool first = true;
    while (y < height) {
        // Each stripe but the round's last is compressed on a thread of its own as soon as its
        // rows are in, while the next stripe's rows are gathered; the last on this thread.
        struct Workers {
            std::array<std::thread, kStripesAtOnce> threads;
            ~Workers() {
                for (std::thread& thread : threads) {
                    if (thread.joinable()) thread.join();
                }
            }
        } workers;
        std::size_t count = 0;
        for (; count < kStripesAtOnce && y < height; ++count) {
            Stripe& stripe = stripes[count];
            const auto rows =
                static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_stripe, height - y));
            stripe.size = line * rows;
            for (std::uint32_t i = 0; i < rows; ++i) {
                std::uint8_t* at = stripe.rows + line * i;
                at[0] = 0;
                std::memcpy(at + 1, row(y + i, context), row_bytes);
            }
            y += rows;
            end_stripe(stripe);
            if (!start_stripe(stripe)) return false;
            if (count + 1 == kStripesAtOnce || y == height) {
                deflate_stripe(stripe, y == height);
                continue;
            }
            try {
                workers.threads[count] = std::thread([&stripe] { deflate_stripe(stripe, false); });
            } catch (const std::system_error&) {
                deflate_stripe(stripe, false);
            }
        }
        const bool last_round = y == height;
        for (std::thread& thread : workers.threads) {
            if (thread.joinable()) thread.join();
        }

        const std::size_t data = begin_chunk(out, "IDAT");
        if (first) {
            // The zlib header: DEFLATE with a 32 KiB window, the fastest level, no dictionary.
            out.push_back(0x78);
            out.push_back(0x01);
            first = false;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Stripe& stripe = stripes[k];
            if (!stripe.ok) return false;
            out.insert(out.end(), stripe.packed.get(), stripe.packed.get() + stripe.packed_size);
            adler = static_cast<std::uint32_t>(
                adler32_combine(adler, stripe.adler, static_cast<z_off_t>(stripe.size)));
        }
        if (last_round) append_u32(out, adler);
        end_chunk(out, data);
    }
    end_chunk(out, begin_chunk(out, "IEND"));
    return true;
}

}  // namespace

bool write(std::uint32_t width, std::uint32_t height, bool alpha, RowSource row,
           const void* context, std::vector<std::uint8_t>& out) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    const std::size_t start = out.size();
    bool written = false;
    try {
        written = write_png(width, height, alpha, row, context, out);
    } catch (const std::bad_alloc&) {
    }
    if (!written) out.resize(start);
    return written;
}

}  // namespace welm_ui::png
