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
//   chatctl search --page [--after CURSOR] [--limit N] QUERY
//                                        one page of hits and the cursor of the next
//   chatctl messages [--before ID | --after ID] [--limit N] [--json] CHANNEL
//                                        a page of the channel's messages, newest last (the
//                                        newest 50 without options; --limit up to 200)
//   chatctl thread [--before ID | --after ID] [--limit N] [--json] MESSAGE
//                                        a page of the replies in the thread of MESSAGE
//   chatctl watch [--json] [CHANNEL]     prints each new message as it arrives (in CHANNEL, or
//                                        anywhere), until interrupted
//
// act and do refuse a destructive action unless --yes confirms it. Answers are JSON on standard
// output. A refusal prints "chatctl: " and the application's text on standard error and exits
// with status 1; a usage error exits with status 2.
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <ctime>
#include <set>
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
#include "json_records/reader.h"
#include "json_records/writer.h"
#include "welm_ui/automation/protocol.h"
#include "welm_ui/dbus/bus.h"

namespace {

using glib_handles::ErrorPtr;
using glib_handles::VariantPtr;

// The bus name the chat owns; object_path_for derives the object path from it, and every call and
// the watch subscription address it.
constexpr std::string_view kApplication = "so.welm.chat";
// Thirty seconds per synchronous call; a reply later than that fails the call like any other
// error.
constexpr int kCallTimeoutMs = 30000;

constexpr const char* kUsage =
    "usage: chatctl resources\n"
    "       chatctl resource ADDRESS\n"
    "       chatctl act [--yes] [--operation-type N] KIND JSON|-\n"
    "       chatctl search [--page] [--after CURSOR] [--limit N] QUERY\n"
    "       chatctl do [--yes] RESOURCE ACTION [NAME=VALUE...]\n"
    "       chatctl messages [--before ID | --after ID] [--limit N] [--json] CHANNEL\n"
    "       chatctl thread [--before ID | --after ID] [--limit N] [--json] MESSAGE\n"
    "       chatctl watch [--json] [CHANNEL]\n";

// Prints the problem, then the whole usage text; status 2 keeps usage errors apart from refusals,
// which return 1.
int usage(const std::string& problem) {
    std::fprintf(stderr, "chatctl: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// Parses all of text as a base-10 T; trailing characters, an empty string or a value out of T's
// range give none, so "12x" is refused.
template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Holds the session bus connection; connect must succeed before call or bus is used, since both
// use the connection it stores.
class Client {
  public:
    // Finds the session bus address, then opens a connection; on either failure it prints the
    // reason and returns false, leaving the client unconnected.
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

    // A borrowed pointer, null until connect succeeds.
    GDBusConnection* bus() const { return bus_.get(); }

    // The reply, or none after printing why there is none.
    VariantPtr call(const char* method, GVariant* arguments, const GVariantType* reply_type) {
        const std::string interface(welm_ui::automation::kInterface);
        const std::string name(kApplication);
        const std::string path = welm_ui::automation::object_path_for(kApplication);
        GError* raw = nullptr;
        // NO_AUTO_START keeps the bus from launching the chat to answer. The call blocks until a
        // reply, an error or the timeout, and a reply not of reply_type fails like an error.
        VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), name.c_str(), path.c_str(), interface.c_str(), method,
                                                     arguments, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                     kCallTimeoutMs, nullptr, &raw));
        ErrorPtr error(raw);
        if (!reply) {
            // The D-Bus error name is read before stripping, since stripping removes it from the
            // message; it stays null for local errors such as a timeout.
            glib_handles::CharPtr remote(error ? g_dbus_error_get_remote_error(error.get())
                                               : nullptr);
            if (error) g_dbus_error_strip_remote_error(error.get());
            std::string text = error ? error->message : "no answer";
            // Without NO_AUTO_START the bus says ServiceUnknown; with it, NameHasNoOwner.
            if (remote && (std::string_view(remote.get()) == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                           std::string_view(remote.get()) == "org.freedesktop.DBus.Error.NameHasNoOwner")) {
                text = "the chat is not running";
            }
            // One line such as "chatctl: the chat is not running
            // (org.freedesktop.DBus.Error.NameHasNoOwner)"; the parenthesis appears only with a
            // remote error name.
            std::fprintf(stderr, "chatctl: %s%s%s%s\n", text.c_str(), remote ? " (" : "", remote ? remote.get() : "",
                         remote ? ")" : "");
        }
        return reply;
    }

  private:
    glib_handles::ObjectPtr<GDBusConnection> bus_;
};

// Prints the single string of a (s) reply with a newline. A missing reply means call has already
// printed why, so it only returns 1.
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
    // Only the first argument is looked at, so --yes must come before everything else; anywhere
    // else it stays an ordinary argument.
    if (args.empty() || args.front() != "--yes") return false;
    args.erase(args.begin());
    return true;
}

// Builds a JSON object of string parameters and hands it to RunAction with the resource and
// action; "--yes R a x=1 y=2" sends {"x":"1","y":"2","confirm":true}.
int run_listed(Client& client, std::vector<std::string_view> args) {
    const bool yes = take_yes(args);
    if (args.size() < 2) return usage("do takes a resource, an action and its parameters");
    const std::string resource(args[0]);
    const std::string action(args[1]);
    std::string parameters = "{";
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::size_t equals = args[i].find('=');
        // Splits at the first equals sign, so a value may hold one: q=a=b gives name q and value
        // a=b. An empty name is refused.
        if (equals == std::string_view::npos || equals == 0) {
            return usage("a parameter is NAME=VALUE, not " + std::string(args[i]));
        }
        // A size above one means a member was already written after the opening brace.
        if (parameters.size() > 1) parameters += ',';
        parameters += json_string(args[i].substr(0, equals)) + ":" + json_string(args[i].substr(equals + 1));
    }
    // Confirmation travels as a boolean confirm member after the parameters.
    if (yes) parameters += parameters.size() > 1 ? ",\"confirm\":true" : "\"confirm\":true";
    parameters += '}';
    return print_text(client.call("RunAction",
                                  g_variant_new("(sss)", resource.c_str(), action.c_str(), parameters.c_str()),
                                  G_VARIANT_TYPE("(s)")));
}

// Chooses between PerformOperation and a dispatch by asking the chat which kinds are operations.
// --yes must precede --operation-type, which in turn precedes the kind.
int act(Client& client, std::vector<std::string_view> args) {
    const bool yes = take_yes(args);
    std::uint8_t operation_type = 2;  // View
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--operation-type") {
        if (i + 1 >= args.size()) return usage("--operation-type needs a number");
        const auto type = number<unsigned>(args[i + 1]);
        // The value must fit the D-Bus byte sent as the operation type, so 256 is refused.
        if (!type || *type > 255) return usage("--operation-type takes 0 to 255");
        operation_type = static_cast<std::uint8_t>(*type);
        i += 2;
    }
    // Exactly a kind and a payload must remain after the options.
    if (args.size() - i != 2) return usage("act takes a kind and a JSON payload");
    const std::string kind(args[i]);
    std::string payload(args[i + 1]);
    if (payload == "-") {
        // Reads all of standard input, up to end of file, as the payload.
        payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    // Checked before any call because the payload is sent as a D-Bus string, which must be valid
    // UTF-8.
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
        std::fprintf(stderr, "chatctl: the payload is not UTF-8 text\n");
        return 1;
    }
    // Asked on every act, so the choice follows the kinds the running chat declares.
    const VariantPtr kinds = client.call("OperationKinds", nullptr, G_VARIANT_TYPE("(as)"));
    if (!kinds) return 1;
    bool operation = false;
    GVariantIter* iter = nullptr;
    const char* each = nullptr;
    g_variant_get(kinds.get(), "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &each)) operation = operation || kind == each;
    g_variant_iter_free(iter);
    // Operations ignore --yes; only dispatched actions have a confirmed variant.
    if (operation) {
        return print_text(client.call("PerformOperation",
                                      g_variant_new("(ssy)", kind.c_str(), payload.c_str(), operation_type),
                                      G_VARIANT_TYPE("(s)")));
    }
    return print_text(client.call(yes ? "DispatchConfirmedAction" : "DispatchAction",
                                  g_variant_new("(ss)", kind.c_str(), payload.c_str()), G_VARIANT_TYPE("(s)")));
}

// Options may come in any order before the query. --after implies --page, and a limit left at 0 is
// sent as is.
int search(Client& client, const std::vector<std::string_view>& args) {
    std::uint32_t limit = 0;
    bool paged = false;
    std::string after;
    std::size_t i = 0;
    // Any argument starting with -- is taken as an option, so a query beginning with -- cannot be
    // given.
    while (i < args.size() && args[i].starts_with("--")) {
        if (args[i] == "--page") {
            paged = true;
            ++i;
            continue;
        }
        if (args[i] != "--limit" && args[i] != "--after") return usage("unknown option " + std::string(args[i]));
        if (i + 1 >= args.size()) return usage(std::string(args[i]) + " needs a value");
        if (args[i] == "--after") {
            paged = true;
            after = std::string(args[i + 1]);
        } else {
            const auto n = number<std::uint32_t>(args[i + 1]);
            if (!n) return usage("--limit takes a whole number");
            limit = *n;
        }
        i += 2;
    }
    if (args.size() - i != 1) return usage("search takes one query");
    const std::string query(args[i]);
    if (paged) {
        return print_text(client.call("SearchPage", g_variant_new("(ssu)", query.c_str(), after.c_str(), limit),
                                      G_VARIANT_TYPE("(s)")));
    }
    return print_text(client.call("Search", g_variant_new("(su)", query.c_str(), limit), G_VARIANT_TYPE("(s)")));
}


// ---- reading answers ----

using json_records::Content;

// Parses text as one JSON value and refuses trailing content, so two values in a row give none.
std::optional<Content> parse_json(std::string_view text) {
    json_records::Reader reader(text);
    Content content;
    if (!reader.parse_content(content) || !reader.end()) return std::nullopt;
    return content;
}

// Searches the map's parallel key and value arrays in order and returns the first match. Anything
// that is not a map gives null, which the helpers below turn into defaults.
const Content* member(const Content& object, std::string_view key) {
    if (object.kind != Content::Kind::Map) return nullptr;
    for (std::size_t i = 0; i < object.keys.size(); ++i) {
        if (object.keys[i] == key) return &object.values[i];
    }
    return nullptr;
}

// Empty for a missing or non-string value, so absent fields print as nothing rather than failing.
std::string text_of(const Content* value) {
    return value != nullptr && value->kind == Content::Kind::String ? value->string : std::string();
}

// Converts any JSON number to a signed 64-bit integer, dropping fractions (1.9 gives 1); missing
// or non-number values give 0.
std::int64_t number_of(const Content* value) {
    if (value == nullptr || value->kind != Content::Kind::Number) return 0;
    switch (value->number.kind) {
        case json_records::Number::Kind::U64:
            return static_cast<std::int64_t>(value->number.u);
        case json_records::Number::Kind::I64:
            return value->number.i;
        case json_records::Number::Kind::F64:
            return static_cast<std::int64_t>(value->number.f);
    }
    return 0;
}

bool flag_of(const Content* value) {
    return value != nullptr && value->kind == Content::Kind::Bool && value->boolean;
}

// Formats Unix seconds as UTC, so 0 gives the Unix epoch. When gmtime_r cannot represent the time,
// the raw number is printed instead.
std::string utc_time(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// One message's details as a person reads them: a heading line, then the text indented.
void print_message(const Content& details) {
    // Fields missing from details print empty, and a missing time prints as the epoch, because
    // number_of gives 0.
    std::string heading = "[" + utc_time(number_of(member(details, "time"))) + "] " +
                          text_of(member(details, "author_name")) + " (" +
                          text_of(member(details, "author")) + ")  " +
                          text_of(member(details, "id"));
    // Counts above zero only, singular for one.
    if (const auto replies = number_of(member(details, "replies")); replies > 0) {
        heading += "  " + std::to_string(replies) + (replies == 1 ? " reply" : " replies");
    }
    if (const Content* parent = member(details, "parent");
        parent != nullptr && parent->kind == Content::Kind::String) {
        heading += "  in thread " + parent->string;
    }
    if (flag_of(member(details, "edited"))) heading += "  (edited)";
    if (flag_of(member(details, "pinned"))) heading += "  (pinned)";
    std::printf("%s\n", heading.c_str());
    std::string text = text_of(member(details, "text"));
    std::size_t start = 0;
    // Each line of the text is printed after four spaces. "a\nb" prints two lines, "a\n" prints
    // "a" and then an empty indented line, and an empty text prints one empty indented line.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        // When end is npos, the npos length takes the rest of the text.
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        std::printf("    %s\n", line.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // All reactions share one line, each as emoji then count, with "(yours)" after the reader's
    // own.
    if (const Content* reactions = member(details, "reactions");
        reactions != nullptr && reactions->kind == Content::Kind::Seq && !reactions->seq.empty()) {
        std::string line = "    reactions:";
        for (const Content& r : reactions->seq) {
            line += " " + text_of(member(r, "emoji")) + " " +
                    std::to_string(number_of(member(r, "count")));
            if (flag_of(member(r, "mine"))) line += " (yours)";
        }
        std::printf("%s\n", line.c_str());
    }
    // Attachment and agent work are not interpreted; they are shown as JSON written back from the
    // parsed map.
    if (const Content* attachment = member(details, "attachment");
        attachment != nullptr && attachment->kind == Content::Kind::Map) {
        std::string out;
        json_records::Writer w(out);
        json_records::write_content(w, *attachment);
        std::printf("    attachment: %s\n", out.c_str());
    }
    if (const Content* work = member(details, "work");
        work != nullptr && work->kind == Content::Kind::Map) {
        std::string out;
        json_records::Writer w(out);
        json_records::write_content(w, *work);
        std::printf("    agent work: %s\n", out.c_str());
    }
}

// Status 1, like a refusal, when the reply does not parse or lacks the shape page or watch expect.
int unreadable_answer() {
    std::fprintf(stderr, "chatctl: the chat's answer is not the JSON expected\n");
    return 1;
}

// `chatctl messages` and `chatctl thread`: one page through ResourceAt.
int page(Client& client, std::string_view kind, const std::vector<std::string_view>& args) {
    // Options and the single target may come in any order; a second non-option argument or an
    // unknown --option is refused.
    std::optional<std::string_view> before;
    std::optional<std::string_view> after;
    std::optional<unsigned> limit;
    bool as_json = false;
    std::optional<std::string_view> target;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--json") {
            as_json = true;
        } else if (arg == "--before" || arg == "--after" || arg == "--limit") {
            if (i + 1 >= args.size()) return usage(std::string(arg) + " needs a value");
            const std::string_view value = args[++i];
            if (arg == "--limit") {
                limit = number<unsigned>(value);
                // Zero and values above 200 are refused here, before the chat sees them.
                if (!limit || *limit == 0 || *limit > 200) return usage("--limit takes 1 to 200");
            } else {
                (arg == "--before" ? before : after) = value;
            }
        } else if (!target && !arg.starts_with("--")) {
            target = arg;
        } else {
            return usage("unexpected argument " + std::string(arg));
        }
    }
    if (!target) return usage(std::string(kind == "chat.channel" ? "messages takes a channel id" : "thread takes a message id"));
    if (before && after) return usage("--before and --after cannot go together");
    // The ids are spliced into a query string, where ?, & or = would change its meaning; empty ids
    // are refused too.
    for (const std::optional<std::string_view> id : {target, before, after}) {
        if (id && (id->empty() || id->find_first_of("?&=") != std::string_view::npos)) {
            return usage("ids hold no ?, & or =");
        }
    }
    // Builds e.g. chat.channel:c1?before=m9&limit=20. The separator switches from ? to & after the
    // first term, and at most one of before and after is present.
    std::string address = std::string(kind) + ":" + std::string(*target);
    char separator = '?';
    const auto term = [&](std::string_view key, std::string_view value) {
        address += separator;
        address.append(key).append("=").append(value);
        separator = '&';
    };
    if (before) term("before", *before);
    if (after) term("after", *after);
    if (limit) term("limit", std::to_string(*limit));

    // The answer is a resource: details holding the page cursors under page, and children whose
    // chat.message entries carry each message's details.
    const VariantPtr reply = client.call("ResourceAt", g_variant_new("(s)", address.c_str()), G_VARIANT_TYPE("(s)"));
    if (!reply) return 1;
    const char* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    const std::optional<Content> resource = parse_json(text);
    if (!resource) return unreadable_answer();
    const Content* details = member(*resource, "details");
    const Content* children = member(*resource, "children");
    if (details == nullptr || children == nullptr || children->kind != Content::Kind::Seq) {
        return unreadable_answer();
    }
    std::vector<const Content*> messages;
    for (const Content& child : children->seq) {
        // Children of other kinds, and message children without details, are skipped silently.
        if (text_of(member(child, "kind")) != "chat.message") continue;
        if (const Content* d = member(child, "details")) messages.push_back(d);
    }
    const Content* page_cursors = member(*details, "page");
    // JSON output is one object {"messages":[...],"page":...}, with page null when the chat sent
    // no cursors.
    if (as_json) {
        std::string out;
        json_records::Writer w(out);
        w.begin_object();
        w.key("messages");
        w.begin_array();
        for (const Content* d : messages) json_records::write_content(w, *d);
        w.end_array();
        w.key("page");
        if (page_cursors != nullptr) {
            json_records::write_content(w, *page_cursors);
        } else {
            w.null();
        }
        w.end_object();
        std::printf("%s\n", out.c_str());
        return 0;
    }
    for (const Content* d : messages) print_message(*d);
    const std::string command = kind == "chat.channel" ? "messages" : "thread";
    // Each cursor becomes the command that fetches the next page, e.g. "(older: chatctl messages
    // --before m1 c1)"; an empty or missing cursor prints nothing.
    if (const std::string older = page_cursors ? text_of(member(*page_cursors, "older")) : ""; !older.empty()) {
        std::printf("(older: chatctl %s --before %s %s)\n", command.c_str(), older.c_str(),
                    std::string(*target).c_str());
    }
    if (const std::string newer = page_cursors ? text_of(member(*page_cursors, "newer")) : ""; !newer.empty()) {
        std::printf("(newer: chatctl %s --after %s %s)\n", command.c_str(), newer.c_str(),
                    std::string(*target).c_str());
    }
    return 0;
}

// ---- watch ----

struct Watch {
    // Shared with the signal and interrupt callbacks through their user-data pointer; it lives on
    // watch's stack, which outlasts the main loop run.
    Client* client = nullptr;
    std::optional<std::string> channel;
    bool as_json = false;
    // Ids already printed, so a message reported as added again is shown once.
    std::set<std::string> printed;
    GMainLoop* loop = nullptr;
    int status = 0;
};

// Handles each Changed signal, whose one string argument is JSON with a messages list marking new
// entries with added. Each new message in the watched channel is fetched by address and printed,
// and signals that do not parse are ignored.
void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    const char* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    const std::optional<Content> change = parse_json(text);
    if (!change) return;
    const Content* messages = member(*change, "messages");
    if (messages == nullptr || messages->kind != Content::Kind::Seq) return;
    for (const Content& m : messages->seq) {
        if (!flag_of(member(m, "added"))) continue;
        const std::string id = text_of(member(m, "id"));
        // Filtering uses the change entry's own channel field, before any call is made.
        if (watch->channel && text_of(member(m, "channel")) != *watch->channel) continue;
        if (id.empty() || watch->printed.contains(id)) continue;
        const std::string address = "chat.message:" + id;
        // A synchronous call inside the handler; later signals are handled only after it returns.
        const VariantPtr reply =
            watch->client->call("ResourceAt", g_variant_new("(s)", address.c_str()), G_VARIANT_TYPE("(s)"));
        if (!reply) continue;  // gone again, or the chat stopped: said on standard error
        const char* answer = nullptr;
        g_variant_get(reply.get(), "(&s)", &answer);
        const std::optional<Content> resource = parse_json(answer);
        const Content* details = resource ? member(*resource, "details") : nullptr;
        if (details == nullptr) continue;
        // Marked as printed only once details were fetched, so after a failed fetch a later signal
        // for the same id tries again.
        watch->printed.insert(id);
        if (watch->as_json) {
            std::string out;
            json_records::Writer w(out);
            json_records::write_content(w, *details);
            std::printf("%s\n", out.c_str());
        } else {
            print_message(*details);
        }
        // Flushed per message, so output piped to another program appears at once rather than at
        // exit.
        std::fflush(stdout);
    }
}

// Quitting the loop lets watch return, remove its sources and unsubscribe.
gboolean on_interrupt(gpointer data) {
    g_main_loop_quit(static_cast<Watch*>(data)->loop);
    return G_SOURCE_REMOVE;
}

int watch(Client& client, const std::vector<std::string_view>& args) {
    Watch state;
    state.client = &client;
    for (const std::string_view arg : args) {
        if (arg == "--json") {
            state.as_json = true;
        } else if (!state.channel && !arg.starts_with("--")) {
            state.channel = std::string(arg);
        } else {
            return usage("unexpected argument " + std::string(arg));
        }
    }
    const std::string name(kApplication);
    const std::string path = welm_ui::automation::object_path_for(kApplication);
    const std::string interface(welm_ui::automation::kInterface);
    // Matched by sender name, interface, member and path; the handler gets &state, which stays
    // valid until the unsubscribe below.
    const guint subscription = g_dbus_connection_signal_subscribe(
        client.bus(), name.c_str(), interface.c_str(), "Changed", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_changed, &state, nullptr);
    // A call after the subscription: once it is answered, the bus has the match rule, and the
    // chat is known to be running.
    if (!client.call("OperationKinds", nullptr, G_VARIANT_TYPE("(as)"))) {
        g_dbus_connection_signal_unsubscribe(client.bus(), subscription);
        return 1;
    }
    if (state.channel) {
        // Asking for the channel with limit=1 checks that it exists before watching; call prints
        // any error, and the reply itself is dropped.
        const std::string address = "chat.channel:" + *state.channel + "?limit=1";
        if (!client.call("ResourceAt", g_variant_new("(s)", address.c_str()), G_VARIANT_TYPE("(s)"))) {
            g_dbus_connection_signal_unsubscribe(client.bus(), subscription);
            return 1;
        }
    }
    std::fprintf(stderr, "chatctl: watching %s\n", state.channel ? state.channel->c_str() : "every channel");
    glib_handles::MainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    state.loop = loop.get();
    // glib delivers these Unix signals through the main loop, so on_interrupt runs on this thread
    // and not in a signal handler.
    const guint interrupt = g_unix_signal_add(SIGINT, on_interrupt, &state);
    const guint terminate = g_unix_signal_add(SIGTERM, on_interrupt, &state);
    g_main_loop_run(loop.get());
    g_source_remove(interrupt);
    g_source_remove(terminate);
    g_dbus_connection_signal_unsubscribe(client.bus(), subscription);
    return state.status;
}

}  // namespace

// Checks the command and the argument counts that need no bus before connecting, so these usage
// errors never touch the bus; subcommands check their own arguments.
int main(int argc, char** argv) {
    // Skips the program name; std::min covers an argc of 0, which leaves args empty.
    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) return usage("no command");
    const std::string_view command = args.front();
    args.erase(args.begin());
    for (const std::string_view arg : args) {
        // Every argument must be valid UTF-8, since arguments are sent on as D-Bus strings.
        if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
            return usage("arguments must be UTF-8 text");
        }
    }
    if (command != "resources" && command != "resource" && command != "act" && command != "search" &&
        command != "do" && command != "messages" && command != "thread" && command != "watch") {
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
    if (command == "messages") return page(client, "chat.channel", args);
    if (command == "thread") return page(client, "chat.thread", args);
    if (command == "watch") return watch(client, args);
    // Only search is left after the checks above.
    return search(client, args);
}
