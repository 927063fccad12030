// A stand-in for the desktop portal's Settings interface, for tests on a private session bus.
//
//   fake_settings_portal <color-scheme> <contrast> <text-scaling-factor>
//
// Owns org.freedesktop.portal.Desktop and prints "ready" once it does. Answers ReadAll and
// ReadOne with org.freedesktop.appearance's color-scheme and contrast (uint32) and
// org.gnome.desktop.interface's text-scaling-factor (double). Each line on standard input,
// "<key> <value>" with one of those keys, changes the value and emits SettingChanged, then
// prints "changed"; it ends at the end of its input or on SIGTERM.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "glib_handles/glib_handles.h"

namespace {

using namespace glib_handles;

constexpr const char* kDestination = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kDesktopInterface = "org.gnome.desktop.interface";

// main parses this and registers only interfaces[0]. The argument types must match the formats
// settings_call unpacks: "(as)" for ReadAll and "(&s&s)" for ReadOne.
constexpr const char* kSettingsXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadAll'><arg type='as' direction='in'/><arg type='a{sa{sv}}' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

// State shared by the D-Bus handlers (through user_data) and the stdin handler. main sets the
// values from its arguments and fills connection and loop before the main loop runs.
struct Fake {
    guint32 color_scheme = 0;
    guint32 contrast = 0;
    double text_scaling = 1.0;
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    // Bytes read after the last newline, kept until the rest of their line arrives.
    std::string pending;
};

// The value of a key of a namespace; floating, or none for a key it does not have.
GVariant* value_of(const Fake& fake, const char* name_space, const char* key) {
    // The floating result is meant to be sunk by the builder or g_variant_new call that receives
    // it.
    if (std::strcmp(name_space, kAppearance) == 0) {
        if (std::strcmp(key, "color-scheme") == 0) return g_variant_new_uint32(fake.color_scheme);
        if (std::strcmp(key, "contrast") == 0) return g_variant_new_uint32(fake.contrast);
    }
    if (std::strcmp(name_space, kDesktopInterface) == 0 && std::strcmp(key, "text-scaling-factor") == 0) {
        return g_variant_new_double(fake.text_scaling);
    }
    return nullptr;
}

void add_namespace(GVariantBuilder& all, const Fake& fake, const char* name_space,
                   std::initializer_list<const char*> keys) {
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
    // The keys passed here are only ones value_of knows, so it never returns none. For appearance
    // with color-scheme 1 and contrast 0 this yields {"color-scheme": <uint32 1>, "contrast":
    // <uint32 0>}.
    for (const char* key : keys) g_variant_builder_add(&values, "{sv}", key, value_of(fake, name_space, key));
    // "@a{sv}" takes the finished dictionary as a ready GVariant.
    g_variant_builder_add(&all, "{s@a{sv}}", name_space, g_variant_builder_end(&values));
}

void settings_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    const auto& fake = *static_cast<const Fake*>(user_data);
    // Only namespaces named exactly in the request are answered, and unknown names are ignored.
    // Duplicates collapse into the two flags, so each namespace appears at most once, and an empty
    // request gets an empty dictionary.
    if (std::strcmp(method, "ReadAll") == 0) {
        GVariantIter* raw_iter = nullptr;
        g_variant_get(parameters, "(as)", &raw_iter);
        bool appearance = false;
        bool desktop = false;
        const gchar* name_space = nullptr;
        // "&s" borrows each string from parameters, so nothing is freed per item; the iterator
        // itself is freed below.
        while (g_variant_iter_next(raw_iter, "&s", &name_space)) {
            appearance = appearance || std::strcmp(name_space, kAppearance) == 0;
            desktop = desktop || std::strcmp(name_space, kDesktopInterface) == 0;
        }
        g_variant_iter_free(raw_iter);
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
        if (appearance) add_namespace(all, fake, kAppearance, {"color-scheme", "contrast"});
        if (desktop) add_namespace(all, fake, kDesktopInterface, {"text-scaling-factor"});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sa{sv}})", g_variant_builder_end(&all)));
        return;
    }
    // Any method other than ReadAll is treated as ReadOne, which is the only other method the XML
    // declares.
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    GVariant* value = value_of(fake, name_space, key);
    // A pair value_of does not know, such as appearance with text-scaling-factor, gets the
    // NotFound error.
    if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Every property read gets the same uint32; version is the only property declared.
GVariant* settings_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
    return g_variant_new_uint32(2);
}

// There is no set handler, which matches the read-only property.
const GDBusInterfaceVTable kSettingsVtable{settings_call, settings_property, nullptr, {}};

// A line such as "contrast 1" splits at the first space into key "contrast" and value "1". A line
// with no space, or with an unknown key, is ignored: no signal and no "changed". Values that are
// not numbers parse as 0.
void apply_line(Fake& fake, const std::string& line) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    const char* name_space = kAppearance;
    if (key == "color-scheme") {
        fake.color_scheme = static_cast<guint32>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "contrast") {
        fake.contrast = static_cast<guint32>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "text-scaling-factor") {
        fake.text_scaling = std::strtod(value.c_str(), nullptr);
        name_space = kDesktopInterface;
    } else {
        return;
    }
    // The signal's value is read back through value_of, so it matches what ReadOne would now
    // answer. A null destination broadcasts it.
    g_dbus_connection_emit_signal(fake.connection, nullptr, kPath, kInterface, "SettingChanged",
                                  g_variant_new("(ssv)", name_space, key.c_str(),
                                                value_of(fake, name_space, key.c_str())),
                                  nullptr);
    // The flush comes before "changed" is printed, so whoever waits for that line knows the signal
    // is already on the bus.
    g_dbus_connection_flush_sync(fake.connection, nullptr, nullptr);
    std::printf("changed\n");
    std::fflush(stdout);
}

gboolean on_input(gint fd, GIOCondition, gpointer user_data) {
    auto& fake = *static_cast<Fake*>(user_data);
    char buffer[256];
    // End of input (0) or a read error (negative) ends the main loop. G_IO_HUP also lands here,
    // where the read returns 0.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        g_main_loop_quit(fake.loop);
        return G_SOURCE_REMOVE;
    }
    fake.pending.append(buffer, static_cast<std::size_t>(n));
    // Every complete line in the buffer is applied in order. For example, "contrast 1\ncolor"
    // applies "contrast 1" and keeps "color" in pending.
    for (std::size_t end = fake.pending.find('\n'); end != std::string::npos; end = fake.pending.find('\n')) {
        const std::string line = fake.pending.substr(0, end);
        fake.pending.erase(0, end + 1);
        apply_line(fake, line);
    }
    return G_SOURCE_CONTINUE;
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
    // "ready" is printed only once the name is owned, so whoever waits for it can call right away.
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) {
    std::fprintf(stderr, "fake_settings_portal: could not own %s\n", kDestination);
    // Losing the name, or failing to get it, ends the run.
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean on_terminate(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    // The source is kept alive; main removes it by id after the loop.
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fake_settings_portal <color-scheme> <contrast> <text-scaling-factor>\n");
        return 2;
    }
    Fake fake;
    // Parsing is unchecked: text that is not a number gives 0.
    fake.color_scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
    fake.contrast = static_cast<guint32>(std::strtoul(argv[2], nullptr, 10));
    fake.text_scaling = std::strtod(argv[3], nullptr);
    GError* raw_error = nullptr;
    ObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!connection) {
        std::fprintf(stderr, "fake_settings_portal: %s\n", error ? error->message : "no session bus");
        return 1;
    }
    fake.connection = connection.get();
    NodeInfoPtr info(g_dbus_node_info_new_for_xml(kSettingsXml, nullptr));
    // The object is registered before the name is requested, so a caller that sees the name
    // already finds the interface.
    const guint object = g_dbus_connection_register_object(connection.get(), kPath, info->interfaces[0],
                                                           &kSettingsVtable, &fake, nullptr, nullptr);
    MainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    fake.loop = loop.get();
    const guint owner = g_bus_own_name_on_connection(connection.get(), kDestination, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                     on_name_acquired, on_name_lost, loop.get(), nullptr);
    const guint term = g_unix_signal_add(SIGTERM, on_terminate, loop.get());
    // Descriptor 0 is standard input.
    const guint input = g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &fake);
    g_main_loop_run(loop.get());

    g_source_remove(term);
    // The input source may already be gone after it returned G_SOURCE_REMOVE at end of input, so
    // it is looked up first rather than removed by id.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, input)) g_source_destroy(source);
    // The name is released and the object unregistered before the ObjectPtr drops the connection
    // at return.
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection.get(), object);
    return 0;
}
