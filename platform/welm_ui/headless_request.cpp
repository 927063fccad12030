#include "welm_ui/headless_request.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "welm_ui/a11y.h"

namespace welm_ui::launch {
namespace {

using nlohmann::json;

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
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The integer of `key`: `fallback` when absent, none when it is no integer.
std::optional<std::int64_t> integer(const json& request, const char* key, std::int64_t fallback) {
    const auto it = request.find(key);
    if (it == request.end()) return fallback;
    if (it->is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(
            it->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// The text of `key`: `fallback` when absent, none when it is no text.
std::optional<std::string> text(const json& request, const char* key, std::string fallback) {
    const auto it = request.find(key);
    if (it == request.end()) return fallback;
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

welm::Unexpected<std::string> fail(std::string message) {
    return welm::unexpected(std::move(message));
}

}  // namespace

welm::Expected<HeadlessRequest, std::string> parse_headless_request(std::string_view line) {
    if (nests_deeper(line, kMaxRequestDepth)) return fail("request nested too deeply");
    const json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
        !request["cmd"].is_string()) {
        return fail("not a request");
    }
    const std::string cmd = request["cmd"].get<std::string>();
    HeadlessRequest out;
    using Kind = HeadlessRequest::Kind;
    if (cmd == "quit") {
        out.kind = Kind::Quit;
    } else if (cmd == "frames") {
        out.kind = Kind::Frames;
        const auto n = integer(request, "n", 1);
        if (!n) return fail("a frames request needs a whole number");
        out.frames = static_cast<int>(std::clamp<std::int64_t>(*n, 0, kMaxFramesPerRequest));
    } else if (cmd == "semantic") {
        out.kind = Kind::Semantic;
        const auto name = text(request, "tag", "click");
        const auto tag = name ? semantic_tag(*name) : std::nullopt;
        if (!tag || !request.contains("id") || !request["id"].is_string()) {
            return fail("a semantic request needs an id and a known tag");
        }
        out.tag = *tag;
        out.id = request["id"].get<std::string>();
        if (request.contains("text") && request["text"].is_string())
            out.text = request["text"].get<std::string>();
    } else if (cmd == "action" || cmd == "operation") {
        out.kind = cmd == "action" ? Kind::Action : Kind::Operation;
        if (!request.contains("kind") || !request["kind"].is_string() ||
            !request.contains("payload")) {
            return fail("an encoded request needs a kind and a payload");
        }
        out.action_kind = request["kind"].get<std::string>();
        out.payload = request["payload"].dump();
        if (out.kind == Kind::Operation) {
            const auto type = integer(request, "type", 0);
            if (!type) return fail("an operation request needs a whole number type");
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
        if (!skipping_ && partial_.size() + piece.size() > kMaxRequestLineBytes) {
            partial_.clear();
            partial_.shrink_to_fit();
            skipping_ = true;
            lines_.push_back(Line{{}, true});
        }
        if (!skipping_) partial_.append(piece);
        if (end == std::string_view::npos) return;
        if (!skipping_) lines_.push_back(Line{std::exchange(partial_, std::string()), false});
        skipping_ = false;
        bytes.remove_prefix(end + 1);
    }
}

std::optional<RequestLines::Line> RequestLines::next() {
    if (lines_.empty()) return std::nullopt;
    Line line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

}  // namespace welm_ui::launch
