/*
 * Encodes, decodes and stores two small files: a kept call (clean or running, an application name,
 * a saved-state format and its raw bytes) and a window place (four integers). Each format starts
 * with a magic line followed by fixed lines ending in '\n', and decoding rejects anything that
 * does not match exactly. fit_to_screen picks the screen a kept window overlaps most and fits the
 * place into that screen's area. KeptFiles reads and writes the files under an optional directory,
 * writes atomically with owner-only permissions, and reports each distinct problem once through a
 * callback.
 */
#include "welm_ui/kept_state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "atomic_file/atomic_file.h"
#include "file_io/file_io.h"

namespace welm_ui::kept {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCallMagic = "welm-call 1";
constexpr std::string_view kWindowMagic = "welm-window 1";
constexpr std::size_t kMaxApplication = 256;

// An application name is kept only when it is a short run of visible ASCII.
bool keepable_application(std::string_view name) {
    // Space and control bytes fail the test, so a kept name never breaks its header line. An empty
    // name passes.
    return name.size() <= kMaxApplication &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Splits off the text up to the next '\n' (which is dropped); none without one.
std::optional<std::string_view> next_line(std::string_view& rest) {
    // A last line without '\n' gives none, so every header line must end in a newline.
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
}

std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars does not skip leading spaces, and a leading '+' is refused here, so "+5" and " 5"
    // both fail.
    if (!text.empty() && text.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::uint8_t> encode_call(const KeptCall& call) {
    std::string head(kCallMagic);
    head += '\n';
    head += call.clean ? "clean\n" : "running\n";
    head += "application ";
    // A name that cannot be kept is written empty, so the file still decodes.
    if (keepable_application(call.application)) head += call.application;
    head += '\n';
    // Any format other than Json is written as binary.
    head += call.state.format == realtime::SavedState::Format::Json ? "format json\n"
                                                                    : "format binary\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    // The state bytes follow the fourth line untouched; they may hold newlines, because decoding
    // takes everything after that line.
    out.insert(out.end(), call.state.bytes.begin(), call.state.bytes.end());
    return out;
}

std::optional<KeptCall> decode_call(std::span<const std::uint8_t> bytes) {
    // The size bound comes before any scanning.
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto magic = next_line(rest);
    const auto state = next_line(rest);
    const auto application = next_line(rest);
    const auto format = next_line(rest);
    if (!magic || !state || !application || !format || *magic != kCallMagic) return std::nullopt;
    KeptCall call;
    if (*state == "clean") {
        call.clean = true;
    } else if (*state != "running") {
        return std::nullopt;
    }
    constexpr std::string_view kApplication = "application ";
    if (!application->starts_with(kApplication)) return std::nullopt;
    call.application = std::string(application->substr(kApplication.size()));
    // A stored name with spaces or over 256 bytes rejects the whole file.
    if (!keepable_application(call.application)) return std::nullopt;
    if (*format == "format json") {
        call.state.format = realtime::SavedState::Format::Json;
    } else if (*format == "format binary") {
        call.state.format = realtime::SavedState::Format::Binary;
    } else {
        return std::nullopt;
    }
    call.state.bytes.assign(rest.begin(), rest.end());
    return call;
}

std::string encode_window(const WindowPlace& place) {
    // {10, -20, 800, 600} gives "welm-window 1\n10 -20 800 600\n".
    return std::string(kWindowMagic) + "\n" + std::to_string(place.x) + " " +
           std::to_string(place.y) + " " + std::to_string(place.width) + " " +
           std::to_string(place.height) + "\n";
}

std::optional<WindowPlace> decode_window(std::string_view text) {
    if (text.size() > kMaxFileBytes) return std::nullopt;
    const auto magic = next_line(text);
    const auto numbers = next_line(text);
    // Exactly two lines: any byte after the second newline rejects the text.
    if (!magic || !numbers || *magic != kWindowMagic || !text.empty()) return std::nullopt;
    int values[4] = {};
    std::string_view rest = *numbers;
    for (int i = 0; i < 4; ++i) {
        // The first three numbers end at a space and the last at the line's end, so a double or
        // trailing space leaves a bad field and fails.
        const std::size_t end = i < 3 ? rest.find(' ') : rest.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto value = parse_int(rest.substr(0, end));
        if (!value) return std::nullopt;
        values[i] = *value;
        rest.remove_prefix(i < 3 ? end + 1 : end);
    }
    const WindowPlace place{values[0], values[1], values[2], values[3]};
    const auto offset_ok = [](int v) { return v >= -kMaxWindowOffset && v <= kMaxWindowOffset; };
    // Width and height must be at least 1.
    const auto extent_ok = [](int v) { return v >= 1 && v <= kMaxWindowExtent; };
    if (!offset_ok(place.x) || !offset_ok(place.y) || !extent_ok(place.width) ||
        !extent_ok(place.height)) {
        return std::nullopt;
    }
    return place;
}

std::optional<WindowPlace> fit_to_screen(const WindowPlace& kept, std::span<const Screen> screens,
                                         int default_width, int default_height) {
    // In 64 bits: kept places reach 116,384 and screens are the system's word.
    const auto overlap = [](std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
        // Negative when the spans do not meet.
        return std::min(a + a_size, b + b_size) - std::max(a, b);
    };
    const Screen* best = nullptr;
    std::int64_t best_area = 0;
    for (const Screen& screen : screens) {
        const WindowPlace& b = screen.bounds;
        const std::int64_t w = overlap(kept.x, kept.width, b.x, b.width);
        const std::int64_t h = overlap(kept.y, kept.height, b.y, b.height);
        // A screen counts only with at least 64 by 64 pixels of overlap; on equal areas the
        // earlier screen stays, since the test is strict.
        if (w >= 64 && h >= 64 && w * h > best_area) {
            best = &screen;
            best_area = w * h;
        }
    }
    if (best == nullptr) return std::nullopt;
    // The usable area is used only when it has a size; otherwise the full bounds are.
    const WindowPlace& area = best->usable.width > 0 && best->usable.height > 0 ? best->usable : best->bounds;
    WindowPlace place = kept;
    // Too large in either direction means the defaults for both, which are then clamped to the
    // area like any size.
    if (kept.width > area.width || kept.height > area.height) {
        place.width = default_width;
        place.height = default_height;
    }
    place.width = std::clamp(place.width, 1, area.width);
    place.height = std::clamp(place.height, 1, area.height);
    // The size now fits, so the clamp bounds are ordered. With area {0, 0, 1920, 1080} and kept
    // {1800, 100, 400, 300}, x becomes 1520.
    place.x = std::clamp(place.x, area.x, area.x + area.width - place.width);
    place.y = std::clamp(place.y, area.y, area.y + area.height - place.height);
    return place;
}

KeptFiles::KeptFiles(std::optional<fs::path> directory, Report report)
    : directory_(std::move(directory)), report_(std::move(report)) {
    // By default, messages go to standard error with a "welm_ui: " prefix.
    if (!report_)
        report_ = [](const std::string& message) {
            std::fprintf(stderr, "welm_ui: %s\n", message.c_str());
        };
}

void KeptFiles::report(const std::string& message) {
    // Each distinct text is passed on once per KeptFiles; repeats are dropped.
    if (std::find(reported_.begin(), reported_.end(), message) != reported_.end()) return;
    reported_.push_back(message);
    report_(message);
}

std::optional<std::vector<std::uint8_t>> KeptFiles::read(std::string_view name) {
    if (!directory_) return std::nullopt;
    const fs::path path = *directory_ / name;
    auto bytes = file_io::read_regular(path, kMaxFileBytes);
    if (!bytes) {
        // A missing file is the ordinary case and stays silent; other read errors are reported.
        if (bytes.error().kind != file_io::FileError::Kind::Missing) {
            report("ignoring " + path.string() + ": " + bytes.error().reason);
        }
        return std::nullopt;
    }
    return std::move(*bytes);
}

bool KeptFiles::write(std::string_view name, std::span<const std::uint8_t> bytes) {
    if (!directory_) return false;
    const fs::path path = *directory_ / name;
    // Written atomically with its parent created, readable and writable by the owner only.
    const auto written = atomic_file::write_creating_parent(
        path, bytes, fs::perms::owner_read | fs::perms::owner_write);
    if (!written) {
        report("cannot keep " + path.string() + ": " + written.error().message);
        return false;
    }
    return true;
}

std::optional<KeptCall> KeptFiles::take_call() {
    std::optional<std::vector<std::uint8_t>> bytes = read(kCallFile);
    if (!bytes) return std::nullopt;
    // The file is removed as soon as it is read, before decoding, so a bad file is reported once
    // and not read again.
    forget_call();
    std::optional<KeptCall> call = decode_call(*bytes);
    // directory_ is set here, since read returned bytes.
    if (!call) report("ignoring " + (*directory_ / kCallFile).string() + ": not a kept call");
    return call;
}

bool KeptFiles::keep_call(const KeptCall& call) {
    return write(kCallFile, encode_call(call));
}

void KeptFiles::forget_call() {
    if (!directory_) return;
    std::error_code ec;
    // The error_code form does not throw; a file already gone gives no error.
    fs::remove(*directory_ / kCallFile, ec);
    if (ec) report("cannot remove " + (*directory_ / kCallFile).string() + ": " + ec.message());
}

std::optional<WindowPlace> KeptFiles::window_place() {
    std::optional<std::vector<std::uint8_t>> bytes = read(kWindowFile);
    if (!bytes) return std::nullopt;
    std::optional<WindowPlace> place = decode_window(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // A file that does not decode is reported and yields none.
    if (!place) report("ignoring " + (*directory_ / kWindowFile).string() + ": not a window place");
    return place;
}

bool KeptFiles::keep_window_place(const WindowPlace& place) {
    const std::string text = encode_window(place);
    // The text is written as its raw bytes.
    return write(kWindowFile,
                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace welm_ui::kept
