// A stand-in for the desktop portal's ScreenCast interface, for tests on a private session bus.
//
//   fake_portal <mode> <record file>
//
// Owns org.freedesktop.portal.Desktop, prints "ready" once it does, and answers CreateSession,
// SelectSources and Start the way the portal does: the method returns the request object's path
// and the "Response" signal on that path carries the outcome. The signal goes out before the
// method's reply, so a client that subscribes only after the reply misses it.
//
// It checks what the client sends: every handle token must be fresh and a valid path element,
// and the session passed to SelectSources and Start must be the one it created; anything else is
// refused with InvalidArgs. Each call is appended to the record file as one line, tokens and the
// session shown as <token> and <session>, other values as GLib prints them, in the order received.
//
// A client whose connection goes away after creating a session is recorded as "Disconnected":
// the portal would end its sessions then.
//
// Modes: ok (Start names the streams 42 and 57), cancel (Start answers code 1), empty (Start
// names no stream), silent (Start never answers).
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "glib_handles/glib_handles.h"

namespace {

using namespace glib_handles;

constexpr const char* kDestination = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

constexpr const char* kScreenCastXml =
    "<node><interface name='org.freedesktop.portal.ScreenCast'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SelectSources'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";

constexpr const char* kSessionXml =
    "<node><interface name='org.freedesktop.portal.Session'><method name='Close'/></interface></node>";

struct Fake {
    std::string mode;
    std::ofstream record;
    std::set<std::string> tokens;
    std::set<std::string> sessions;
    NodeInfoPtr session_info;
    std::vector<guint> session_objects;
    std::set<std::string> watched;
    std::vector<guint> watches;
};

void write_record(Fake& fake, const std::string& line) {
    fake.record << line << '\n';
    fake.record.flush();
}

bool valid_token(const char* token) {
    if (token == nullptr || token[0] == '\0') {
        return false;
    }
    for (const char* c = token; *c != '\0'; ++c) {
        if (!g_ascii_isalnum(*c) && *c != '_') {
            return false;
        }
    }
    return true;
}

std::string printed(GVariant* value) {
    CharPtr text(g_variant_print(value, TRUE));
    return text.get();
}

// Takes a token option, checking it; false when it is missing, malformed or used before.
bool take_token(Fake& fake, GVariant* options, const char* key, std::string& out) {
    const char* token = nullptr;
    if (!g_variant_lookup(options, key, "&s", &token) || !valid_token(token) || fake.tokens.count(token) != 0) {
        return false;
    }
    fake.tokens.insert(token);
    out = token;
    return true;
}

void session_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer user_data) {
    auto& fake = *static_cast<Fake*>(user_data);
    write_record(fake, std::string(method) + " session=<session>");
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kSessionVtable{session_call, nullptr, nullptr, {}};

void on_client_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
    write_record(*static_cast<Fake*>(user_data), "Disconnected");
}

void screen_cast_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer user_data) {
    auto& fake = *static_cast<Fake*>(user_data);
    const gsize count = g_variant_n_children(parameters);
    VariantPtr options(g_variant_get_child_value(parameters, count - 1));

    std::string line = method;
    if (std::strcmp(method, "CreateSession") != 0) {
        VariantPtr session(g_variant_get_child_value(parameters, 0));
        const std::string path = g_variant_get_string(session.get(), nullptr);
        const bool known = fake.sessions.count(path) != 0;
        line += " session=" + (known ? std::string("<session>") : path);
        if (!known) {
            write_record(fake, line);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "unknown session");
            return;
        }
    }
    if (std::strcmp(method, "Start") == 0) {
        VariantPtr parent(g_variant_get_child_value(parameters, 1));
        line += " parent=" + printed(parent.get());
    }

    std::string token;
    std::string session_token;
    bool tokens_ok = take_token(fake, options.get(), "handle_token", token);
    if (std::strcmp(method, "CreateSession") == 0) {
        tokens_ok = take_token(fake, options.get(), "session_handle_token", session_token) && tokens_ok;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, options.get());
    const gchar* key = nullptr;
    GVariant* raw_value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &raw_value)) {
        VariantPtr value(raw_value);
        const bool is_token = std::strcmp(key, "handle_token") == 0 || std::strcmp(key, "session_handle_token") == 0;
        line += std::string(" ") + key + "=" + (is_token && tokens_ok ? std::string("<token>") : printed(value.get()));
    }
    write_record(fake, line);
    if (!tokens_ok) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "bad or reused token");
        return;
    }

    std::string sender_element = sender + 1;
    for (char& c : sender_element) {
        if (c == '.') {
            c = '_';
        }
    }
    const std::string request = std::string(kPath) + "/request/" + sender_element + "/" + token;

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    guint32 code = 0;
    if (std::strcmp(method, "CreateSession") == 0) {
        const std::string session = std::string(kPath) + "/session/" + sender_element + "/" + session_token;
        fake.sessions.insert(session);
        if (fake.watched.insert(sender).second) {
            fake.watches.push_back(g_bus_watch_name_on_connection(connection, sender, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                                   nullptr, on_client_vanished, &fake, nullptr));
        }
        fake.session_objects.push_back(g_dbus_connection_register_object(
            connection, session.c_str(), fake.session_info->interfaces[0], &kSessionVtable, &fake, nullptr, nullptr));
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    } else if (std::strcmp(method, "Start") == 0) {
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        if (fake.mode == "ok") {
            for (const auto& [node, type] : {std::pair<guint32, guint32>{42, 1}, {57, 2}}) {
                GVariantBuilder props;
                g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(type));
                g_variant_builder_add(&streams, "(u@a{sv})", node, g_variant_builder_end(&props));
            }
        }
        g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        if (fake.mode == "cancel") {
            code = 1;
        }
    }
    if (fake.mode == "silent" && std::strcmp(method, "Start") == 0) {
        g_variant_builder_clear(&results);
    } else {
        g_dbus_connection_emit_signal(connection, sender, request.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", code, &results), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
}

const GDBusInterfaceVTable kScreenCastVtable{screen_cast_call, nullptr, nullptr, {}};

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) {
    std::fprintf(stderr, "fake_portal: could not own %s\n", kDestination);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean on_terminate(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake_portal ok|cancel|empty|silent <record file>\n");
        return 2;
    }
    Fake fake;
    fake.mode = argv[1];
    fake.record.open(argv[2], std::ios::app);
    if (!fake.record) {
        std::fprintf(stderr, "fake_portal: cannot write %s\n", argv[2]);
        return 2;
    }
    GError* raw_error = nullptr;
    ObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!connection) {
        std::fprintf(stderr, "fake_portal: %s\n", error ? error->message : "no session bus");
        return 1;
    }
    NodeInfoPtr screen_cast_info(g_dbus_node_info_new_for_xml(kScreenCastXml, nullptr));
    fake.session_info.reset(g_dbus_node_info_new_for_xml(kSessionXml, nullptr));
    const guint object = g_dbus_connection_register_object(connection.get(), kPath, screen_cast_info->interfaces[0],
                                                           &kScreenCastVtable, &fake, nullptr, nullptr);
    MainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    const guint owner = g_bus_own_name_on_connection(connection.get(), kDestination, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                     on_name_acquired, on_name_lost, loop.get(), nullptr);
    const guint term = g_unix_signal_add(SIGTERM, on_terminate, loop.get());
    g_main_loop_run(loop.get());

    g_source_remove(term);
    g_bus_unown_name(owner);
    for (const guint watch : fake.watches) {
        g_bus_unwatch_name(watch);
    }
    for (const guint session_object : fake.session_objects) {
        g_dbus_connection_unregister_object(connection.get(), session_object);
    }
    g_dbus_connection_unregister_object(connection.get(), object);
    return 0;
}
