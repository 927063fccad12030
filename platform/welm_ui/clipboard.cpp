/*
 * Keeps the clipboard text behind a replaceable Backend stored in a function-local static. When no
 * backend is installed, reads and writes use an in-process optional string, and every call checks
 * the backend first.
 */
#include "welm_ui/clipboard.h"

#include <utility>

namespace welm_ui::clipboard {
namespace {

std::optional<std::string>& local_text() {
    static std::optional<std::string> text;
    return text;
}

Backend& backend() {
    static Backend b;
    return b;
}

}  // namespace

void set_backend(Backend b) {
    // A backend missing either function is reset to an empty one, so reads and writes never split
    // between the desktop clipboard and the in-process one.
    if (!b.get || !b.set) b = Backend{};
    backend() = std::move(b);
}

std::optional<std::string> text() {
    if (backend().get) return backend().get();
    return local_text();
}

void set_text(std::string_view t) {
    if (backend().set) {
        backend().set(t);
        return;
    }
    local_text() = std::string(t);
}

}  // namespace welm_ui::clipboard
