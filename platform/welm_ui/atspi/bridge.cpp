/*
 * Publishes the application's accessibility tree over AT-SPI. A bus thread watches org.a11y.Bus on
 * the session bus, joins the accessibility bus when the status asks for it, registers the node
 * subtree and a cache object, embeds the application in the registry and tracks event listeners.
 * Queries are answered from an immutable Snapshot shared under `mutex`; when none is fresh, the
 * bus thread asks the UI thread to build one and waits. Requests that act are queued as Tasks, run
 * on the UI thread in serve and answered after a rebuild. While anyone listens, frames lead to
 * rebuilds whose diffs go out as events.
 */
#include "welm_ui/atspi/bridge.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "glib_handles/glib_handles.h"
#include "welm_ui/a11y.h"
#include "welm_ui/atspi/interfaces.h"
#include "welm_ui/atspi/snapshot.h"
#include "welm_ui/clipboard.h"
#include "welm_ui/dbus/bus.h"
#include "welm_ui/widget.h"

namespace welm_ui::atspi {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// While a client listens for events, the tree is built again at most this often (after frames).
constexpr auto kEventInterval = 100ms;
// How long a query waits for the UI thread to build the tree.
constexpr auto kBuildWait = 1s;

// Each incoming call's interface is compared with these strings, and on_introspect looks each one
// up by name in the parsed kInterfacesXml, so they must match the names declared there.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kCache = "org.a11y.atspi.Cache";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The registry's well-known name and paths. Node objects live under kSubtreePath and the cache
// object at kCachePath.
constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
constexpr const char* kSubtreePath = "/org/a11y/atspi/accessible";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";

// Failed is for no snapshot or no session, UnknownObject for a missing path or an interface the
// node lacks, and InvalidArgs when answer gives no reply.
constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kErrorUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The action every node with a semantic id offers.
constexpr const char* kClick = "click";

// Calls are cancelled by the bridge itself in disable or teardown, and every async callback
// returns at once on a cancelled call, before it touches the Impl.
bool cancelled(const GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The root, which has no parent, is the application object. Every other node is a component, with
// Action when it has an id or named actions, and Text plus EditableText when it is a text input.
// For example, a button with id "x" gives Accessible, Component and Action.
std::vector<const char*> interfaces_of(const Node& node) {
    if (!node.parent) return {kAccessible, kApplication};
    std::vector<const char*> names{kAccessible, kComponent};
    if (!node.id.empty() || !node.actions.empty()) names.push_back(kAction);
    if (node.is_text) {
        names.push_back(kText);
        names.push_back(kEditableText);
    }
    return names;
}

// A node's actions: its named ones, else one "click" on its semantic id.
std::size_t action_count(const Node& node) {
    if (!node.actions.empty()) return node.actions.size();
    return node.id.empty() ? 0 : 1;
}
const std::string& action_name(const Node& node, std::size_t index) {
    // Static, so the reference returned for the implicit action stays valid after the call. The
    // index is not checked here; callers check it against action_count first, and with no named
    // actions any index gives "click".
    static const std::string click = kClick;
    return node.actions.empty() ? click : node.actions[index].first;
}
// What a client reads out for the action: the named action's name, else the node's name.
const std::string& action_description(const Node& node, std::size_t index) {
    // Like action_name, this expects an index already checked against action_count.
    return node.actions.empty() ? node.name : node.actions[index].first;
}
// The semantic id an action clicks; empty for no action.
std::string action_target(const Node& node, std::int32_t index) {
    // A negative or out-of-range index gives an empty id, which DoAction treats as not done. For
    // example, with no named actions index 0 gives node.id and index 1 gives "".
    if (index < 0 || static_cast<std::size_t>(index) >= action_count(node)) return {};
    return node.actions.empty() ? node.id : node.actions[static_cast<std::size_t>(index)].second;
}

// Checks against the same list interfaces_of returns, so calls, GetInterfaces and introspection
// all agree on what a node offers.
bool offers(const Node& node, std::string_view interface) {
    for (const char* name : interfaces_of(node)) {
        if (interface == name) return true;
    }
    return false;
}

// Builds an AT-SPI object reference (bus name, object path) as a floating variant that an
// enclosing g_variant_new can take. The path is copied first because a string_view need not be
// NUL-terminated.
GVariant* reference(const std::string& bus, std::string_view path) {
    const std::string p(path);
    return g_variant_new("(so)", bus.c_str(), p.c_str());
}

GVariant* empty_attributes() {
    return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0);
}

// Sizes above INT32_MAX are clamped to it instead of wrapping to a negative count.
std::int32_t clamp_i32(std::size_t value) {
    return static_cast<std::int32_t>(std::min<std::size_t>(value, INT32_MAX));
}

// A character offset given by a client: negative ones count as 0.
std::size_t offset_arg(std::int32_t value) {
    return value < 0 ? 0 : static_cast<std::size_t>(value);
}

std::optional<TextUnit> boundary_unit(std::uint32_t boundary) {
    // AtspiTextBoundaryType: char, word start/end, sentence start/end, line start/end.
    if (boundary == 0) return TextUnit::Character;
    if (boundary == 1 || boundary == 2) return TextUnit::Word;
    // Sentence boundaries (3, 4) and line boundaries (5, 6) are all served as lines; any value of
    // 7 or above gives nullopt.
    if (boundary <= 6) return TextUnit::Line;
    return std::nullopt;
}

std::optional<TextUnit> granularity_unit(std::uint32_t granularity) {
    // AtspiTextGranularity: char, word, sentence, line, paragraph.
    if (granularity == 0) return TextUnit::Character;
    if (granularity == 1) return TextUnit::Word;
    // Sentence (2), line (3) and paragraph (4) all map to Line; anything above 4 gives nullopt.
    if (granularity <= 4) return TextUnit::Line;
    return std::nullopt;
}

GVariant* text_range(const CharText& text, std::size_t start, std::size_t end) {
    // Gives the (text, start, end) triple AT-SPI text queries return, with both offsets clamped to
    // int32.
    const std::string slice = text.slice(start, end);
    return g_variant_new("(sii)", slice.c_str(), clamp_i32(start), clamp_i32(end));
}

// The session's locale for messages, as the application's locale.
std::string locale_name() {
    const char* const* names = g_get_language_names();
    // The first entry of GLib's language list; "C" is used if the list is empty.
    return names != nullptr && names[0] != nullptr ? names[0] : "C";
}

}  // namespace

// A request that acts on the application: run on the UI thread, which answers it once the tree
// shows what it did. `run` gives the answer's value (none for an answer without one).
struct Task {
    // The object path the call was made on. It is looked up again in the UI thread's newest
    // snapshot when the task runs, so the node may have changed or gone by then.
    std::string path;
    // Holds the invocation until serve replies to it or fails it.
    dbus::PendingCall call;
    std::function<GVariant*(launch::ServiceContext&, const Node&)> run;
};

// The registration on the accessibility bus that events go out on.
struct Session {
    // The Session holds its own reference to the connection object, so a copy the UI thread took
    // keeps the object alive even after disable has dropped a11y_bus.
    glib_handles::ObjectPtr<GDBusConnection> connection;
    // The bridge's unique name on the accessibility bus, put into the object references that
    // events carry.
    std::string unique_name;
};

// Splits work between two threads. The bus thread runs all GDBus calls and callbacks; the UI
// thread runs serve, after_frame and refresh. Fields in the shared group are used with `mutex`
// held, except the two atomics, which the UI thread reads without it.
struct AtspiBridge::Impl {
    explicit Impl(const launch::ServiceSetup& setup);
    ~Impl();

    // ---- bus thread ----
    void start(const std::string& address);
    void teardown();
    void query_status();
    void enable();
    void on_address(GVariant* reply);
    void disable();
    void listeners_changed();
    std::shared_ptr<const Snapshot> snapshot_for_query();

    void handle_call(GDBusConnection* connection, const char* path, const char* interface,
                     const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* property(GDBusConnection* connection, const Snapshot& snapshot, const Node& node,
                       std::string_view interface, std::string_view name);
    GVariant* answer(GDBusConnection* connection, const Snapshot& snapshot, const Node& node,
                     std::string_view interface, std::string_view method, GVariant* parameters);
    bool queue_action(const char* path, std::string_view interface, std::string_view method,
                      GVariant* parameters, GDBusMethodInvocation* invocation);

    // ---- UI thread ----
    bool serve(launch::ServiceContext& context);
    void after_frame(launch::ServiceContext& context);
    void refresh(launch::ServiceContext& context);

    // ---- set once ----
    std::string application_name;
    // Asks the UI thread to come and serve; the bus thread calls it after queuing a task, asking
    // for a build or seeing a first listener.
    std::function<void()> wake;
    // The parsed kInterfacesXml; if parsing fails, no thread is started and the bridge does
    // nothing.
    glib_handles::NodeInfoPtr info;

    // ---- bus thread only ----
    std::unique_ptr<dbus::ServiceThread> thread;
    glib_handles::ObjectPtr<GDBusConnection> session_bus;
    // Cancels pending status queries at teardown.
    glib_handles::ObjectPtr<GCancellable> status_cancellable;
    glib_handles::SignalSubscription status_changed;
    guint bus_watch = 0;
    // Covers every call made for one join of the accessibility bus (GetAddress, Embed,
    // GetRegisteredEvents). enable replaces it and disable cancels it.
    glib_handles::ObjectPtr<GCancellable> session_cancellable;
    glib_handles::ObjectPtr<GDBusConnection> a11y_bus;
    gulong closed_handler = 0;
    glib_handles::Registration subtree;
    glib_handles::Registration cache;
    glib_handles::SignalSubscription listener_added;
    glib_handles::SignalSubscription listener_removed;
    // One entry for each (bus, event) registration. It is a multiset because the same pair can be
    // registered twice, and each deregistration removes only one entry.
    std::multiset<std::pair<std::string, std::string>> listeners;
    // True while GetAddress is pending, so further status answers do not start a second join.
    bool enabling = false;
    // The root's parent. These defaults stay until Embed answers with the registry's own
    // reference.
    std::string desktop_bus = kRegistryName;
    std::string desktop_path = std::string(kRootPath);
    // Set by the registry through the writable Application.Id property and read back through the
    // same property.
    std::int32_t application_id = 0;

    // ---- shared, under `mutex` ----
    std::mutex mutex;
    // Notified after each refresh, disable and destruction, so a query waiting in
    // snapshot_for_query wakes and checks its condition again.
    std::condition_variable built;
    // The newest snapshot the bus thread may answer from; it is null while the bridge is not
    // joined.
    std::shared_ptr<const Snapshot> published;
    std::shared_ptr<Session> session;
    // Set by a waiting query and cleared by refresh; the query's wait ends when it sees it
    // cleared.
    bool build_requested = false;
    bool published_stale = false;  // a frame was drawn since it was built
    bool stopping = false;
    std::deque<Task> tasks;
    // Mirrors listeners.size() so the UI thread can read it without the lock.
    std::atomic<std::size_t> listener_count{0};
    // Set by listeners_changed on the bus thread and consumed with exchange by refresh on the UI
    // thread.
    std::atomic<bool> first_listener{false};  // the next build is where events start from

    // ---- UI thread only ----
    std::shared_ptr<const Snapshot> latest;
    // True once a frame or a task may have changed the application since `latest` was built.
    bool latest_stale = false;
    // When refresh last ran; after_frame uses it to build for listeners at most once per
    // kEventInterval.
    Clock::time_point built_at{};
};

namespace {

AtspiBridge::Impl* impl_of(gpointer data) {
    return static_cast<AtspiBridge::Impl*>(data);
}

// Node objects (through on_dispatch) and the cache object share this handler, so it routes by path
// and interface.
void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    (void)sender;
    impl_of(data)->handle_call(connection, path, interface, method, parameters, invocation);
}

GVariant* on_get_property(GDBusConnection* connection, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* name, GError** error,
                          gpointer data) {
    (void)sender;
    AtspiBridge::Impl& impl = *impl_of(data);
    // This may block the bus thread for up to kBuildWait while the UI thread builds a snapshot.
    const std::shared_ptr<const Snapshot> snapshot = impl.snapshot_for_query();
    const Node* node = snapshot ? snapshot->find(path) : nullptr;
    if (node == nullptr) {
        // No snapshot means the window has not been built yet, so the error is Failed; a snapshot
        // without the path means the node is gone, so it is UnknownObject.
        g_set_error_literal(error, G_DBUS_ERROR,
                            snapshot ? G_DBUS_ERROR_UNKNOWN_OBJECT : G_DBUS_ERROR_FAILED,
                            snapshot ? "the object is gone" : "the window is not ready");
        return nullptr;
    }
    GVariant* value = impl.property(connection, *snapshot, *node, interface, name);
    // property gives null for an unknown name and for an interface this node lacks.
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
}

gboolean on_set_property(GDBusConnection* connection, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* name, GVariant* value, GError** error,
                         gpointer data) {
    (void)connection;
    (void)sender;
    AtspiBridge::Impl& impl = *impl_of(data);
    // Only the root's Application.Id can be written, and only with an int32; every other property
    // answers read-only.
    if (std::string_view(path) == kRootPath && std::string_view(interface) == kApplication &&
        std::string_view(name) == "Id" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        impl.application_id = g_variant_get_int32(value);
        return TRUE;
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", name);
    return FALSE;
}

// One vtable serves every node object and the cache object; the handlers look up the node per
// call.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, on_set_property, {}};

// Lists the child names under kSubtreePath: "root" first, then each other node's path with
// kNodePathPrefix cut off, which relies on each such path starting with that prefix. It reads only
// the published snapshot and never asks for a build, so before the first build it lists just
// "root".
gchar** on_enumerate(GDBusConnection* connection, const gchar* sender, const gchar* path,
                     gpointer data) {
    (void)connection;
    (void)sender;
    (void)path;
    AtspiBridge::Impl& impl = *impl_of(data);
    std::shared_ptr<const Snapshot> snapshot;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        snapshot = impl.published;
    }
    GPtrArray* names = g_ptr_array_new();
    g_ptr_array_add(names, g_strdup("root"));
    if (snapshot) {
        // Index 0 is skipped because the "root" entry above already covers it.
        for (std::size_t i = 1; i < snapshot->nodes.size(); ++i) {
            g_ptr_array_add(names,
                            g_strdup(snapshot->nodes[i].path.c_str() + kNodePathPrefix.size()));
        }
    }
    g_ptr_array_add(names, nullptr);
    // Frees the array but not its strings, handing GDBus the NULL-terminated string vector.
    return reinterpret_cast<gchar**>(g_ptr_array_free(names, FALSE));
}

GDBusInterfaceInfo** on_introspect(GDBusConnection* connection, const gchar* sender,
                                   const gchar* path, const gchar* node_name, gpointer data) {
    (void)connection;
    (void)sender;
    (void)path;
    // A null node_name is the subtree's own path, which exports no interfaces.
    if (node_name == nullptr) return nullptr;
    AtspiBridge::Impl& impl = *impl_of(data);
    const std::string node_path = std::string(kNodePathPrefix) + node_name;
    // Unlike enumeration, introspection can ask for a build and wait for it.
    const std::shared_ptr<const Snapshot> snapshot = impl.snapshot_for_query();
    const Node* node = snapshot ? snapshot->find(node_path) : nullptr;
    if (node == nullptr) return nullptr;
    const std::vector<const char*> names = interfaces_of(*node);
    // g_new0 zero-fills, so the extra last slot stays null and ends the array.
    auto** infos = g_new0(GDBusInterfaceInfo*, names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        infos[i] =
            g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(impl.info.get(), names[i]));
    }
    return infos;
}

// The subtree is registered to dispatch to unenumerated nodes too, so every path under it gets the
// same vtable with the Impl as user data; whether the node exists is checked per call.
const GDBusInterfaceVTable* on_dispatch(GDBusConnection* connection, const gchar* sender,
                                        const gchar* path, const gchar* interface,
                                        const gchar* node_name, gpointer* out_data, gpointer data) {
    (void)connection;
    (void)sender;
    (void)path;
    (void)interface;
    (void)node_name;
    *out_data = data;
    return &kVTable;
}

const GDBusSubtreeVTable kSubtreeVTable = {on_enumerate, on_introspect, on_dispatch, {}};

// Only a PropertiesChanged for org.a11y.Status starts a fresh GetAll; the changed values in the
// signal itself are not read.
void on_status_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    const char* interface = nullptr;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        g_variant_get_child(parameters, 0, "&s", &interface);
    }
    if (interface != nullptr && std::string_view(interface) == "org.a11y.Status")
        impl_of(data)->query_status();
}

void on_bus_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    impl_of(data)->query_status();
}

void on_bus_vanished(GDBusConnection*, const gchar*, gpointer data) {
    impl_of(data)->disable();
}

// The answer to an asynchronous call on a connection: its reply (none when it failed) and error.
struct CallAnswer {
    glib_handles::VariantPtr reply;
    glib_handles::ErrorPtr error;
};

// On failure the reply is null and the error holds the GError; both are owned by the returned
// CallAnswer.
CallAnswer finish_call(GObject* source, GAsyncResult* result) {
    GError* raw = nullptr;
    glib_handles::VariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    return CallAnswer{std::move(reply), glib_handles::ErrorPtr(raw)};
}

// The bridge is wanted when IsEnabled or ScreenReaderEnabled is true. A failed query or a missing
// key counts as off, which disables.
void on_status(GObject* source, GAsyncResult* result, gpointer data) {
    auto [reply, error] = finish_call(source, result);
    if (cancelled(error.get())) return;
    AtspiBridge::Impl& impl = *impl_of(data);
    bool wanted = false;
    if (reply) {
        GVariant* raw_properties = nullptr;
        // The @a{sv} format gives a new reference to the dictionary, which `properties` takes
        // over.
        g_variant_get(reply.get(), "(@a{sv})", &raw_properties);
        glib_handles::VariantPtr properties(raw_properties);
        gboolean enabled = FALSE;
        gboolean reader = FALSE;
        g_variant_lookup(properties.get(), "IsEnabled", "b", &enabled);
        g_variant_lookup(properties.get(), "ScreenReaderEnabled", "b", &reader);
        wanted = enabled || reader;
    }
    if (wanted) {
        impl.enable();
    } else {
        impl.disable();
    }
}

void on_address(GObject* source, GAsyncResult* result, gpointer data) {
    auto [reply, error] = finish_call(source, result);
    if (cancelled(error.get())) return;
    AtspiBridge::Impl& impl = *impl_of(data);
    // enabling is cleared before any outcome, so after a failure a later status answer can try to
    // join again.
    impl.enabling = false;
    if (!reply) {
        std::fprintf(stderr, "welm_ui: no accessibility bus: %s\n",
                     error ? error->message : "no answer");
        return;
    }
    impl.on_address(reply.get());
}

// Stores the registry's reference as the root's parent; on failure or an unexpected reply the
// defaults stay.
void on_embedded(GObject* source, GAsyncResult* result, gpointer data) {
    auto [reply, error] = finish_call(source, result);
    if (cancelled(error.get())) return;
    AtspiBridge::Impl& impl = *impl_of(data);
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("((so))"))) {
        std::fprintf(stderr,
                     "welm_ui: the accessibility registry did not take the application: %s\n",
                     error ? error->message : "unexpected answer");
        return;
    }
    const char* bus = nullptr;
    const char* path = nullptr;
    // The &s and &o values borrow from the reply; assigning them to the strings copies them before
    // the reply is freed.
    g_variant_get(reply.get(), "((&s&o))", &bus, &path);
    impl.desktop_bus = bus;
    impl.desktop_path = path;
}

// Adds the listeners registered before the join to any already seen through the signals, then
// updates the count.
void on_registered_events(GObject* source, GAsyncResult* result, gpointer data) {
    auto [reply, error] = finish_call(source, result);
    if (cancelled(error.get()) || !reply ||
        !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a(ss))")))
        return;
    AtspiBridge::Impl& impl = *impl_of(data);
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(ss))", &iter);
    const char* bus = nullptr;
    const char* event = nullptr;
    while (g_variant_iter_loop(iter, "(&s&s)", &bus, &event)) impl.listeners.emplace(bus, event);
    g_variant_iter_free(iter);
    impl.listeners_changed();
}

void on_listener_added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssas)"))) return;
    AtspiBridge::Impl& impl = *impl_of(data);
    const char* bus = nullptr;
    const char* event = nullptr;
    // The trailing nullptr skips the event's property list.
    g_variant_get(parameters, "(&s&sas)", &bus, &event, nullptr);
    impl.listeners.emplace(bus, event);
    impl.listeners_changed();
}

void on_listener_removed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
    AtspiBridge::Impl& impl = *impl_of(data);
    const char* bus = nullptr;
    const char* event = nullptr;
    g_variant_get(parameters, "(&s&s)", &bus, &event);
    // Erasing through the iterator removes one occurrence; erasing by key would drop every
    // duplicate. An unknown pair is ignored, but the count is still updated.
    const auto it = impl.listeners.find({bus, event});
    if (it != impl.listeners.end()) impl.listeners.erase(it);
    impl.listeners_changed();
}

// The accessibility bus connection closed, so everything built on it is undone.
void on_a11y_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    impl_of(data)->disable();
}

// Sends one AT-SPI event signal with (detail, detail1, detail2, value, empty property map). An
// Object value becomes a reference on this session's bus name, and an Int value is always sent as
// 0.
void emit(const Session& session, const Event& event) {
    GVariant* value = nullptr;
    switch (event.value_kind) {
        case Event::Value::Int:
            value = g_variant_new_int32(0);
            break;
        case Event::Value::Text:
            value = g_variant_new_string(event.value.c_str());
            break;
        case Event::Value::Object:
            value = reference(session.unique_name, event.value);
            break;
    }
    GVariant* body =
        g_variant_new("(siiv@a{sv})", event.detail.c_str(), event.detail1, event.detail2, value,
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(session.connection.get(), nullptr, event.path.c_str(),
                                  event.interface.c_str(), event.member.c_str(), body, nullptr);
}

}  // namespace

// Uses the application id when no name is given. Without a session bus address, or with interface
// XML that does not parse, no thread starts and the bridge stays off; otherwise start runs on the
// bus thread with the address copied into the posted task.
AtspiBridge::Impl::Impl(const launch::ServiceSetup& setup)
    : application_name(setup.application_name.empty() ? setup.application_id
                                                      : setup.application_name),
      wake(setup.wake) {
    const std::optional<std::string> address = dbus::session_bus_address();
    if (!address) return;
    GError* raw = nullptr;
    info.reset(g_dbus_node_info_new_for_xml(kInterfacesXml, &raw));
    glib_handles::ErrorPtr error(raw);
    if (!info) return;
    thread = std::make_unique<dbus::ServiceThread>();
    thread->post([this, a = *address] { start(a); });
}

// Sets stopping and wakes waiting queries first, so a query blocked in snapshot_for_query returns
// and releases the bus thread. Queued tasks are dropped outside the lock. teardown then runs on
// the bus thread and is waited for before the thread is released.
AtspiBridge::Impl::~Impl() {
    std::deque<Task> unanswered;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        unanswered.swap(tasks);
    }
    built.notify_all();
    unanswered.clear();
    if (thread) {
        thread->run_and_wait([this] { teardown(); });
        thread.reset();
    }
}

// Runs on the bus thread. A failed connect leaves session_bus null, which turns query_status into
// a no-op. The status signal and the name watch both lead to query_status.
void AtspiBridge::Impl::start(const std::string& address) {
    auto connected = dbus::connect_bus(address);
    if (!connected) return;
    session_bus = std::move(*connected);
    status_cancellable.reset(g_cancellable_new());
    status_changed = glib_handles::SignalSubscription(
        session_bus.get(),
        g_dbus_connection_signal_subscribe(
            session_bus.get(), "org.a11y.Bus", kProperties, "PropertiesChanged", "/org/a11y/bus",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_status_changed, this, nullptr));
    // Appearing (now or later) asks for the status; nothing is started on demand.
    bus_watch = g_bus_watch_name_on_connection(session_bus.get(), "org.a11y.Bus",
                                               G_BUS_NAME_WATCHER_FLAGS_NONE, on_bus_appeared,
                                               on_bus_vanished, this, nullptr);
}

// disable runs first, so the accessibility bus and the shared state are gone before the session
// bus closes. Cancelling status_cancellable makes pending on_status callbacks return early.
void AtspiBridge::Impl::teardown() {
    disable();
    if (bus_watch != 0) g_bus_unwatch_name(bus_watch);
    bus_watch = 0;
    status_changed.reset();
    if (status_cancellable) g_cancellable_cancel(status_cancellable.get());
    if (session_bus) g_dbus_connection_close_sync(session_bus.get(), nullptr, nullptr);
}

// Asks for org.a11y.Status; on_status then enables or disables. NO_AUTO_START means the
// accessibility bus is never launched just to answer this.
void AtspiBridge::Impl::query_status() {
    if (!session_bus) return;
    g_dbus_connection_call(session_bus.get(), "org.a11y.Bus", "/org/a11y/bus", kProperties,
                           "GetAll", g_variant_new("(s)", "org.a11y.Status"),
                           G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           status_cancellable.get(), welm_ui::atspi::on_status, this);
}

// Does nothing while a join is pending or done. The fresh cancellable covers every call of this
// join, so disable can cancel them all together.
void AtspiBridge::Impl::enable() {
    if (enabling || a11y_bus) return;
    enabling = true;
    session_cancellable.reset(g_cancellable_new());
    g_dbus_connection_call(session_bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                           "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, session_cancellable.get(),
                           welm_ui::atspi::on_address, this);
}

// Joins the accessibility bus and publishes the node subtree, the cache object, the closed handler
// and the listener signals, then the Session under the lock, then asks Embed and
// GetRegisteredEvents. The Session is set only after the subtree registers, so until then queries
// and tasks are answered "not ready".
void AtspiBridge::Impl::on_address(GVariant* reply) {
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    auto connected = dbus::connect_bus(address);
    if (!connected) {
        std::fprintf(stderr, "welm_ui: cannot join the accessibility bus: %s\n",
                     connected.error().c_str());
        return;
    }
    a11y_bus = std::move(*connected);
    GDBusConnection* bus = a11y_bus.get();
    const std::string unique_name = g_dbus_connection_get_unique_name(bus);
    GError* raw = nullptr;
    subtree = glib_handles::Registration(
        bus,
        g_dbus_connection_register_subtree(bus, kSubtreePath, &kSubtreeVTable,
                                           G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                           this, nullptr, &raw),
        glib_handles::Registration::Kind::Subtree);
    glib_handles::ErrorPtr subtree_error(raw);
    raw = nullptr;
    cache = glib_handles::Registration(
        bus,
        g_dbus_connection_register_object(bus, kCachePath,
                                          g_dbus_node_info_lookup_interface(info.get(), kCache),
                                          &kVTable, this, nullptr, &raw),
        glib_handles::Registration::Kind::Object);
    glib_handles::ErrorPtr cache_error(raw);
    // Only the subtree registration is required; a failed cache registration is not checked.
    if (!subtree.registered()) {
        std::fprintf(stderr, "welm_ui: cannot publish the access tree: %s\n",
                     subtree_error ? subtree_error->message : "registration failed");
        // disable closes the connection just opened and clears whatever was registered.
        disable();
        return;
    }
    closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(on_a11y_closed), this);
    listener_added = glib_handles::SignalSubscription(
        bus, g_dbus_connection_signal_subscribe(bus, kRegistryName, "org.a11y.atspi.Registry",
                                                "EventListenerRegistered", kRegistryPath, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, on_listener_added, this,
                                                nullptr));
    listener_removed = glib_handles::SignalSubscription(
        bus, g_dbus_connection_signal_subscribe(bus, kRegistryName, "org.a11y.atspi.Registry",
                                                "EventListenerDeregistered", kRegistryPath, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, on_listener_removed, this,
                                                nullptr));
    {
        std::lock_guard<std::mutex> lock(mutex);
        session = std::make_shared<Session>(
            Session{glib_handles::ObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus))),
                    unique_name});
    }
    // Offers the root to the registry; on_embedded stores the reference it gets back as the root's
    // parent.
    g_dbus_connection_call(bus, kRegistryName, kRootPath.data(), "org.a11y.atspi.Socket", "Embed",
                           g_variant_new("((so))", unique_name.c_str(), kRootPath.data()),
                           G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, -1,
                           session_cancellable.get(), welm_ui::atspi::on_embedded, this);
    g_dbus_connection_call(bus, kRegistryName, kRegistryPath, "org.a11y.atspi.Registry",
                           "GetRegisteredEvents", nullptr, G_VARIANT_TYPE("(a(ss))"),
                           G_DBUS_CALL_FLAGS_NONE, -1, session_cancellable.get(),
                           on_registered_events, this);
}

// Undoes on_address from any partial state. It cancels pending calls, unregisters objects and
// signals, clears the listeners, the shared session and the snapshot, wakes waiting queries, and
// then closes the bus. A second call finds everything already reset.
void AtspiBridge::Impl::disable() {
    enabling = false;
    if (session_cancellable) g_cancellable_cancel(session_cancellable.get());
    session_cancellable.reset();
    subtree.reset();
    cache.reset();
    listener_added.reset();
    listener_removed.reset();
    listeners.clear();
    // The count is zeroed directly rather than through listeners_changed, so disabling never sets
    // first_listener.
    listener_count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        session.reset();
        published.reset();
    }
    built.notify_all();
    if (a11y_bus) {
        if (closed_handler != 0) g_signal_handler_disconnect(a11y_bus.get(), closed_handler);
        closed_handler = 0;
        // The connection is closed only if still open; after on_a11y_closed it already is.
        if (!g_dbus_connection_is_closed(a11y_bus.get())) {
            g_dbus_connection_close_sync(a11y_bus.get(), nullptr, nullptr);
        }
        a11y_bus.reset();
    }
}

void AtspiBridge::Impl::listeners_changed() {
    // exchange gives the UI thread the new count and returns the old one. For example, going from
    // 0 to 1 sets first_listener and wakes the UI thread, while 1 to 2 or 1 to 0 does not.
    const std::size_t before = listener_count.exchange(listeners.size());
    // A first listener wants events from the next build on, which the UI thread makes at once: a
    // request right after (a GrabFocus) then has a snapshot to tell its changes against.
    if (before == 0 && !listeners.empty()) {
        first_listener = true;
        if (wake) wake();
    }
}

// Returns the published snapshot at once when it is fresh, when the bridge is not joined, or when
// it is stopping. Otherwise it asks for a build, wakes the UI thread and waits up to kBuildWait;
// on a timeout the stale or null snapshot is returned as it stands.
std::shared_ptr<const Snapshot> AtspiBridge::Impl::snapshot_for_query() {
    std::unique_lock<std::mutex> lock(mutex);
    if ((published && !published_stale) || !session || stopping) return published;
    // Built on demand: the UI thread builds it between frames and wakes us.
    build_requested = true;
    // The lock is dropped around wake, so wake never runs while the bridge's mutex is held.
    lock.unlock();
    if (wake) wake();
    lock.lock();
    // Besides a finished build, the wait also ends on disable (session cleared) or destruction.
    built.wait_for(lock, kBuildWait, [this] { return !build_requested || stopping || !session; });
    return published;
}

void AtspiBridge::Impl::handle_call(GDBusConnection* connection, const char* path,
                                    const char* interface, const char* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation) {
    const std::string_view iface(interface);
    if (iface == kCache) {
        // The tree is not pushed into clients' caches: they ask for what they need.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a((so)(so)(so)iiassusau))",
                                      g_variant_new_array(G_VARIANT_TYPE("((so)(so)(so)iiassusau)"),
                                                          nullptr, 0)));
        return;
    }
    // Requests that act go to the UI thread: queue_action answers or queues them itself and
    // returns true.
    if (queue_action(path, iface, method, parameters, invocation)) return;
    const std::shared_ptr<const Snapshot> snapshot = snapshot_for_query();
    if (!snapshot) {
        g_dbus_method_invocation_return_dbus_error(invocation, kErrorFailed,
                                                   "the window is not ready");
        return;
    }
    const Node* node = snapshot->find(path);
    // A known path asked for an interface it lacks, such as Text on a button, is answered as an
    // unknown object.
    if (node == nullptr || !offers(*node, iface)) {
        g_dbus_method_invocation_return_dbus_error(invocation, kErrorUnknownObject,
                                                   "the object is gone");
        return;
    }
    GVariant* reply = answer(connection, *snapshot, *node, iface, method, parameters);
    // A null answer covers both bad indices or ranges and methods answer does not know.
    if (reply == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, kErrorInvalidArgs,
                                                   "no such child or range");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, reply);
}

// Returns a new floating variant, or null for an unknown name or an interface this node lacks,
// which on_get_property reports as UnknownProperty. The root's Parent is the reference from Embed.
GVariant* AtspiBridge::Impl::property(GDBusConnection* connection, const Snapshot& snapshot,
                                      const Node& node, std::string_view interface,
                                      std::string_view name) {
    // The unique name of the connection the call came on, used in references to other nodes.
    const std::string bus = g_dbus_connection_get_unique_name(connection);
    if (interface == kAccessible) {
        if (name == "Name") return g_variant_new_string(node.name.c_str());
        if (name == "Description") return g_variant_new_string(node.description.c_str());
        if (name == "Parent") {
            if (!node.parent) return reference(desktop_bus, desktop_path);
            return reference(bus, snapshot.nodes[*node.parent].path);
        }
        if (name == "ChildCount") return g_variant_new_int32(clamp_i32(node.children.size()));
        if (name == "Locale") return g_variant_new_string(locale_name().c_str());
        if (name == "AccessibleId") return g_variant_new_string(node.id.c_str());
    } else if (interface == kApplication && !node.parent) {
        if (name == "ToolkitName") return g_variant_new_string("welm");
        if (name == "Version") return g_variant_new_string("1.0");
        if (name == "AtspiVersion") return g_variant_new_string("2.1");
        if (name == "Id") return g_variant_new_int32(application_id);
    } else if (interface == kAction && (!node.id.empty() || !node.actions.empty())) {
        if (name == "NActions") return g_variant_new_int32(clamp_i32(action_count(node)));
    } else if (interface == kText && node.is_text) {
        if (name == "CharacterCount") return g_variant_new_int32(clamp_i32(node.text.size()));
        // The caret is reported as selection_end.
        if (name == "CaretOffset") return g_variant_new_int32(clamp_i32(node.selection_end));
    }
    return nullptr;
}

// Builds the reply tuple for read-only methods, or gives null for an out-of-range argument or an
// unknown method, which handle_call reports as InvalidArgs. Methods that change the application
// never get here, since queue_action claims them.
GVariant* AtspiBridge::Impl::answer(GDBusConnection* connection, const Snapshot& snapshot,
                                    const Node& node, std::string_view interface,
                                    std::string_view method, GVariant* parameters) {
    const std::string bus = g_dbus_connection_get_unique_name(connection);
    if (interface == kAccessible) {
        if (method == "GetChildAtIndex") {
            std::int32_t index = 0;
            g_variant_get(parameters, "(i)", &index);
            if (index < 0 || static_cast<std::size_t>(index) >= node.children.size())
                return nullptr;
            return g_variant_new(
                "(@(so))",
                reference(bus,
                          snapshot.nodes[node.children[static_cast<std::size_t>(index)]].path));
        }
        if (method == "GetChildren") {
            GVariantBuilder children;
            g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
            for (const std::size_t c : node.children) {
                g_variant_builder_add_value(&children, reference(bus, snapshot.nodes[c].path));
            }
            return g_variant_new("(a(so))", &children);
        }
        if (method == "GetIndexInParent") {
            // The root answers -1 because it has no parent.
            return g_variant_new("(i)", node.parent ? clamp_i32(node.index_in_parent) : -1);
        }
        if (method == "GetRelationSet") {
            return g_variant_new("(@a(ua(so)))",
                                 g_variant_new_array(G_VARIANT_TYPE("(ua(so))"), nullptr, 0));
        }
        if (method == "GetRole") return g_variant_new("(u)", node.role);
        if (method == "GetRoleName" || method == "GetLocalizedRoleName") {
            return g_variant_new("(s)", std::string(role_name(node.role)).c_str());
        }
        // states is 64 bits wide and is sent as two uint32 words, low word first. For example,
        // states 0x100000002 gives [2, 1].
        if (method == "GetState") {
            return g_variant_new("(@au)", g_variant_new_fixed_array(
                                              G_VARIANT_TYPE_UINT32,
                                              std::array<std::uint32_t, 2>{
                                                  static_cast<std::uint32_t>(node.states),
                                                  static_cast<std::uint32_t>(node.states >> 32)}
                                                  .data(),
                                              2, sizeof(std::uint32_t)));
        }
        if (method == "GetAttributes") {
            GVariantBuilder attributes;
            g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
            g_variant_builder_add(&attributes, "{ss}", "toolkit", "welm");
            if (!node.id.empty()) g_variant_builder_add(&attributes, "{ss}", "id", node.id.c_str());
            // A level attribute is added only for headings with a level above 0.
            if (node.role == role::heading && node.level > 0) {
                g_variant_builder_add(&attributes, "{ss}", "level",
                                      std::to_string(node.level).c_str());
            }
            return g_variant_new("(a{ss})", &attributes);
        }
        if (method == "GetApplication") return g_variant_new("(@(so))", reference(bus, kRootPath));
        if (method == "GetInterfaces") {
            GVariantBuilder names;
            g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
            for (const char* name : interfaces_of(node)) g_variant_builder_add(&names, "s", name);
            return g_variant_new("(as)", &names);
        }
    } else if (interface == kApplication) {
        if (method == "GetLocale") return g_variant_new("(s)", locale_name().c_str());
        // The empty address means no direct connection is offered.
        if (method == "GetApplicationBusAddress") return g_variant_new("(s)", "");
    } else if (interface == kComponent) {
        if (method == "GetExtents") {
            // coord is the AT-SPI coordinate type, handed on to pixel_extents.
            std::uint32_t coord = 0;
            g_variant_get(parameters, "(u)", &coord);
            const Snapshot::PixelRect r = snapshot.pixel_extents(node, coord);
            return g_variant_new("((iiii))", r.x, r.y, r.width, r.height);
        }
        if (method == "GetPosition") {
            std::uint32_t coord = 0;
            g_variant_get(parameters, "(u)", &coord);
            const Snapshot::PixelRect r = snapshot.pixel_extents(node, coord);
            return g_variant_new("(ii)", r.x, r.y);
        }
        if (method == "GetSize") {
            // GetSize takes no coordinate type, so type 1 is used, and only the width and height
            // are kept.
            const Snapshot::PixelRect r = snapshot.pixel_extents(node, 1);
            return g_variant_new("(ii)", r.width, r.height);
        }
        if (method == "Contains") {
            std::int32_t x = 0;
            std::int32_t y = 0;
            std::uint32_t coord = 0;
            g_variant_get(parameters, "(iiu)", &x, &y, &coord);
            const Snapshot::PixelRect r = snapshot.pixel_extents(node, coord);
            // The right and bottom edges are outside: with x = 10 and width = 5, a point at x = 15
            // is not contained.
            const bool inside = x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
            return g_variant_new("(b)", inside);
        }
        if (method == "GetAccessibleAtPoint") {
            std::int32_t x = 0;
            std::int32_t y = 0;
            std::uint32_t coord = 0;
            g_variant_get(parameters, "(iiu)", &x, &y, &coord);
            const Node* found = snapshot.node_at(node, x, y, coord);
            // When no node is at the point, the reply is an empty bus name with kNullPath.
            return g_variant_new("(@(so))", found != nullptr ? reference(bus, found->path)
                                                             : reference(std::string(), kNullPath));
        }
        if (method == "GetLayer") {
            // AtspiComponentLayer: window for the window, popup for menus, widget otherwise.
            std::uint32_t layer = 3;
            if (node.role == role::frame) layer = 7;
            if (node.role == role::popup_menu || node.role == role::menu_item) layer = 5;
            return g_variant_new("(u)", layer);
        }
        if (method == "GetMDIZOrder")
            return g_variant_new("(n)", static_cast<gint16>(node.role == role::frame ? 0 : -1));
        if (method == "GetAlpha") return g_variant_new("(d)", 1.0);
        if (method == "SetExtents" || method == "SetPosition" || method == "SetSize" ||
            method == "ScrollTo" || method == "ScrollToPoint") {
            // Moving, resizing and scrolling are not supported, so these methods always answer
            // false.
            return g_variant_new("(b)", FALSE);
        }
    } else if (interface == kAction) {
        if (method == "GetActions") {
            GVariantBuilder actions;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("a(sss)"));
            for (std::size_t i = 0; i < action_count(node); ++i) {
                g_variant_builder_add(&actions, "(sss)", action_name(node, i).c_str(),
                                      action_description(node, i).c_str(), "");
            }
            return g_variant_new("(a(sss))", &actions);
        }
        // Every other Action method takes an index, so it is checked once for all of them.
        std::int32_t index = 0;
        g_variant_get(parameters, "(i)", &index);
        if (index < 0 || static_cast<std::size_t>(index) >= action_count(node)) return nullptr;
        const auto at = static_cast<std::size_t>(index);
        if (method == "GetName" || method == "GetLocalizedName")
            return g_variant_new("(s)", action_name(node, at).c_str());
        if (method == "GetDescription")
            return g_variant_new("(s)", action_description(node, at).c_str());
        if (method == "GetKeyBinding") return g_variant_new("(s)", "");
    } else if (interface == kText) {
        const CharText& text = node.text;
        if (method == "GetText") {
            std::int32_t start = 0;
            std::int32_t end = 0;
            g_variant_get(parameters, "(ii)", &start, &end);
            // A negative end means the end of the text, and a negative start counts as 0. For
            // example, (2, -1) gives the slice from 2 to text.size().
            const std::size_t to = end < 0 ? text.size() : static_cast<std::size_t>(end);
            return g_variant_new("(s)", text.slice(offset_arg(start), to).c_str());
        }
        if (method == "GetCharacterAtOffset") {
            std::int32_t offset = 0;
            g_variant_get(parameters, "(i)", &offset);
            return g_variant_new("(i)", static_cast<std::int32_t>(text.at(offset_arg(offset))));
        }
        if (method == "GetStringAtOffset" || method == "GetTextAtOffset" ||
            method == "GetTextBeforeOffset" || method == "GetTextAfterOffset") {
            std::int32_t offset = 0;
            std::uint32_t kind = 0;
            g_variant_get(parameters, "(iu)", &offset, &kind);
            // GetStringAtOffset takes a granularity; the other three take a boundary type.
            const std::optional<TextUnit> unit =
                method == "GetStringAtOffset" ? granularity_unit(kind) : boundary_unit(kind);
            // An unknown kind gives an empty range at 0 instead of an error.
            if (!unit) return g_variant_new("(sii)", "", 0, 0);
            auto [start, end] = unit_at(text, offset_arg(offset), *unit);
            // "Before" is the unit holding start - 1 and is empty for the first unit. "After" is
            // the unit that begins at this one's end, or an empty range at text.size() when this
            // unit reaches the end.
            if (method == "GetTextBeforeOffset") {
                if (start == 0) return g_variant_new("(sii)", "", 0, 0);
                std::tie(start, end) = unit_at(text, start - 1, *unit);
            } else if (method == "GetTextAfterOffset") {
                if (end >= text.size()) return text_range(text, text.size(), text.size());
                std::tie(start, end) = unit_at(text, end, *unit);
            }
            return text_range(text, start, end);
        }
        if (method == "GetAttributeValue") return g_variant_new("(s)", "");
        if (method == "GetAttributes" || method == "GetAttributeRun") {
            return g_variant_new("(@a{ss}ii)", empty_attributes(), 0, clamp_i32(text.size()));
        }
        if (method == "GetDefaultAttributes" || method == "GetDefaultAttributeSet") {
            return g_variant_new("(@a{ss})", empty_attributes());
        }
        if (method == "GetCharacterExtents" || method == "GetRangeExtents") {
            // The input's extents: characters are not measured one by one.
            glib_handles::VariantPtr last(
                g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1));
            const std::uint32_t coord = g_variant_get_uint32(last.get());
            const Snapshot::PixelRect r = snapshot.pixel_extents(node, coord);
            return g_variant_new("(iiii)", r.x, r.y, r.width, r.height);
        }
        // -1 means no offset, for every point.
        if (method == "GetOffsetAtPoint") return g_variant_new("(i)", -1);
        if (method == "GetNSelections") {
            // There is at most one selection, present when its two ends differ.
            return g_variant_new("(i)", node.selection_start != node.selection_end ? 1 : 0);
        }
        if (method == "GetSelection") {
            std::int32_t which = 0;
            g_variant_get(parameters, "(i)", &which);
            // Only selection 0 exists; any other index, or no selection, gives (0, 0).
            if (which != 0 || node.selection_start == node.selection_end)
                return g_variant_new("(ii)", 0, 0);
            return g_variant_new("(ii)", clamp_i32(node.selection_start),
                                 clamp_i32(node.selection_end));
        }
        if (method == "SetCaretOffset" || method == "AddSelection" || method == "RemoveSelection" ||
            method == "SetSelection") {
            // Caret and selection changes are not supported, so these always answer false.
            return g_variant_new("(b)", FALSE);
        }
        if (method == "GetBoundedRanges") {
            return g_variant_new("(@a(iisv))",
                                 g_variant_new_array(G_VARIANT_TYPE("(iisv)"), nullptr, 0));
        }
    }
    return nullptr;
}

namespace {

// A semantic action on a published node, by whichever owns it (the loop says; else the
// application).
bool perform_semantic_action(launch::ServiceContext& context, std::string_view id,
                             const a11y::SemanticRequest& request, automerge_doc::Document& doc) {
    if (context.semantic_action) return context.semantic_action(id, request);
    return context.app.perform_semantic_action(id, request, doc);
}

}  // namespace

// Claims DoAction, GrabFocus and the EditableText edits. It reads the arguments now, on the bus
// thread, into a closure that runs on the UI thread against the node as found in a fresh snapshot.
// Any other call returns false so handle_call answers it from a snapshot. When the bridge is not
// joined or is stopping, it answers Failed itself.
bool AtspiBridge::Impl::queue_action(const char* path, std::string_view interface,
                                     std::string_view method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation) {
    using Run = std::function<GVariant*(launch::ServiceContext&, const Node&)>;
    Run run;
    const auto request = [](std::uint8_t tag, std::optional<std::string> text = std::nullopt) {
        return a11y::SemanticRequest{tag, std::move(text)};
    };
    // Replaces the input's whole text: the one text edit the application's inputs perform.
    const auto set_text = [request](launch::ServiceContext& context, const Node& node,
                                    std::string text) {
        return perform_semantic_action(
            context, node.id, request(a11y::semantic_tag::set_text, std::move(text)), context.doc);
    };
    // Every acting request answers a single bool saying whether the application did it.
    const auto answer_bool = [](bool value) { return g_variant_new("(b)", value); };

    if (interface == kAction && method == "DoAction") {
        std::int32_t index = 0;
        // The index is read now but resolved against the node only when the task runs.
        g_variant_get(parameters, "(i)", &index);
        run = [index, request, answer_bool](launch::ServiceContext& context, const Node& node) {
            // A named action clicks its own target id, not the node's id.
            const std::string target = action_target(node, index);
            const bool done =
                !target.empty() &&
                perform_semantic_action(context, target, request(a11y::semantic_tag::click),
                                        context.doc);
            return answer_bool(done);
        };
    } else if (interface == kComponent && method == "GrabFocus") {
        // A drawn node moves the ring to itself (a text input takes the caret with it); any other
        // node with an id is asked to take the focus.
        run = [request, answer_bool](launch::ServiceContext& context, const Node& node) {
            bool done = false;
            if (node.synthetic) {
                done = context.app.focus_synthetic_accessibility(*node.synthetic);
            } else if (!node.id.empty()) {
                done = perform_semantic_action(context, node.id, request(a11y::semantic_tag::focus),
                                               context.doc);
            }
            return answer_bool(done);
        };
    } else if (interface == kEditableText) {
        if (method == "SetTextContents") {
            const char* text = nullptr;
            g_variant_get(parameters, "(&s)", &text);
            // The borrowed &s string is copied into the closure because the parameters are gone by
            // the time the task runs.
            run = [text = std::string(text), set_text, answer_bool](launch::ServiceContext& context,
                                                                    const Node& node) {
                return answer_bool(set_text(context, node, text));
            };
        } else if (method == "InsertText") {
            std::int32_t position = 0;
            const char* text = nullptr;
            std::int32_t length = 0;
            g_variant_get(parameters, "(i&si)", &position, &text, &length);
            std::string inserted(text);
            // A negative length, or one not below the text's size, keeps all of it. The cut backs
            // off UTF-8 continuation bytes so no character is split: for "aé" (bytes 61 C3 A9)
            // with length 2, cut moves from 2 to 1 and leaves "a".
            if (length >= 0 && static_cast<std::size_t>(length) < inserted.size()) {
                // At most `length` bytes, in whole characters.
                std::size_t cut = static_cast<std::size_t>(length);
                while (cut > 0 && (static_cast<unsigned char>(inserted[cut]) & 0xC0) == 0x80) --cut;
                inserted.resize(cut);
            }
            run = [position, inserted, set_text, answer_bool](launch::ServiceContext& context,
                                                              const Node& node) {
                // The position is taken against the node's text as it is when the task runs; the
                // text around it is kept, and the whole text is replaced through set_text.
                const std::size_t at = offset_arg(position);
                return answer_bool(set_text(
                    context, node,
                    node.text.slice(0, at) + inserted + node.text.slice(at, node.text.size())));
            };
        } else if (method == "DeleteText" || method == "CutText" || method == "CopyText") {
            std::int32_t start = 0;
            std::int32_t end = 0;
            g_variant_get(parameters, "(ii)", &start, &end);
            // Cut copies and removes, Copy only copies, and Delete only removes.
            const bool copy = method != "DeleteText";
            const bool remove = method != "CopyText";
            run = [start, end, copy, remove, set_text, answer_bool](launch::ServiceContext& context,
                                                                    const Node& node) {
                const std::size_t from = offset_arg(start);
                // to is never below from, so a reversed range becomes empty: (5, 2) gives from 5
                // and to 5.
                const std::size_t to = std::max(from, offset_arg(end));
                if (copy) clipboard::set_text(node.text.slice(from, to));
                // CopyText changes nothing and answers with no value, as Task allows.
                if (!remove) return static_cast<GVariant*>(nullptr);
                return answer_bool(
                    set_text(context, node,
                             node.text.slice(0, from) + node.text.slice(to, node.text.size())));
            };
        } else if (method == "PasteText") {
            std::int32_t position = 0;
            g_variant_get(parameters, "(i)", &position);
            run = [position, set_text, answer_bool](launch::ServiceContext& context,
                                                    const Node& node) {
                // With no text on the clipboard the answer is false and the input is left alone.
                const std::optional<std::string> pasted = clipboard::text();
                if (!pasted) return answer_bool(false);
                const std::size_t at = offset_arg(position);
                return answer_bool(set_text(
                    context, node,
                    node.text.slice(0, at) + *pasted + node.text.slice(at, node.text.size())));
            };
        }
    }
    // Not an acting request, so handle_call answers it from a snapshot.
    if (!run) return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The check shares a lock with the push, so no task is ever queued after the destructor
        // has emptied the queue.
        if (!session || stopping) {
            g_dbus_method_invocation_return_dbus_error(invocation, kErrorFailed,
                                                       "the window is not ready");
            return true;
        }
        tasks.push_back(Task{path, dbus::PendingCall(invocation), std::move(run)});
    }
    if (wake) wake();
    return true;
}

// Runs on the UI thread. It takes every queued task at once and runs each against a snapshot that
// shows all earlier tasks. It then rebuilds once more, so the published snapshot shows the
// results, and only after that replies. Returns whether any task was taken.
bool AtspiBridge::Impl::serve(launch::ServiceContext& context) {
    std::deque<Task> todo;
    bool requested = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        todo.swap(tasks);
        requested = build_requested;
    }
    std::vector<std::pair<dbus::PendingCall, GVariant*>> answers;
    for (Task& task : todo) {
        // Each task leaves latest_stale set, so the next task in the same batch finds its node in
        // a tree rebuilt after the previous one.
        if (!latest || latest_stale) refresh(context);
        const Node* node = latest ? latest->find(task.path) : nullptr;
        // A node that is gone by the time its task runs is answered as an unknown object.
        if (node == nullptr) {
            task.call.fail(kErrorUnknownObject, "the object is gone");
            continue;
        }
        answers.emplace_back(std::move(task.call), task.run(context, *node));
        latest_stale = true;
    }
    // A build asked for by a query, a tree left stale by a task, or a first listener all lead
    // here; refresh also clears build_requested and wakes waiting queries.
    if (requested || latest_stale || first_listener) refresh(context);
    // Answered once the snapshot shows what the requests did.
    for (auto& [call, value] : answers) call.reply(value);
    return !todo.empty();
}

// After a drawn frame, both snapshots are marked stale, so the next query asks for a rebuild. When
// the bridge is not joined, both snapshots are dropped. With listeners, it rebuilds at most once
// per kEventInterval so events follow frames; otherwise building waits for a query.
void AtspiBridge::Impl::after_frame(launch::ServiceContext& context) {
    bool joined = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        joined = session != nullptr;
        if (!joined) published.reset();
        // The published snapshot is marked stale only when one exists.
        published_stale = published != nullptr;
    }
    if (!joined) {
        latest.reset();
        return;
    }
    latest_stale = true;
    // Queries build the tree on demand; listeners hear what changed, a few times a second.
    if (listener_count > 0 && Clock::now() - built_at >= kEventInterval) refresh(context);
}

// Builds a snapshot from the access_tree hook when the loop gives one, else from the application,
// and sends the diff against `latest` to listeners. It then publishes the snapshot, clears
// build_requested and wakes waiting queries. When not joined, it only drops `latest`.
void AtspiBridge::Impl::refresh(launch::ServiceContext& context) {
    std::shared_ptr<Session> out;
    {
        std::lock_guard<std::mutex> lock(mutex);
        out = session;
    }
    if (!out) {
        latest.reset();
        return;
    }
    a11y::AccessNode root;
    const bool has_tree = context.access_tree ? context.access_tree(root)
                                              : context.app.accessibility(context.state, root);
    SnapshotInput input;
    input.application_name = application_name;
    input.window = has_tree ? &root : nullptr;
    input.window_rect = context.app.bounds();
    input.window_active = context.window_focused;
    input.window_origin = context.window_origin;
    input.scale = context.scale;
    auto snapshot = std::make_shared<const Snapshot>(build_snapshot(input));
    // The first build after a first listener sends no events and becomes the base that later
    // changes are told against; exchange clears the flag, so only one build is skipped.
    const bool from_here = first_listener.exchange(false);
    if (latest && listener_count > 0 && !from_here) {
        // Events go out through `out`, the Session copied under the lock, so they use the session
        // that was current when this build began.
        for (const Event& event : diff(*latest, *snapshot)) emit(*out, event);
    }
    latest = snapshot;
    latest_stale = false;
    built_at = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        published = std::move(snapshot);
        published_stale = false;
        build_requested = false;
    }
    built.notify_all();
}

AtspiBridge::AtspiBridge(const launch::ServiceSetup& setup)
    : impl_(std::make_unique<Impl>(setup)) {}

AtspiBridge::~AtspiBridge() = default;

// A bridge without a bus thread does nothing and reports that it took no work.
bool AtspiBridge::serve(launch::ServiceContext& context) {
    if (!impl_->thread) return false;
    return impl_->serve(context);
}

void AtspiBridge::after_frame(launch::ServiceContext& context) {
    if (!impl_->thread) return;
    impl_->after_frame(context);
}

}  // namespace welm_ui::atspi
