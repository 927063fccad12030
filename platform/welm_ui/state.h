// The frame state and the painter: what a widget draws with.
#pragma once

#include <chrono>
#include <memory>

#include "welm_ui/context.h"
#include "welm_ui/geometry.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace automerge_doc {
class Document;
}

namespace welm_ui {

class Scene;

// Handed unchanged to the layer's widgets painted inside a frame.
struct DrawContext {
    std::chrono::steady_clock::time_point now{};
    double scale_factor = 1.0;  // device pixels per logical pixel
};

// Everything one draw call paints with: the scene, the base transform of the window (logical
// pixels to the scene), the text renderer, the theme and the draw context.
struct Painter {
    Scene& scene;
    Transform transform;
    TextRenderer& text;
    const Theme& theme;
    DrawContext& context;
};

// The frame state: the text renderer and theme a frame is drawn with, the host's contexts, and
// the document the frame belongs to when the state carries one of its own.
class State {
public:
    State(PresenceCtx presence, PermissionContext permissions, TextRenderer text, Theme theme = Theme::dark());

    TextRenderer& text_renderer() { return text_; }
    const Theme& theme() const { return theme_; }
    // Replaces the theme; the renderer takes the theme's text scale.
    void set_theme(Theme theme);

    const PresenceCtx& presence() const { return presence_; }
    const PermissionContext& permissions() const { return permissions_; }

    // The state's own document, when it carries one.
    automerge_doc::Document* document() const { return document_.get(); }
    void set_document(std::shared_ptr<automerge_doc::Document> document) { document_ = std::move(document); }

    // A painter over `scene` for this state.
    Painter painter(Scene& scene, const Transform& transform, DrawContext& context) {
        return Painter{scene, transform, text_, theme_, context};
    }

private:
    PresenceCtx presence_;
    PermissionContext permissions_;
    TextRenderer text_;
    Theme theme_;
    std::shared_ptr<automerge_doc::Document> document_;
};

}  // namespace welm_ui
