/*
 * Gives each attachment picker its own one-slot channel for listing results.
 */
#include "app/chat_state.h"

#include <utility>

namespace chat {

AttachmentPicker::AttachmentPicker() {
    auto [tx, rx] = welm::bounded_channel<ListingResult>(1);
    listing_results_tx = std::move(tx);
    listing_results = std::move(rx);
}

}  // namespace chat
