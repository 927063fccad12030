// What the layer keeps of a window between runs, in small files beside the document: where the
// window was, and the call that was running when the window closed (or when the process ended
// without closing it). Files are written whole and atomically, readable by their owner only;
// what cannot be read back is reported once and left out, never half used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welm_ui/realtime.h"

namespace welm_ui::kept {

inline constexpr std::string_view kCallFile = "call-continuation";
inline constexpr std::string_view kWindowFile = "window-geometry";
// A kept file larger than this is not read.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;

// A call kept for the next start.
struct KeptCall {
    // True when the window closed during the call and handed it over; false while the call runs
    // (a file left in this state means the process ended without closing the window).
    bool clean = false;
    // The realtime application whose session the call was, when the host knew it.
    std::string application;
    realtime::SavedState state;

    bool operator==(const KeptCall&) const = default;
};

std::vector<std::uint8_t> encode_call(const KeptCall& call);
// None unless `bytes` is a whole kept call of this form.
std::optional<KeptCall> decode_call(std::span<const std::uint8_t> bytes);

// The window's position and size in the desktop's coordinates.
struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowPlace&) const = default;
};

// Sizes from 1 to this, positions within ± this.
inline constexpr int kMaxWindowExtent = 16384;
inline constexpr int kMaxWindowOffset = 100000;

std::string encode_window(const WindowPlace& place);
std::optional<WindowPlace> decode_window(std::string_view text);

// A screen of the desktop: all of it, and the part windows may use (without panels and docks).
struct Screen {
    WindowPlace bounds;
    WindowPlace usable;
};

// Where a window kept at `kept` opens now: on the screen that shows the most of it (at least
// 64 x 64; none when no screen does, and the window opens where the system puts it), within that
// screen's usable part. A kept size larger than that part gives way to `default_size` (itself
// cut to the part); the position moves just as far as the window must to lie on it.
std::optional<WindowPlace> fit_to_screen(const WindowPlace& kept, std::span<const Screen> screens,
                                         int default_width, int default_height);

// The kept files of one data directory; without a directory nothing is kept.
class KeptFiles {
  public:
    using Report = std::function<void(const std::string&)>;

    // `report` hears each problem once; empty: standard error.
    explicit KeptFiles(std::optional<std::filesystem::path> directory, Report report = {});

    bool enabled() const { return directory_.has_value(); }

    // The kept call, removed from the directory: it is handed back once.
    std::optional<KeptCall> take_call();
    bool keep_call(const KeptCall& call);
    void forget_call();

    std::optional<WindowPlace> window_place();
    bool keep_window_place(const WindowPlace& place);

  private:
    std::optional<std::vector<std::uint8_t>> read(std::string_view name);
    bool write(std::string_view name, std::span<const std::uint8_t> bytes);
    void report(const std::string& message);

    std::optional<std::filesystem::path> directory_;
    Report report_;
    std::vector<std::string> reported_;
};

}  // namespace welm_ui::kept
