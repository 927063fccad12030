// How much room an attachment takes in a message.
#pragma once

#include "model/records.h"
#include "welm_ui/geometry.h"

namespace chat {

// The card of an attachment in a column `max_width` wide: images (and videos with both
// dimensions) at most 380 wide and 210 high in their own proportions, videos without dimensions
// 16:9, files min(max_width, 360) x 58 * scale.
welm_ui::Size attachment_thumbnail_size(const Attachment& attachment, double max_width,
                                        double scale);

// The card's height plus its spacing in the message: 12 * scale for a file, 24 * scale else.
double attachment_block_height(const Attachment& attachment, double max_width, double scale);

}  // namespace chat
