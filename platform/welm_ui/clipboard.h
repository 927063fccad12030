// The clipboard text seen by the layer's widgets. Until a window installs the desktop's
// clipboard, an in-process one stands in (screenshots and tests). UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace welm_ui::clipboard {

struct Backend {
    std::function<std::optional<std::string>()> get;
    std::function<void(std::string_view)> set;
};

// Installs `backend`; one without both functions brings back the in-process clipboard.
void set_backend(Backend backend);

// The clipboard's text; none when it holds no text.
std::optional<std::string> text();
void set_text(std::string_view text);

}  // namespace welm_ui::clipboard
