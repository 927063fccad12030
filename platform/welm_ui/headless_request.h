// The requests of the headless application (headless.h): standard input split into lines, and a
// line read as one request. Apart from the frame loop so that both can be tried without a program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace welm_ui::launch {

// A longer request line is answered with an error and passed over up to its end.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{1} << 20;
// Arrays and objects in a request nest at most this deep.
inline constexpr int kMaxRequestDepth = 128;
// The most frames one "frames" request runs.
inline constexpr int kMaxFramesPerRequest = 10000;

struct HeadlessRequest {
    enum class Kind : std::uint8_t {
        Quit,
        Frames,
        Semantic,
        Action,
        Operation,
        A11y,
        Doc,
        Heads,
        Status,
        Snapshot
    };
    Kind kind = Kind::Quit;
    int frames = 1;                   // Frames: from 0 to kMaxFramesPerRequest
    std::string id;                   // Semantic: the node's semantic id
    std::uint8_t tag = 0;             // Semantic: an a11y::semantic_tag
    std::optional<std::string> text;  // Semantic
    std::string action_kind;          // Action, Operation
    std::string payload;              // Action, Operation: the payload as compact JSON
    std::uint8_t type = 0;            // Operation
    std::string path;                 // Snapshot: empty when none was given

    bool operator==(const HeadlessRequest&) const = default;
};

// The request of one line. Errors (the text of the {"error":...} answer): "not a request",
// "request nested too deeply", "unknown request NAME", "a semantic request needs an id and a known
// tag", "an encoded request needs a kind and a payload", "a frames request needs a whole number",
// "an operation request needs a whole number type".
welm::Expected<HeadlessRequest, std::string> parse_headless_request(std::string_view line);

// Bytes of standard input, as they arrive, cut into lines at '\n'. Memory stays within
// kMaxRequestLineBytes plus what one append brings.
class RequestLines {
  public:
    struct Line {
        std::string text;       // without its '\n'
        bool too_long = false;  // past kMaxRequestLineBytes: no text, answered with an error
        bool operator==(const Line&) const = default;
    };

    void append(std::string_view bytes);
    std::optional<Line> next();
    bool has_line() const { return !lines_.empty(); }

  private:
    std::string partial_;
    bool skipping_ = false;  // inside a line too long, up to its end
    std::deque<Line> lines_;
};

}  // namespace welm_ui::launch
