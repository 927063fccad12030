// The framework objects the window owns.
#pragma once

#include <optional>

#include "app/image_store.h"
#include "app/video_player.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/layout.h"

namespace chat {

// The framework objects the window owns; both node ids default to empty, so any reader must handle
// nullopt until one is assigned.
struct FrameworkObjects {
    welm_ui::ActionHost action_host;
    ImageStore images;
    VideoPlayer video_player;
    std::optional<welm_ui::NodeId> root_node;
    std::optional<welm_ui::NodeId> video_node;
};

}  // namespace chat
