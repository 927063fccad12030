/*
 * Reads the desktop's appearance preferences (colour scheme, high contrast, text scaling) from the
 * settings portal over the session bus and from GSettings, and keeps them current.
 * take_portal_setting is the one parser; GSettings values go through it too, with their schema id
 * standing as the namespace. AppearanceWatch runs a private GLib main loop on its own thread,
 * which subscribes to SettingChanged, connects GSettings change signals, reads everything once and
 * then handles those signals. Each source keeps its own Appearance, merged with the portal's
 * namespace first, then the desktop namespaces, then GSettings; every update goes through publish,
 * which bumps a generation and calls back only when the merged result changed.
 */
#include "desktop_portal/appearance.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_portal/screen_cast.h"
#include "glib_handles/glib_handles.h"

namespace desktop_portal {

using namespace glib_handles;

// Fills only the settings this one leaves unset, so in a chain of calls the leftmost source with a
// value wins.
Appearance Appearance::or_else(const Appearance& fallback) const {
    Appearance out = *this;
    if (!out.color_scheme) out.color_scheme = fallback.color_scheme;
    if (!out.high_contrast) out.high_contrast = fallback.high_contrast;
    if (!out.text_scaling) out.text_scaling = fallback.text_scaling;
    return out;
}

namespace {

constexpr std::string_view kA11yInterfaceNamespace = "org.gnome.desktop.a11y.interface";

// The desktop schema's colour scheme names.
std::optional<ColorScheme> scheme_named(std::string_view name) {
    if (name == "default") return ColorScheme::NoPreference;
    if (name == "prefer-dark") return ColorScheme::PreferDark;
    if (name == "prefer-light") return ColorScheme::PreferLight;
    return std::nullopt;
}

// NaN fails `value > 0.0`, so the negated comparison rejects it along with zero and negative
// factors.
std::optional<double> scaling_of(double value) {
    if (!std::isfinite(value) || !(value > 0.0)) return std::nullopt;
    return value;
}

}  // namespace

// True only when the value had the expected type and range and was stored; otherwise `appearance`
// is left as it was.
bool take_portal_setting(Appearance& appearance, std::string_view name_space, std::string_view key,
                         GVariant* value) {
    if (value == nullptr) return false;
    // Values may come boxed once more (the older Read method's answer).
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // The unboxed value is owned by `inner` and released after the recursive call.
        VariantPtr inner(g_variant_get_variant(value));
        return take_portal_setting(appearance, name_space, key, inner.get());
    }
    // The portal's namespace uses uint32 codes: color-scheme 0, 1, 2 for no preference, dark,
    // light, and contrast 0 or 1; larger codes are refused.
    if (name_space == kAppearanceNamespace) {
        if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return false;
        const guint32 v = g_variant_get_uint32(value);
        if (key == "color-scheme") {
            if (v > 2) return false;
            appearance.color_scheme = v == 1 ? ColorScheme::PreferDark
                                      : v == 2 ? ColorScheme::PreferLight
                                               : ColorScheme::NoPreference;
            return true;
        }
        if (key == "contrast") {
            if (v > 1) return false;
            appearance.high_contrast = v == 1;
            return true;
        }
        return false;
    }
    if (name_space == kDesktopInterfaceNamespace) {
        // Here the scheme comes by name, so an unknown name is refused; a key with the wrong type
        // falls through to the check below and fails.
        if (key == "color-scheme" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            const std::optional<ColorScheme> scheme = scheme_named(g_variant_get_string(value, nullptr));
            if (!scheme) return false;
            appearance.color_scheme = scheme;
            return true;
        }
        if (key == "text-scaling-factor" && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            const std::optional<double> scaling = scaling_of(g_variant_get_double(value));
            if (!scaling) return false;
            appearance.text_scaling = scaling;
            return true;
        }
    }
    // The same boolean key is accepted from both the desktop and the accessibility namespaces.
    if ((name_space == kDesktopInterfaceNamespace || name_space == kA11yInterfaceNamespace) &&
        key == "high-contrast" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        appearance.high_contrast = g_variant_get_boolean(value) != FALSE;
        return true;
    }
    return false;
}

namespace {

// The installed schema of `id` with `key`; none when either is missing.
struct SchemaKey {
    std::string schema;
    std::string key;
};

// Checked before g_settings_new and g_settings_get_value, which abort on a missing schema or key;
// the schema reference is dropped before returning.
bool installed(const SchemaKey& wanted) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, wanted.schema.c_str(), TRUE);
    if (schema == nullptr) return false;
    const bool has = g_settings_schema_has_key(schema, wanted.key.c_str()) != FALSE;
    g_settings_schema_unref(schema);
    return has;
}

// The keys read from GSettings, by the namespace their value is read as.
const std::vector<SchemaKey>& gsettings_keys() {
    // Built once on first use; the schema ids double as the namespaces take_portal_setting
    // expects.
    static const std::vector<SchemaKey> keys = {
        {std::string(kDesktopInterfaceNamespace), "color-scheme"},
        {std::string(kDesktopInterfaceNamespace), "text-scaling-factor"},
        {std::string(kDesktopInterfaceNamespace), "high-contrast"},
        {std::string(kA11yInterfaceNamespace), "high-contrast"},
    };
    return keys;
}

// GSettings objects for the installed schemas among the keys', one each.
std::vector<ObjectPtr<GSettings>> open_gsettings() {
    // `opened` holds the schema ids already opened, since the desktop interface schema is listed
    // with three keys but needs one object.
    std::vector<ObjectPtr<GSettings>> out;
    std::vector<std::string> opened;
    for (const SchemaKey& key : gsettings_keys()) {
        if (!installed(key)) continue;
        bool seen = false;
        for (const std::string& name : opened) seen = seen || name == key.schema;
        if (seen) continue;
        opened.push_back(key.schema);
        out.emplace_back(g_settings_new(key.schema.c_str()));
    }
    return out;
}

// Matches each object to its keys through its schema-id property; since the reading starts from an
// empty Appearance, a key that is now unusable reads as unset.
Appearance read_from(const std::vector<ObjectPtr<GSettings>>& settings) {
    Appearance out;
    for (const ObjectPtr<GSettings>& one : settings) {
        gchar* raw_id = nullptr;
        g_object_get(one.get(), "schema-id", &raw_id, nullptr);
        CharPtr id(raw_id);
        if (!id) continue;
        for (const SchemaKey& key : gsettings_keys()) {
            if (key.schema != id.get() || !installed(key)) continue;
            // The colour scheme, an enum, reads as its nick: a string, as the portal gives it.
            VariantPtr value(g_settings_get_value(one.get(), key.key.c_str()));
            (void)take_portal_setting(out, key.schema, key.key, value.get());
        }
    }
    return out;
}

}  // namespace

Appearance read_gsettings_appearance() {
    return read_from(open_gsettings());
}

// `mutex` guards read_once and the three per-source Appearances, which the watch thread writes and
// any thread reads through current().
struct AppearanceWatch::Impl {
    std::function<void()> changed;

    mutable std::mutex mutex;
    std::condition_variable first_read;
    bool read_once = false;
    // The portal's own namespace, the desktop's namespaces through the portal, GSettings: the
    // first that gives a setting decides it.
    Appearance standard;
    Appearance desktop;
    Appearance gsettings;
    // Bumped under `mutex` in publish but atomic, so generation() reads it without the lock.
    std::atomic<std::uint64_t> generation{0};

    // The watch thread makes this context its default, so the bus subscription and GSettings
    // signals are dispatched there.
    MainContextPtr context{g_main_context_new()};
    MainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;

    // Used on the watch's thread only.
    ObjectPtr<GDBusConnection> connection;
    SignalSubscription subscription;
    std::vector<ObjectPtr<GSettings>> settings;
    // handlers[i] is the changed-signal id connected on settings[i]; the two vectors are filled in
    // step.
    std::vector<gulong> handlers;

    void run();
    void read_portal();
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer user_data);
    static void on_gsettings_changed(GSettings*, gchar*, gpointer user_data);
    void publish(const Appearance& new_standard, const Appearance& new_desktop, const Appearance& new_gsettings);
    Appearance merged() const { return standard.or_else(desktop).or_else(gsettings); }
};

// Applies the one setting to copies of the current state and hands them to publish, so the shared
// state changes only there.
void AppearanceWatch::Impl::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar*, GVariant* parameters, gpointer user_data) {
    auto* impl = static_cast<Impl*>(user_data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* raw_value = nullptr;
    // The strings are borrowed from `parameters`; the boxed value is a new reference, owned by
    // `value`.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
    VariantPtr value(raw_value);
    Appearance standard;
    Appearance desktop;
    Appearance gsettings;
    {
        std::lock_guard lock(impl->mutex);
        standard = impl->standard;
        desktop = impl->desktop;
        gsettings = impl->gsettings;
    }
    // The desktop and accessibility namespaces share one Appearance.
    Appearance& target = std::string_view(name_space) == kAppearanceNamespace ? standard : desktop;
    if (!take_portal_setting(target, name_space, key, value.get())) return;
    impl->publish(standard, desktop, gsettings);
}

// Any key change rereads every GSettings key, not only the one the signal names.
void AppearanceWatch::Impl::on_gsettings_changed(GSettings*, gchar*, gpointer user_data) {
    auto* impl = static_cast<Impl*>(user_data);
    Appearance standard;
    Appearance desktop;
    {
        std::lock_guard lock(impl->mutex);
        standard = impl->standard;
        desktop = impl->desktop;
    }
    impl->publish(standard, desktop, read_from(impl->settings));
}

namespace {

// Idle callback that stops the watch loop and removes itself.
gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// The session bus, only where the session names one: without it there is no desktop to follow,
// and asking GIO for "the" session bus could start a bus of its own.
ObjectPtr<GDBusConnection> session_connection() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return nullptr;
    GError* raw_error = nullptr;
    // Connects to the named address itself rather than the shared session bus, authenticating and
    // registering on it; a failure frees the error and returns a null connection.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
    ErrorPtr error(raw_error);
    // Keeps a closed bus from ending the process.
    if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return ObjectPtr<GDBusConnection>(connection);
}

}  // namespace

// Swaps all three sources together and compares the merged result before and after, so a change
// hidden by a source of higher precedence neither bumps the generation nor calls back. `changed`
// runs after the lock is released, so it may call current().
void AppearanceWatch::Impl::publish(const Appearance& new_standard, const Appearance& new_desktop,
                                    const Appearance& new_gsettings) {
    bool moved = false;
    {
        std::lock_guard lock(mutex);
        const Appearance before = merged();
        standard = new_standard;
        desktop = new_desktop;
        gsettings = new_gsettings;
        moved = merged() != before;
        if (moved) generation.fetch_add(1);
    }
    if (moved && changed) changed();
}

// Replaces both portal Appearances with a fresh ReadAll answer; a failed call or one past the 1000
// ms timeout leaves them empty, which publishes as unset.
void AppearanceWatch::Impl::read_portal() {
    Appearance new_standard;
    Appearance new_desktop;
    const std::string destination(kPortalDestination);
    const std::string path(kPortalPath);
    const std::string interface(kSettingsInterface);
    const std::string appearance(kAppearanceNamespace);
    const std::string desktop_interface(kDesktopInterfaceNamespace);
    const std::string a11y_interface(kA11yInterfaceNamespace);
    // The ^as format reads the array up to this terminating nullptr.
    const gchar* namespaces[] = {appearance.c_str(), desktop_interface.c_str(), a11y_interface.c_str(), nullptr};
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection.get(), destination.c_str(), path.c_str(),
                                                 interface.c_str(), "ReadAll", g_variant_new("(^as)", namespaces),
                                                 G_VARIANT_TYPE("(a{sa{sv}})"), G_DBUS_CALL_FLAGS_NONE, 1000,
                                                 nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (reply) {
        VariantPtr all(g_variant_get_child_value(reply.get(), 0));
        GVariantIter spaces;
        g_variant_iter_init(&spaces, all.get());
        const gchar* name_space = nullptr;
        GVariant* raw_values = nullptr;
        while (g_variant_iter_next(&spaces, "{&s@a{sv}}", &name_space, &raw_values)) {
            VariantPtr values(raw_values);
            Appearance& target = std::string_view(name_space) == kAppearanceNamespace ? new_standard : new_desktop;
            GVariantIter keys;
            g_variant_iter_init(&keys, values.get());
            const gchar* key = nullptr;
            GVariant* raw_value = nullptr;
            while (g_variant_iter_next(&keys, "{&sv}", &key, &raw_value)) {
                VariantPtr value(raw_value);
                (void)take_portal_setting(target, name_space, key, value.get());
            }
        }
    }
    // GSettings is passed on unchanged, so this publish moves only the portal's part.
    Appearance new_gsettings;
    {
        std::lock_guard lock(mutex);
        new_gsettings = gsettings;
    }
    publish(new_standard, new_desktop, new_gsettings);
}

void AppearanceWatch::Impl::run() {
    ThreadDefaultContext scope(context.get());
    connection = session_connection();
    if (connection) {
        // Subscribed before the first reading, so that no change slips between the two.
        const std::string destination(kPortalDestination);
        const std::string path(kPortalPath);
        const std::string interface(kSettingsInterface);
        const guint id = g_dbus_connection_signal_subscribe(
            connection.get(), destination.c_str(), interface.c_str(), "SettingChanged", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
        subscription = SignalSubscription(connection.get(), id);
        // GSettings too is read only in a desktop session: its backend watches over the same bus.
        settings = open_gsettings();
        for (const ObjectPtr<GSettings>& one : settings) {
            handlers.push_back(g_signal_connect(one.get(), "changed", G_CALLBACK(on_gsettings_changed), this));
        }
        {
            std::lock_guard lock(mutex);
            // Stored without publish; the read_portal that follows publishes all three together.
            gsettings = read_from(settings);
        }
        read_portal();
    }
    {
        std::lock_guard lock(mutex);
        // Set even without a bus, so the constructor does not wait out its limit; then the loop
        // never runs and the thread goes straight to teardown.
        read_once = true;
    }
    first_read.notify_all();
    if (connection) g_main_loop_run(loop.get());

    // Handlers are disconnected before their GSettings objects go, and the subscription is dropped
    // before the connection closes.
    for (std::size_t i = 0; i < handlers.size(); ++i) g_signal_handler_disconnect(settings[i].get(), handlers[i]);
    handlers.clear();
    settings.clear();
    subscription.reset();
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    connection.reset();
    // Let GIO finish what it queued on this context before the context is left.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
}

// Waits up to first_read_limit for the first reading; past it, construction returns anyway and
// current() reports whatever has been published so far.
AppearanceWatch::AppearanceWatch(std::function<void()> changed, std::chrono::milliseconds first_read_limit)
    : impl_(std::make_unique<Impl>()) {
    impl_->changed = std::move(changed);
    // The thread holds the raw Impl pointer; the destructor joins it before impl_ is freed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    std::unique_lock lock(impl_->mutex);
    impl_->first_read.wait_for(lock, first_read_limit, [&] { return impl_->read_once; });
}

AppearanceWatch::~AppearanceWatch() {
    // The quit is posted on the watch's context, so it also reaches a loop that has not started
    // running yet, as the constructor's time limit allows.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, quit_loop, impl_->loop.get(), nullptr);
    g_source_attach(quit, impl_->context.get());
    g_source_unref(quit);
    impl_->thread.join();
}

// Safe to call from any thread: merges under the lock.
Appearance AppearanceWatch::current() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->merged();
}

// Lets a poller tell whether the merged appearance changed since it last looked, without comparing
// Appearances.
std::uint64_t AppearanceWatch::generation() const {
    return impl_->generation.load();
}

}  // namespace desktop_portal
