// The window's image store: decoded images by URL, loaded on two threads of its own through the
// program's image source. A URL it has not seen starts loading on its first `get`; until the
// image is there `get` answers none and the caller draws its own placeholder.
//
// Absolute file-system paths (the attachment picker's thumbnails) are read by the store itself,
// up to 32 MiB. A source that has no bytes for a URL is asked again on a later `get`, at most
// once a second; bytes that do not decode are final for that URL.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "welm_ui/image.h"
#include "welm_ui/image_source/image_source.h"

namespace chat {

class ImageStoreLoader;

// Pictures the program paints itself, by URL: none for a URL it does not paint.
using PaintedImages = std::optional<welm_ui::Image> (*)(std::string_view url);

struct ImageStore {
    welm_ui::ImageSource source;
    // Asked before the source: a picture painted here is taken as it is, without the source's
    // encoding and its decoding (which would load the decoders' libraries).
    PaintedImages painted = nullptr;

    ImageStore();
    ImageStore(ImageStore&&) noexcept;
    ImageStore& operator=(ImageStore&&) noexcept;
    ~ImageStore();

    static ImageStore with_source(welm_ui::ImageSource source, PaintedImages painted = nullptr);

    // The decoded image of `url`, or none while it loads, when the source has none or it failed.
    std::optional<welm_ui::Image> get(std::string_view url);
    // Nothing queued and nothing loading.
    bool is_idle() const;
    // Waits until idle or until `limit` has passed; true when idle.
    bool block_until_idle(std::chrono::milliseconds limit) const;

private:
    std::unique_ptr<ImageStoreLoader> loader_;
};

// The demo pictures (attachments/images.h) as decoding their PNG gives them.
std::optional<welm_ui::Image> painted_demo_image(std::string_view url);

// Decodes PNG, JPEG, WebP, GIF or BMP bytes; none when they are none of these or damaged.
std::optional<welm_ui::Image> decode_encoded_image(const welm_ui::EncodedImage& bytes);

}  // namespace chat
