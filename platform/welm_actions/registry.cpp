/*
 * Maps payload kinds to decoders in an ordered map with a transparent comparator, so lookups by
 * string_view need no temporary std::string. decode goes through find and turns a missing entry,
 * an empty decoder and a success without an action into errors. A result that holds a value
 * therefore always holds a non-null action.
 */
#include "welm_actions/registry.h"

#include <utility>

namespace welm_actions {

// Finding first and then assigning overwrites an existing entry in place. emplace alone would keep
// the old decoder when the kind is already present.
void ActionRegistry::insert(std::string kind, Decoder decoder) {
    auto it = decoders_.find(kind);
    if (it == decoders_.end()) {
        decoders_.emplace(std::move(kind), std::move(decoder));
    } else {
        it->second = std::move(decoder);  // the older decoder is released here
    }
}

const Decoder* ActionRegistry::find(std::string_view kind) const {
    auto it = decoders_.find(kind);
    return it == decoders_.end() ? nullptr : &it->second;
}

Result<std::unique_ptr<TypedAction>> ActionRegistry::decode(
    std::string_view kind, std::span<const std::uint8_t> payload) const {
    const Decoder* decoder = find(kind);
    // A kind registered with an empty Decoder is reported as unknown, just like a kind with no
    // entry at all.
    if (decoder == nullptr || !*decoder) {
        return welm::unexpected(ActionError::unknown_type(std::string(kind)));
    }
    auto decoded = (*decoder)(payload);
    // Only a success that holds null is rewritten here. Errors from the decoder pass through
    // unchanged.
    if (decoded && !*decoded) {
        return welm::unexpected(
            ActionError::decode(std::string(kind), "decoder produced no action"));
    }
    return decoded;
}

}  // namespace welm_actions
