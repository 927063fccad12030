// The window's image store: the image source it loads through.
#pragma once

#include <utility>

#include "welm_ui/image_source/image_source.h"

namespace chat {

struct ImageStore {
    welm_ui::ImageSource source;
    bool loading = false;  // a load is queued or in flight

    static ImageStore with_source(welm_ui::ImageSource source) { return ImageStore{std::move(source), false}; }
    bool is_idle() const { return !loading; }
};

}  // namespace chat
