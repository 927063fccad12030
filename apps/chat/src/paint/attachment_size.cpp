/*
 * Sizes attachment cards. Pictures scale into a 380 x 210 box keeping their proportions, videos
 * without dimensions take 16:9, and files take a fixed-height strip. The block height then adds
 * spacing below the card.
 */
#include "paint/attachment_size.h"

#include <algorithm>
#include <variant>

namespace chat {
namespace {

constexpr double kMaxMediaWidth = 380.0;
constexpr double kMaxMediaHeight = 210.0;
constexpr double kMaxFileWidth = 360.0;

welm_ui::Size picture_size(std::uint32_t w, std::uint32_t h, double max_width) {
    // A zero dimension counts as 1, so the ratio never divides by zero.
    const double pw = std::max<double>(w, 1.0);
    const double ph = std::max<double>(h, 1.0);
    const double width = std::min(max_width, kMaxMediaWidth);
    const double height = width * ph / pw;
    // When the picture is too tall at full width, the height caps at 210 and the width shrinks to
    // keep the ratio. For example, 1000 x 1000 in a 500 column gives 380 x 380, so it becomes 210
    // x 210.
    if (height > kMaxMediaHeight) return {pw * kMaxMediaHeight / ph, kMaxMediaHeight};
    return {width, height};
}

}  // namespace

welm_ui::Size attachment_thumbnail_size(const Attachment& attachment, double max_width,
                                        double scale) {
    if (const auto* image = std::get_if<ImageAttachment>(&attachment)) {
        return picture_size(image->w, image->h, max_width);
    }
    if (const auto* video = std::get_if<VideoAttachment>(&attachment)) {
        // One zero dimension is enough to fall back to 16:9.
        if (video->w != 0 && video->h != 0) return picture_size(video->w, video->h, max_width);
        const double width = std::min(max_width, kMaxMediaWidth);
        const double height = width * 9.0 / 16.0;
        // At 380 wide, 16:9 needs 213.75 high, which is over 210, so a wide column yields 373.33 x
        // 210.
        if (height > kMaxMediaHeight) return {kMaxMediaHeight * 16.0 / 9.0, kMaxMediaHeight};
        return {width, height};
    }
    return {std::min(max_width, kMaxFileWidth), 58.0 * scale};
}

double attachment_block_height(const Attachment& attachment, double max_width, double scale) {
    const double spacing = std::holds_alternative<FileAttachment>(attachment) ? 12.0 : 24.0;
    return attachment_thumbnail_size(attachment, max_width, scale).height + scale * spacing;
}

}  // namespace chat
