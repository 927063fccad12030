/*
 * Turns the argument list into exactly one Mode. --sync-ticket or --headless must stand alone as
 * the only argument. Otherwise every argument is one of five options followed by its value, each
 * at most once, and the first problem found is returned as a one-line message. The collected
 * ScreenshotRequest becomes screenshot mode when --screenshot was given; otherwise only the theme
 * and text scale pass on to interactive mode.
 */
#include "welm_ui/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace welm_ui::launch {
namespace {

// Only digits are accepted, so signs, blanks and "0" are refused. from_chars reports values above
// the uint32 range as an error, so "4294967296" fails.
std::optional<std::uint32_t> parse_positive(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || v == 0) return std::nullopt;
    return v;
}

// Splits at the first lower-case 'x': "1280x800" gives 1280 by 800. "1280x800x2" fails because
// "800x2" is not all digits, and "1280X800" fails for lack of an 'x'.
std::optional<WindowSize> parse_size(std::string_view s) {
    const auto x = s.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = parse_positive(s.substr(0, x));
    auto h = parse_positive(s.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return WindowSize{*w, *h};
}

std::optional<float> parse_scale(const std::string& s) {
    if (s.empty()) return std::nullopt;
    // Plain decimal numbers only (no hex floats, no "inf"/"nan", no leading blanks).
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
            return std::nullopt;
        }
    }
    char* end = nullptr;
    // The character filter still lets forms such as "1e1" or "+2" through. An overflow to infinity
    // fails isfinite, zero and negatives fail the last test, and "1.5.2" stops strtof at the
    // second dot, so the end check refuses it.
    const float v = std::strtof(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v) || !(v > 0.0f)) return std::nullopt;
    return v;
}

std::optional<ThemeKind> parse_theme(std::string_view s) {
    if (s == "dark") return ThemeKind::Dark;
    if (s == "light") return ThemeKind::Light;
    if (s == "high-contrast") return ThemeKind::HighContrast;
    return std::nullopt;
}

}  // namespace

welm::Expected<Mode, std::string> parse_command_line(std::span<const std::string> args) {
    // These modes are recognised only as the first argument; "--headless" anywhere later falls to
    // the unknown-argument error.
    if (!args.empty() && (args[0] == "--sync-ticket" || args[0] == "--headless")) {
        if (args.size() > 1) return welm::unexpected(args[0] + " takes no further arguments");
        if (args[0] == "--sync-ticket") return Mode{PrintSyncTicket{}};
        return Mode{Headless{}};
    }
    ScreenshotRequest request;
    bool screenshot = false;
    bool shot_option = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt != "--screenshot" && opt != "--output" && opt != "--size" && opt != "--text-scale" &&
            opt != "--theme") {
            return welm::unexpected("unknown argument '" + opt + "'");
        }
        // Every accepted option takes a value, so an option at the end without one is an error
        // rather than a flag.
        if (i + 1 >= args.size()) return welm::unexpected(opt + " needs a value");
        const std::string& value = args[++i];
        // Remembers whether --output or --size appeared, so after the loop they can be refused
        // when --screenshot is absent.
        if (opt == "--output" || opt == "--size") shot_option = true;
        if (opt == "--screenshot") {
            if (screenshot) return welm::unexpected(std::string("--screenshot given twice"));
            screenshot = true;
            request.scene = value;
        } else if (opt == "--output") {
            if (request.output) return welm::unexpected(std::string("--output given twice"));
            if (value.empty()) return welm::unexpected(std::string("--output needs a path"));
            request.output = std::filesystem::path(value);
        } else if (opt == "--size") {
            if (request.size) return welm::unexpected(std::string("--size given twice"));
            auto size = parse_size(value);
            if (!size) return welm::unexpected("--size wants WIDTHxHEIGHT, got '" + value + "'");
            request.size = size;
        } else if (opt == "--theme") {
            if (request.theme) return welm::unexpected(std::string("--theme given twice"));
            auto theme = parse_theme(value);
            if (!theme) return welm::unexpected("--theme wants dark, light or high-contrast, got '" + value + "'");
            request.theme = theme;
        } else {
            if (request.text_scale) return welm::unexpected(std::string("--text-scale given twice"));
            auto scale = parse_scale(value);
            if (!scale) return welm::unexpected("--text-scale wants a positive number, got '" + value + "'");
            request.text_scale = scale;
        }
    }
    if (!screenshot) {
        if (shot_option) return welm::unexpected(std::string("--output and --size need --screenshot"));
        // The range test for the window applies only in interactive mode; a screenshot takes any
        // positive factor that parse_scale accepted.
        if (request.text_scale &&
            !(*request.text_scale >= kMinWindowTextScale && *request.text_scale <= kMaxWindowTextScale)) {
            return welm::unexpected(std::string("--text-scale for the window wants a factor from 0.5 to 3"));
        }
        return Mode{Interactive{LookRequest{request.theme, request.text_scale}}};
    }
    // The request is moved whole into the variant, carrying every option given with --screenshot.
    return Mode{std::move(request)};
}

std::string usage(std::string_view program) {
    return "usage: " + std::string(program) +
           " [[--theme dark|light|high-contrast] [--text-scale FACTOR]"
           " [--screenshot SCENE --output PATH [--size WIDTHxHEIGHT]] | --sync-ticket | --headless]";
}

}  // namespace welm_ui::launch
