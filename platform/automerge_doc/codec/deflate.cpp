#include "automerge_doc/codec/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>

namespace automerge_doc::codec {

namespace {

// zlib counts in uInt: feed and collect at most this much per call.
constexpr std::size_t kStep = std::size_t{1} << 30;

// A stream of raw DEFLATE (no zlib header) in one direction, ended with its owner: `init` sets it
// up (the zlib init macro), `End` ends it.
template <int (*End)(z_streamp)>
class ZStream {
  public:
    template <class Init>
    explicit ZStream(Init init) {
        ok_ = init(&z_) == Z_OK;
    }
    ~ZStream() {
        if (ok_) End(&z_);
    }
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    z_stream* get() { return &z_; }
    bool ok() const { return ok_; }

    // Once zlib has taken all the input it was given, hands it the next step of `data` from
    // `fed` on (`fed` moves past it).
    void feed(std::span<const std::uint8_t> data, std::size_t& fed) {
        if (z_.avail_in != 0 || fed == data.size()) return;
        const std::size_t n = std::min(data.size() - fed, kStep);
        z_.next_in = const_cast<Bytef*>(data.data() + fed);
        z_.avail_in = static_cast<uInt>(n);
        fed += n;
    }
    // Lets zlib write into `out` from `at` on; how many bytes it may write.
    std::size_t offer(Bytes& out, std::size_t at) {
        const std::size_t room = std::min(out.size() - at, kStep);
        z_.next_out = out.data() + at;
        z_.avail_out = static_cast<uInt>(room);
        return room;
    }

  private:
    z_stream z_{};
    bool ok_ = false;
};

class Deflater : public ZStream<deflateEnd> {
  public:
    explicit Deflater(int level)
        : ZStream([level](z_stream* z) {
              return deflateInit2(z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
          }) {}
};

class Inflater : public ZStream<inflateEnd> {
  public:
    Inflater() : ZStream([](z_stream* z) { return inflateInit2(z, -15); }) {}
};

}  // namespace

Bytes deflate_raw_piece(std::span<const std::uint8_t> data, int level, bool last) {
    Deflater d(level);
    Bytes out;
    if (!d.ok()) return out;  // only on allocation failure
    z_stream* z = d.get();
    // Columns compress to a fraction of their size; the buffer grows when that guess is short.
    out.resize(std::min<std::size_t>(data.size(), kStep) / 8 + 64);
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    while (true) {
        d.feed(data, in_pos);
        if (out_pos == out.size()) out.resize(out.size() * 2);
        const std::size_t room = d.offer(out, out_pos);
        const bool all_fed = in_pos == data.size() && z->avail_in == 0;
        const int rc = deflate(z, !all_fed ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        out_pos += room - z->avail_out;
        if (rc == Z_STREAM_END) break;
        if (all_fed && !last && rc == Z_OK && z->avail_out != 0) break;  // the sync flush is out
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // cannot happen with valid arguments
    }
    out.resize(out_pos);
    return out;
}

Bytes deflate_raw(std::span<const std::uint8_t> data, int level) { return deflate_raw_piece(data, level, true); }

namespace {

// Takes `bytes` from the shared budget; false (and the budget marked spent) when too little is left.
bool take(InflateBudget& budget, std::size_t bytes) {
    std::size_t left = budget.left.load(std::memory_order_relaxed);
    do {
        if (bytes > left) {
            budget.spent.store(true, std::memory_order_relaxed);
            return false;
        }
    } while (!budget.left.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return true;
}

// Inflates `data` into `out`, which grows as needed; see inflate_raw and inflate_raw_grown.
template <class Buffer>
Result<void> inflate_into(std::span<const std::uint8_t> data, std::size_t max_output, Buffer& out,
                          InflateBudget* budget = nullptr) {
    const auto spent = [&] { return fail("the inflate budget is spent"); };
    Inflater inf;
    if (!inf.ok()) return fail("cannot start inflating");
    z_stream* z = inf.get();
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    while (true) {
        inf.feed(data, in_pos);
        if (budget && budget->spent.load(std::memory_order_relaxed)) return spent();
        if (out.size() == out_pos) {
            // One byte beyond the limit, so that output over the limit shows.
            const std::size_t cap = max_output < std::numeric_limits<std::size_t>::max() / 2 ? max_output + 1 : max_output;
            if (out.size() >= cap)
                return fail("inflated data exceeds " + std::to_string(max_output) + " bytes");
            std::size_t grow = std::max<std::size_t>(out.size(), 4096);
            // No more room than the shared budget could still give (and the byte that shows it short).
            if (budget) grow = std::min(grow, budget->left.load(std::memory_order_relaxed) + 1);
            if constexpr (std::is_same_v<Buffer, Bytes>) {
                out.resize(std::min(out.size() + grow, cap));
            } else if (!out.resize(std::min(out.size() + grow, cap))) {
                return fail("no memory for the inflated data");
            }
        }
        const std::size_t room = std::min(out.size() - out_pos, kStep);
        z->next_out = out.data() + out_pos;
        z->avail_out = static_cast<uInt>(room);
        const int rc = inflate(z, Z_NO_FLUSH);
        const std::size_t produced = room - z->avail_out;
        out_pos += produced;
        if (out_pos > max_output)
            return fail("inflated data exceeds " + std::to_string(max_output) + " bytes");
        if (budget && !take(*budget, produced)) return spent();
        if (rc == Z_STREAM_END) {
            if (z->avail_in != 0 || in_pos != data.size())
                return fail("data after the end of the DEFLATE stream");
            out.resize(out_pos);
            return {};
        }
        if (rc == Z_BUF_ERROR && z->avail_in == 0 && in_pos == data.size())
            return fail("truncated DEFLATE stream");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(std::string("invalid DEFLATE stream: ") + (z->msg ? z->msg : "error " + std::to_string(rc)));
    }
}

}  // namespace

Result<Bytes> inflate_raw(std::span<const std::uint8_t> data, std::size_t max_output) {
    Bytes out;
    if (auto ok = inflate_into(data, max_output, out); !ok) return fail(ok.error());
    return out;
}

bool GrownBytes::resize(std::size_t n) {
    if (n > size_ || !data_) {
        void* grown = std::realloc(data_.get(), std::max<std::size_t>(n, 1));
        if (!grown) return false;
        (void)data_.release();
        data_.reset(static_cast<std::uint8_t*>(grown));
    }
    size_ = n;
    return true;
}

Result<GrownBytes> inflate_raw_grown(std::span<const std::uint8_t> data, std::size_t max_output,
                                     InflateBudget* budget) {
    GrownBytes out;
    if (auto ok = inflate_into(data, max_output, out, budget); !ok) return fail(ok.error());
    return out;
}

}  // namespace automerge_doc::codec
