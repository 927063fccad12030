// Image URLs of attachments and the image source the image store loads them through.
//
//   "welm-blob://" + blob id     the blob's bytes in the blob store
//   "welm-demo://call-grid"      a painted call grid, 640 x 360 (PNG)
//   "welm-demo://shared-shot"    a painted shared window, 620 x 400 (PNG)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/demo_images.h"
#include "welm_ui/image_source/image_source.h"

namespace chat {

inline constexpr std::string_view kBlobUrlScheme = "welm-blob://";
inline constexpr std::string_view kDemoUrlScheme = "welm-demo://";

// A demo source ("welm-demo://...") as it is; anything else as "welm-blob://" + blob.
std::string attachment_image_url(std::string_view blob);

// The encoded image behind the URL: a demo picture painted anew, or the blob's stored bytes as
// they are. None for any other URL, an unknown demo name, a missing, damaged or empty blob, or a
// failed encoding. Safe to call from any thread.
std::optional<std::vector<std::uint8_t>> resolve_image_source(std::string_view url);

// The demo picture of a "welm-demo://" URL, painted; none for any other URL or an unknown name.
std::optional<Canvas> paint_demo_image(std::string_view url);

// resolve_image_source as the image store's shared image source.
welm_ui::ImageSource new_image_resolver();

}  // namespace chat
