// The layer's notice about the stored document: what the store has to tell the user (a file that
// could not be read whole and where it is kept, a save that failed) shows as a bar across the
// top of the window, over the application, until the user clicks it away. A problem that comes
// later shows again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "welm_ui/event.h"
#include "welm_ui/geometry.h"

namespace welm_ui {

struct Painter;

class StoreNotice {
  public:
    // The store's notices, oldest first (DocumentStore::notices); whether the bar changed.
    bool update(const std::vector<std::string>& notices);
    // The text the bar shows; none while nothing is to be shown.
    std::optional<std::string> text() const;
    void draw(Painter& painter, const Rect& window);
    // Takes a click on the bar, which closes it; `scale`: physical pixels per logical pixel of
    // the window. Whether the event was the bar's.
    bool handle_event(const Event& event, double scale);

  private:
    std::vector<std::string> notices_;
    std::size_t dismissed_ = 0;  // notices the user has seen and closed
    Rect bar_;
    Point pointer_;
};

}  // namespace welm_ui
