/*
 * Turns standard-input bytes into request lines, and each line into a HeadlessRequest.
 * RequestLines::append keeps an unfinished line across calls and cuts at '\n'. A line that grows
 * past kMaxRequestLineBytes becomes a too_long marker, and its remaining bytes are dropped up to
 * the next newline; next() hands lines out in arrival order. parse_headless_request first rejects
 * deep nesting with a plain text scan, then parses the JSON and branches on "cmd". Each branch
 * fills only the fields that command uses and returns an error text for a missing or mistyped
 * member.
 */
#include "welm_ui/headless_request.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "json_records/reader.h"
#include "json_records/writer.h"
#include "welm_ui/a11y.h"

namespace welm_ui::launch {
namespace {

using json_records::Content;

// An unknown name gives none, which the semantic branch turns into its error.
std::optional<std::uint8_t> semantic_tag(std::string_view name) {
    if (name == "click") return a11y::semantic_tag::click;
    if (name == "focus") return a11y::semantic_tag::focus;
    if (name == "press") return a11y::semantic_tag::press;
    if (name == "set_text") return a11y::semantic_tag::set_text;
    if (name == "clear") return a11y::semantic_tag::clear;
    return std::nullopt;
}

// Whether the arrays and objects of a JSON text nest deeper than `limit` (brackets inside
// strings do not count). Checked before parsing: the parsed value is walked recursively later.
bool nests_deeper(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        // The escape flag keeps an escaped quote from ending the string, so in "a\"[" the '['
        // stays inside the string and is not counted.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Only openers are checked against the limit: with limit 1, "[[]]" returns true at its
            // second '['.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The member `key` of an object; the last one when the key repeats, none when it is absent.
const Content* member(const Content& object, std::string_view key) {
    const Content* found = nullptr;
    // Bounded by both vectors, so it never reads past the shorter of the two.
    for (std::size_t i = 0; i < object.keys.size() && i < object.values.size(); ++i) {
        // No break, so a later duplicate wins: {"cmd":"doc","cmd":"quit"} reads as quit.
        if (object.keys[i] == key) found = &object.values[i];
    }
    return found;
}

// The text of `key`, none when it is absent or no text.
const std::string* string_member(const Content& object, std::string_view key) {
    const Content* value = member(object, key);
    return value != nullptr && value->kind == Content::Kind::String ? &value->string : nullptr;
}

// The integer of `key`: `fallback` when absent, none when it is no integer.
std::optional<std::int64_t> integer(const Content& request, std::string_view key, std::int64_t fallback) {
    const Content* value = member(request, key);
    if (value == nullptr) return fallback;
    if (value->kind != Content::Kind::Number) return std::nullopt;
    switch (value->number.kind) {
        case json_records::Number::Kind::U64:
            // A U64 above the int64 maximum is held at that maximum, so a huge "n" still ends at
            // kMaxFramesPerRequest after the later clamp.
            return static_cast<std::int64_t>(
                std::min<std::uint64_t>(value->number.u, std::numeric_limits<std::int64_t>::max()));
        case json_records::Number::Kind::I64:
            return value->number.i;
        // A number the reader keeps as floating point gives none, so the request is rejected
        // rather than rounded.
        case json_records::Number::Kind::F64:
            break;
    }
    return std::nullopt;
}

// The text of `key`: `fallback` when absent, none when it is no text.
std::optional<std::string> text(const Content& request, std::string_view key, std::string fallback) {
    const Content* value = member(request, key);
    if (value == nullptr) return fallback;
    if (value->kind != Content::Kind::String) return std::nullopt;
    return value->string;
}

welm::Unexpected<std::string> fail(std::string message) {
    return welm::unexpected(std::move(message));
}

}  // namespace

welm::Expected<HeadlessRequest, std::string> parse_headless_request(std::string_view line) {
    // The scan runs before parsing because the parsed Content is walked recursively by the writer
    // further down.
    if (nests_deeper(line, kMaxRequestDepth)) return fail("request nested too deeply");
    json_records::Reader reader(line);
    Content request;
    // Text after the value (reader.end() false), a value that is not an object, or a "cmd" that is
    // absent or not a string all give "not a request".
    if (!reader.parse_content(request) || !reader.end() || request.kind != Content::Kind::Map ||
        string_member(request, "cmd") == nullptr) {
        return fail("not a request");
    }
    const std::string cmd = *string_member(request, "cmd");
    HeadlessRequest out;
    using Kind = HeadlessRequest::Kind;
    if (cmd == "quit") {
        out.kind = Kind::Quit;
    } else if (cmd == "frames") {
        out.kind = Kind::Frames;
        // An absent "n" means one frame.
        const auto n = integer(request, "n", 1);
        if (!n) return fail("a frames request needs a whole number");
        // Out-of-range counts are clamped: n = -3 runs 0 frames, n = 50000 runs 10000.
        out.frames = static_cast<int>(std::clamp<std::int64_t>(*n, 0, kMaxFramesPerRequest));
    } else if (cmd == "semantic") {
        out.kind = Kind::Semantic;
        // An absent tag means "click"; a tag that is not a string gives no name and so the error
        // below.
        const auto name = text(request, "tag", "click");
        const auto tag = name ? semantic_tag(*name) : std::nullopt;
        const std::string* id = string_member(request, "id");
        if (!tag || id == nullptr) return fail("a semantic request needs an id and a known tag");
        out.tag = *tag;
        out.id = *id;
        // A "text" that is not a string is left unset rather than rejected.
        if (const std::string* typed = string_member(request, "text")) out.text = *typed;
    } else if (cmd == "action" || cmd == "operation") {
        out.kind = cmd == "action" ? Kind::Action : Kind::Operation;
        const std::string* kind = string_member(request, "kind");
        const Content* payload = member(request, "payload");
        // Only presence is checked, so the payload may be any JSON value, null included.
        if (kind == nullptr || payload == nullptr) return fail("an encoded request needs a kind and a payload");
        out.action_kind = *kind;
        // The payload as compact JSON text, members in the order they came.
        json_records::Writer writer(out.payload);
        json_records::write_content(writer, *payload);
        if (out.kind == Kind::Operation) {
            const auto type = integer(request, "type", 0);
            // An absent type means 0.
            if (!type) return fail("an operation request needs a whole number type");
            // The cast keeps the low 8 bits: 300 becomes 44 and -1 becomes 255.
            out.type = static_cast<std::uint8_t>(*type);
        }
    } else if (cmd == "a11y") {
        out.kind = Kind::A11y;
    } else if (cmd == "doc") {
        out.kind = Kind::Doc;
    } else if (cmd == "heads") {
        out.kind = Kind::Heads;
    } else if (cmd == "status") {
        out.kind = Kind::Status;
    } else if (cmd == "snapshot") {
        out.kind = Kind::Snapshot;
        // An absent path and one that is not a string both give an empty path, not an error.
        out.path = text(request, "path", "").value_or("");
    } else {
        return fail("unknown request " + cmd);
    }
    return out;
}

void RequestLines::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Buffered bytes count toward the limit, so a line arriving in many chunks is caught once
        // its total passes it. The marker is queued at that moment, before the line ends, so its
        // error answer keeps its place among the answers.
        if (!skipping_ && partial_.size() + piece.size() > kMaxRequestLineBytes) {
            partial_.clear();
            // Gives the buffer's memory back, so a dropped line does not keep its megabyte.
            partial_.shrink_to_fit();
            skipping_ = true;
            lines_.push_back(Line{{}, true});
        }
        if (!skipping_) partial_.append(piece);
        // Without a newline, the piece waits in partial_ (or is dropped while skipping) for the
        // next append.
        if (end == std::string_view::npos) return;
        // A newline ends the line: a normal line is queued, even when empty, and a skipped one
        // simply ends skipping, so the next byte starts a fresh line.
        if (!skipping_) lines_.push_back(Line{std::exchange(partial_, std::string()), false});
        skipping_ = false;
        bytes.remove_prefix(end + 1);
    }
}

// Oldest line first; none when nothing complete is waiting.
std::optional<RequestLines::Line> RequestLines::next() {
    if (lines_.empty()) return std::nullopt;
    Line line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

}  // namespace welm_ui::launch
