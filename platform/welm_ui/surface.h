// Painters shared by floating surfaces: their rounded outline and the drag grip of their header.
#pragma once

#include "welm_ui/color.h"
#include "welm_ui/geometry.h"
#include "welm_ui/scene.h"

namespace welm_ui::surface {

// The outline of a floating surface: `rect` with rounded corners.
Shape soft_outline(const Rect& rect);

// The grip of a draggable header `header`: a 36 × 4 pill centred near its top.
void floating_drag_grip(Scene& scene, const Transform& transform, const Rect& header, Color color);

}  // namespace welm_ui::surface
