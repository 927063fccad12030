// The call as a value: everything the call views paint, read from the window's state by the
// app (app/call_stage.cpp), and what the painters hand back for hit-testing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render_call/call_stage_layout.h"
#include "welm_callstream/callstream.h"
#include "welm_ui/geometry.h"
#include "welm_ui/image.h"
#include "welm_ui/scene.h"

namespace chat {

// What a pointer can press in the call views.
enum class CallHit : std::uint8_t {
    DragHandle,
    ParticipantsToggle,
    Mute,
    Deafen,
    AudioOnly,
    ShareScreen,
    Expand,
    Leave
};

struct CallHitTarget {
    welm_ui::Rect rect;
    CallHit hit = CallHit::Mute;
    bool operator==(const CallHitTarget&) const = default;
};

// The newest picture received from a participant, made drawable once when it arrived.
struct PeerPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<welm_ui::Image> image;  // none for a malformed picture
};
PeerPicture peer_picture(const welm_callstream::Picture& picture);

// A participant the view model knows: the avatar's label and colour slot, and the name.
struct CallPerson {
    std::string avatar_label;
    std::uint64_t color_slot = 0;
    std::string name;
};

// One tile with what it shows; `picture` points into the app's received pictures and is only
// valid while the scene is painted.
struct CallSceneTile {
    CallTile tile;
    std::optional<CallPerson> person;
    const welm_ui::Image* picture = nullptr;
};

// The local camera: its picture over `rect`, else the camera-off placeholder over
// `placeholder_rect` with the local user's avatar (its label is the person's name, whose
// initials it shows).
struct CallSelfView {
    welm_ui::Rect rect;
    const welm_ui::Image* picture = nullptr;
    welm_ui::Rect placeholder_rect;
    double placeholder_radius = 10.0;
    std::string avatar_label = "Y";
    std::uint64_t color_slot = 0;
};

struct CallSceneControl {
    std::string label;
    bool enabled = true;
    bool hovered = false;
    bool active = false;
    bool danger = false;
    CallHit hit = CallHit::Mute;
    welm_ui::Rect rect;
};

// The shared screen: its picture, whose it is and how that person is named.
struct CallSceneShare {
    const welm_ui::Image* picture = nullptr;
    bool own = false;
    std::string sharer_name;
};

// The expanded stage over the whole window.
struct ExpandedCallScene {
    welm_ui::Rect window;
    double scale = 1.0;       // the text scale
    double line_scale = 1.0;  // the text scale, never below 1: how far line offsets grow
    std::string title;
    std::string subtitle;
    bool self_muted = false;
    CallLayout layout;
    std::vector<CallSceneTile> tiles;  // the local user first
    std::optional<CallSceneShare> share;
    CallSelfView self_view;
    welm_ui::Rect self_rect;  // the local user's tile, where its badge sits
    welm_ui::Rect panel;
    std::vector<CallSceneControl> controls;
};

// One button of the floating surface: the label, or the glyph when the button is narrow.
struct FloatingCallButton {
    std::string label;
    std::string glyph;
    bool active = false;
    bool danger = false;
    bool hovered = false;
    CallHit hit = CallHit::Mute;
};

// The floating call surface, in the window or on the desktop.
struct FloatingCallScene {
    welm_ui::Rect frame;
    welm_ui::Transform presentation;  // the hand-over animation, applied after the painter's own
    std::string title;
    std::size_t members = 1;
    welm_ui::Rect video;
    CallSelfView self_view;
    bool muted = false;
    std::optional<std::string> stop_message;
    std::string participant_line;
    double participants_openness = 0.0;
    std::vector<CallSceneTile> tiles;  // the local user first
    std::vector<FloatingCallButton> buttons;
};

}  // namespace chat
