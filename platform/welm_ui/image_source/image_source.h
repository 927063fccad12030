// The program's image source, handed to the image store when it is made: given the URL of an
// image, it answers the image's encoded bytes (PNG, JPEG, WebP, GIF, BMP, ...) or none.
//
// The store calls it from its loader threads, so a source must be safe to call from any thread
// and at the same time; the store keeps and decodes what it answers. It is shared and reference
// counted, and carries no state the store could see.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace welm_ui {

using EncodedImage = std::vector<std::uint8_t>;

// None when the source has no image for the URL (the store then shows its placeholder).
using ImageSourceFn = std::function<std::optional<EncodedImage>(std::string_view url)>;

using ImageSource = std::shared_ptr<const ImageSourceFn>;

}  // namespace welm_ui
