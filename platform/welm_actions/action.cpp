/*
 * Builds ActionError values through named constructors that all go through make, so the field a
 * case does not use stays empty. Errors are rendered two ways: display as a sentence for people,
 * and debug as the case name followed by its fields written as escaped, quoted literals.
 */
#include "welm_actions/action.h"

#include <utility>

namespace welm_actions {
namespace {

// A text as a quoted literal with '"', '\\' and control characters escaped.
std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The two extra bytes are for the quotes; escapes can still grow the string past this.
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The switch is on the char while the range test uses the unsigned byte, so bytes 0x80 and
        // above fall to the default and are copied unchanged, leaving UTF-8 text readable.
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u{";
                    if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xf]);
                    out.push_back('}');
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

ActionError make(ActionError::Case which, std::string type_id, std::string detail) {
    ActionError e;
    e.which = which;
    e.type_id = std::move(type_id);
    e.detail = std::move(detail);
    return e;
}

}  // namespace

ActionError ActionError::automerge(std::string error) {
    // Automerge and Encode leave type_id empty; unknown_type keeps the kind in type_id and leaves
    // detail empty.
    return make(Case::Automerge, {}, std::move(error));
}
// Only the library error's message is kept.
ActionError ActionError::automerge(const automerge_doc::Error& error) {
    return automerge(error.message);
}
ActionError ActionError::unknown_type(std::string kind) {
    return make(Case::UnknownType, std::move(kind), {});
}
ActionError ActionError::decode(std::string type_id, std::string source) {
    return make(Case::Decode, std::move(type_id), std::move(source));
}
ActionError ActionError::encode(std::string error) {
    return make(Case::Encode, {}, std::move(error));
}
ActionError ActionError::refused(std::string reason) {
    return make(Case::Refused, {}, std::move(reason));
}

std::string ActionError::display() const {
    switch (which) {
        case Case::Automerge:
            return "document error: " + detail;
        case Case::UnknownType:
            return "unknown action type `" + type_id + "`";
        case Case::Decode:
            return "could not decode action of type `" + type_id + "`: " + detail;
        case Case::Encode:
            return "could not encode action: " + detail;
        case Case::Refused:
            return "action refused: " + detail;
    }
    // Reached only when `which` holds a value outside the enumerators; it then reads like Refused.
    return "action refused: " + detail;
}

std::string ActionError::debug() const {
    switch (which) {
        case Case::Automerge:
            return "Automerge(" + quoted(detail) + ")";
        case Case::UnknownType:
            return "UnknownType(" + quoted(type_id) + ")";
        case Case::Decode:
            // Decode keeps the reader's error in detail, but shows it under the name `source`.
            return "Decode { type_id: " + quoted(type_id) + ", source: " + quoted(detail) + " }";
        case Case::Encode:
            return "Encode(" + quoted(detail) + ")";
        case Case::Refused:
            return "Refused(" + quoted(detail) + ")";
    }
    // The same fallback as display for a value outside the enumerators.
    return "Refused(" + quoted(detail) + ")";
}

}  // namespace welm_actions
