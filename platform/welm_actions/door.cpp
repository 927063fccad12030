/*
 * Joins a resource address and an action id into one text with a U+001F separator, and splits that
 * text back apart. Percent-escaping in escape_into and unescape keeps a separator inside either
 * part from being taken as the join point, so decode inverts encode.
 */
#include "welm_actions/door.h"

namespace welm_actions::door {
namespace {

constexpr char kSeparator = '\x1f';

void escape_into(std::string& out, std::string_view part) {
    for (const char c : part) {
        // '%' is escaped as well, so a literal "%1F" in a part round-trips: "a%1F" encodes to
        // "a%251F".
        if (c == '%') {
            out += "%25";
        } else if (c == kSeparator) {
            out += "%1F";
        } else {
            out.push_back(c);
        }
    }
}

std::optional<std::string> unescape(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out.push_back(part[i]);
            continue;
        }
        // substr clamps at the end, so a "%" with fewer than two bytes after it, or any other code
        // such as lower-case "%1f", yields none.
        const std::string_view code = part.substr(i + 1, 2);
        if (code == "25") {
            out.push_back('%');
        } else if (code == "1F") {
            out.push_back(kSeparator);
        } else {
            return std::nullopt;
        }
        // Steps over the two code characters; the loop's own increment then passes the '%'.
        i += 2;
    }
    return out;
}

}  // namespace

std::string ActionAddress::encode() const {
    std::string out;
    out.reserve(resource.size() + action.size() + 1);
    escape_into(out, resource);
    out.push_back(kSeparator);
    escape_into(out, action);
    return out;
}

std::optional<ActionAddress> ActionAddress::decode(std::string_view text) {
    const auto at = text.find(kSeparator);
    if (at == std::string_view::npos) return std::nullopt;
    // encode escapes every separator inside the parts, so a second raw one means the text did not
    // come from encode.
    if (text.find(kSeparator, at + 1) != std::string_view::npos) return std::nullopt;
    auto resource = unescape(text.substr(0, at));
    auto action = unescape(text.substr(at + 1));
    if (!resource || !action) return std::nullopt;
    return ActionAddress{std::move(*resource), std::move(*action)};
}

}  // namespace welm_actions::door
