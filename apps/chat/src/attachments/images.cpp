/*
 * Maps attachment blob ids to image URLs, and those URLs back to encoded bytes. Demo URLs are
 * painted and PNG-encoded anew on every request; blob URLs are read from the global blob store.
 * new_image_resolver wraps resolve_image_source for the image store.
 */
#include "attachments/images.h"

#include <memory>

#include "ostra/blobstore.h"

namespace chat {

std::string attachment_image_url(std::string_view blob) {
    if (blob.starts_with(kDemoUrlScheme)) return std::string(blob);
    std::string url(kBlobUrlScheme);
    url.append(blob);
    return url;
}

std::optional<Canvas> paint_demo_image(std::string_view url) {
    if (!url.starts_with(kDemoUrlScheme)) return std::nullopt;
    const std::string_view name = url.substr(kDemoUrlScheme.size());
    if (name == "call-grid") return paint_call_grid();
    if (name == "shared-shot") return paint_shared_shot();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> resolve_image_source(std::string_view url) {
    if (url.starts_with(kDemoUrlScheme)) {
        const std::optional<Canvas> painted = paint_demo_image(url);
        if (!painted) return std::nullopt;
        return encode_png(*painted);
    }
    if (url.starts_with(kBlobUrlScheme)) {
        auto stored = ostra::blobstore::get(url.substr(kBlobUrlScheme.size()));
        // Three ways to get nothing: the store call failed, the blob is absent, or it holds zero
        // bytes.
        if (!stored || !stored->has_value() || (*stored)->empty()) return std::nullopt;
        return std::move(**stored);
    }
    return std::nullopt;
}

welm_ui::ImageSource new_image_resolver() {
    return std::make_shared<const welm_ui::ImageSourceFn>(&resolve_image_source);
}

}  // namespace chat
