// chatctl: the chat's automation interface from the command line, for people and scripts.
//
//   chatctl resources                    the root resources
//   chatctl resource ADDRESS             the resource at an address ("chat.channel:c_general")
//   chatctl act [--operation-type N] KIND JSON
//                                        runs an action payload of KIND ("chat.action"), or
//                                        performs an operation of KIND ("chat.operation", as
//                                        a View request unless N says otherwise); JSON "-" is
//                                        read from standard input
//   chatctl search [--limit N] QUERY     search hits
//   chatctl do [--yes] RESOURCE ACTION [NAME=VALUE...]
//                                        runs an action the resource lists with its parameters
//                                        ("chatctl do chat.channel:c_general post text=hello")
//
// act and do refuse a destructive action unless --yes confirms it. Answers are JSON on standard
// output. A refusal prints "chatctl: " and the application's text on standard error and exits
// with status 1; a usage error exits with status 2.
#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glib_handles/glib_handles.h"
#include "welm_ui/automation/protocol.h"
#include "welm_ui/dbus/bus.h"

namespace {

using glib_handles::ErrorPtr;
using glib_handles::VariantPtr;

constexpr std::string_view kApplication = "so.welm.chat";
constexpr int kCallTimeoutMs = 30000;

constexpr const char* kUsage =
    "usage: chatctl resources\n"
    "       chatctl resource ADDRESS\n"
    "       chatctl act [--yes] [--operation-type N] KIND JSON|-\n"
    "       chatctl search [--limit N] QUERY\n"
    "       chatctl do [--yes] RESOURCE ACTION [NAME=VALUE...]\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "chatctl: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

class Client {
  public:
    bool connect() {
        const std::optional<std::string> address = welm_ui::dbus::session_bus_address();
        if (!address) {
            std::fprintf(stderr, "chatctl: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)\n");
            return false;
        }
        auto connected = welm_ui::dbus::connect_bus(*address);
        if (!connected) {
            std::fprintf(stderr, "chatctl: cannot reach the session bus: %s\n", connected.error().c_str());
            return false;
        }
        bus_ = std::move(*connected);
        return true;
    }

    // The reply, or none after printing why there is none.
    VariantPtr call(const char* method, GVariant* arguments, const GVariantType* reply_type) {
        const std::string interface(welm_ui::automation::kInterface);
        const std::string name(kApplication);
        const std::string path = welm_ui::automation::object_path_for(kApplication);
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), name.c_str(), path.c_str(), interface.c_str(), method,
                                                     arguments, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                     kCallTimeoutMs, nullptr, &raw));
        ErrorPtr error(raw);
        if (!reply) {
            glib_handles::CharPtr remote(error ? g_dbus_error_get_remote_error(error.get())
                                               : nullptr);
            if (error) g_dbus_error_strip_remote_error(error.get());
            std::string text = error ? error->message : "no answer";
            // Without NO_AUTO_START the bus says ServiceUnknown; with it, NameHasNoOwner.
            if (remote && (std::string_view(remote.get()) == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                           std::string_view(remote.get()) == "org.freedesktop.DBus.Error.NameHasNoOwner")) {
                text = "the chat is not running";
            }
            std::fprintf(stderr, "chatctl: %s%s%s%s\n", text.c_str(), remote ? " (" : "", remote ? remote.get() : "",
                         remote ? ")" : "");
        }
        return reply;
    }

  private:
    glib_handles::ObjectPtr<GDBusConnection> bus_;
};

int print_text(const VariantPtr& reply) {
    if (!reply) return 1;
    const char* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    std::fwrite(text, 1, std::char_traits<char>::length(text), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// `text` as a JSON string.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Takes a leading --yes off `args`.
bool take_yes(std::vector<std::string_view>& args) {
    if (args.empty() || args.front() != "--yes") return false;
    args.erase(args.begin());
    return true;
}

int run_listed(Client& client, std::vector<std::string_view> args) {
    const bool yes = take_yes(args);
    if (args.size() < 2) return usage("do takes a resource, an action and its parameters");
    const std::string resource(args[0]);
    const std::string action(args[1]);
    std::string parameters = "{";
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::size_t equals = args[i].find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return usage("a parameter is NAME=VALUE, not " + std::string(args[i]));
        }
        if (parameters.size() > 1) parameters += ',';
        parameters += json_string(args[i].substr(0, equals)) + ":" + json_string(args[i].substr(equals + 1));
    }
    if (yes) parameters += parameters.size() > 1 ? ",\"confirm\":true" : "\"confirm\":true";
    parameters += '}';
    return print_text(client.call("RunAction",
                                  g_variant_new("(sss)", resource.c_str(), action.c_str(), parameters.c_str()),
                                  G_VARIANT_TYPE("(s)")));
}

int act(Client& client, std::vector<std::string_view> args) {
    const bool yes = take_yes(args);
    std::uint8_t operation_type = 2;  // View
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--operation-type") {
        if (i + 1 >= args.size()) return usage("--operation-type needs a number");
        const auto type = number<unsigned>(args[i + 1]);
        if (!type || *type > 255) return usage("--operation-type takes 0 to 255");
        operation_type = static_cast<std::uint8_t>(*type);
        i += 2;
    }
    if (args.size() - i != 2) return usage("act takes a kind and a JSON payload");
    const std::string kind(args[i]);
    std::string payload(args[i + 1]);
    if (payload == "-") {
        payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
        std::fprintf(stderr, "chatctl: the payload is not UTF-8 text\n");
        return 1;
    }
    const VariantPtr kinds = client.call("OperationKinds", nullptr, G_VARIANT_TYPE("(as)"));
    if (!kinds) return 1;
    bool operation = false;
    GVariantIter* iter = nullptr;
    const char* each = nullptr;
    g_variant_get(kinds.get(), "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &each)) operation = operation || kind == each;
    g_variant_iter_free(iter);
    if (operation) {
        return print_text(client.call("PerformOperation",
                                      g_variant_new("(ssy)", kind.c_str(), payload.c_str(), operation_type),
                                      G_VARIANT_TYPE("(s)")));
    }
    return print_text(client.call(yes ? "DispatchConfirmedAction" : "DispatchAction",
                                  g_variant_new("(ss)", kind.c_str(), payload.c_str()), G_VARIANT_TYPE("(s)")));
}

int search(Client& client, const std::vector<std::string_view>& args) {
    std::uint32_t limit = 0;
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--limit") {
        if (i + 1 >= args.size()) return usage("--limit needs a number");
        const auto n = number<std::uint32_t>(args[i + 1]);
        if (!n) return usage("--limit takes a whole number");
        limit = *n;
        i += 2;
    }
    if (args.size() - i != 1) return usage("search takes one query");
    const std::string query(args[i]);
    return print_text(client.call("Search", g_variant_new("(su)", query.c_str(), limit), G_VARIANT_TYPE("(s)")));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) return usage("no command");
    const std::string_view command = args.front();
    args.erase(args.begin());
    for (const std::string_view arg : args) {
        if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
            return usage("arguments must be UTF-8 text");
        }
    }
    if (command != "resources" && command != "resource" && command != "act" && command != "search" &&
        command != "do") {
        return usage("unknown command " + std::string(command));
    }
    if (command == "resources" && !args.empty()) return usage("resources takes no arguments");
    if (command == "resource" && args.size() != 1) return usage("resource takes one address");

    Client client;
    if (!client.connect()) return 1;
    if (command == "resources") return print_text(client.call("RootResources", nullptr, G_VARIANT_TYPE("(s)")));
    if (command == "resource") {
        const std::string address(args.front());
        return print_text(client.call("ResourceAt", g_variant_new("(s)", address.c_str()), G_VARIANT_TYPE("(s)")));
    }
    if (command == "act") return act(client, args);
    if (command == "do") return run_listed(client, args);
    return search(client, args);
}
