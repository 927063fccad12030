// What the desktop asks of an application's look: its colour scheme, high contrast and text
// scaling factor, from the settings portal (org.freedesktop.portal.Settings) on the session bus,
// and from GSettings for what the portal does not give.
//
// `AppearanceWatch` reads them on a thread of its own, with a GLib main context of its own, and
// follows the portal's SettingChanged signal and GSettings' change notifications there.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace desktop_portal {

inline constexpr std::string_view kSettingsInterface = "org.freedesktop.portal.Settings";
inline constexpr std::string_view kAppearanceNamespace = "org.freedesktop.appearance";
inline constexpr std::string_view kDesktopInterfaceNamespace = "org.gnome.desktop.interface";

enum class ColorScheme : std::uint8_t { NoPreference, PreferDark, PreferLight };

// Each setting unset where the desktop says nothing of it.
struct Appearance {
    std::optional<ColorScheme> color_scheme;
    std::optional<bool> high_contrast;
    std::optional<double> text_scaling;  // finite and positive

    bool operator==(const Appearance&) const = default;

    // Each setting of this one where it is set, else of `fallback`.
    Appearance or_else(const Appearance& fallback) const;
};

// Takes one of the portal's settings into `appearance`. False, leaving `appearance` as it was,
// for a setting it does not know or a value of another type or outside the setting's range.
bool take_portal_setting(Appearance& appearance, std::string_view name_space, std::string_view key,
                         GVariant* value);

// The settings in GSettings, each from a schema and key only when they are installed (a missing
// schema is never asked for, which would end the process).
Appearance read_gsettings_appearance();

// Follows the desktop's appearance for as long as it lives.
class AppearanceWatch {
public:
    // Starts following; waits up to `first_read_limit` for the first reading, so that the first
    // frame can already follow the desktop. `changed` is called on the watch's own thread after
    // the appearance changed; it must not block.
    AppearanceWatch(std::function<void()> changed, std::chrono::milliseconds first_read_limit);
    ~AppearanceWatch();
    AppearanceWatch(const AppearanceWatch&) = delete;
    AppearanceWatch& operator=(const AppearanceWatch&) = delete;

    // The portal's settings, with GSettings' where the portal gives none. Safe from any thread.
    Appearance current() const;
    // Counts the changes seen so far; safe from any thread.
    std::uint64_t generation() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace desktop_portal
