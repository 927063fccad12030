/*
 * Serves the automation D-Bus interface and the single-instance Activate method for one
 * application, and lets a second start ask a running window to show itself. A dbus::ServiceThread
 * owns the bus connection: it registers both interfaces, owns the application id as a bus name,
 * checks each caller's argument sizes and Unix user, and turns each accepted call into a Request
 * queued under the mutex. The UI thread drains that queue in serve and runs each request against
 * the document. After serving, and after each frame, note_changes posts a rate-limited Changed
 * signal back to the bus thread. The destructor marks the service as stopping, drops the queued
 * requests and tears the connection down on the bus thread.
 */
#include "welm_ui/automation/service.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glib_handles/glib_handles.h"
#include "welm_actions/executor.h"
#include "welm_actions/log.h"
#include "welm_actions/registry.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/automation/forms.h"
#include "welm_ui/automation/protocol.h"
#include "welm_ui/automation/run_parameters.h"
#include "welm_ui/dbus/bus.h"
#include "welm_ui/search/search.h"
#include "welm_ui/widget.h"

namespace welm_ui::automation {

namespace {

// Parsed in the constructor. start registers interfaces[0] as the automation object and
// interfaces[1] as the Application one by index, so the two interface elements must stay in this
// order.
constexpr const char* kInterfaceXml = R"XML(<node>
  <interface name="so.welm.Automation">
    <method name="RootResources"><arg direction="out" name="resources" type="s"/></method>
    <method name="ResourceAt"><arg direction="in" name="address" type="s"/><arg direction="out" name="resource" type="s"/></method>
    <method name="OperationKinds"><arg direction="out" name="kinds" type="as"/></method>
    <method name="DispatchAction"><arg direction="in" name="kind" type="s"/><arg direction="in" name="payload" type="s"/><arg direction="out" name="report" type="s"/></method>
    <method name="DispatchConfirmedAction"><arg direction="in" name="kind" type="s"/><arg direction="in" name="payload" type="s"/><arg direction="out" name="report" type="s"/></method>
    <method name="RunAction"><arg direction="in" name="resource" type="s"/><arg direction="in" name="action" type="s"/><arg direction="in" name="parameters" type="s"/><arg direction="out" name="report" type="s"/></method>
    <method name="PerformOperation"><arg direction="in" name="kind" type="s"/><arg direction="in" name="payload" type="s"/><arg direction="in" name="operation_type" type="y"/><arg direction="out" name="outcome" type="s"/></method>
    <method name="Search"><arg direction="in" name="query" type="s"/><arg direction="in" name="limit" type="u"/><arg direction="out" name="hits" type="s"/></method>
    <method name="SearchPage"><arg direction="in" name="query" type="s"/><arg direction="in" name="cursor" type="s"/><arg direction="in" name="limit" type="u"/><arg direction="out" name="page" type="s"/></method>
    <signal name="Changed"><arg name="change" type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg direction="in" name="platform_data" type="a{sv}"/></method>
  </interface>
</node>)XML";

// How long a second start waits for the running window to answer.
constexpr int kPresentTimeoutMs = 5000;

// Change signals come at most this often; changes in between are told together.
constexpr std::chrono::milliseconds kSignalInterval{300};

// Callers whose user is known, by unique name; forgotten all at once when it grows this large.
constexpr std::size_t kRememberedCallers = 256;

// The error's text for the caller: a refusal's reason alone (the error's name says it was
// refused), the framework's whole text otherwise.
std::string error_text(const welm_actions::ActionError& error) {
    return error.which == welm_actions::ActionError::Case::Refused ? error.detail : error.display();
}

// Maps each ActionError case to its bus error name; the return after the switch covers any value
// outside the listed cases.
const char* error_name(const welm_actions::ActionError& error) {
    using Case = welm_actions::ActionError::Case;
    switch (error.which) {
        case Case::Automerge:
            return error::document;
        case Case::UnknownType:
            return error::unknown_type;
        case Case::Decode:
            return error::decode;
        case Case::Encode:
            return error::encode;
        case Case::Refused:
            return error::refused;
    }
    return error::refused;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Wraps one JSON text as the single string of an "(s)" reply.
GVariant* text_reply(const std::string& json) {
    return g_variant_new("(s)", json.c_str());
}

// Where the next page of a search starts: "P" (provider P's first page) or "P.G.A.R" (provider
// P after its cursor of generation G, document A, R hits returned).
struct PageCursor {
    // Index among the non-null providers; 0 when the cursor text was empty.
    std::size_t provider = 0;
    // When absent, the provider starts at its first page.
    std::optional<search::SearchCursor> within;
};

std::string cursor_text(std::size_t provider, const std::optional<search::SearchCursor>& within) {
    std::string text = std::to_string(provider);
    if (within) {
        text += "." + std::to_string(within->generation) + "." + std::to_string(within->after_doc) +
                "." + std::to_string(within->returned);
    }
    return text;
}

// Empty text means the first page of provider 0. Anything else must be one or four unsigned
// decimal numbers joined by single dots. Signs, spaces, an empty part, a trailing dot, a fifth
// number or a value beyond uint64 all give nullopt.
std::optional<PageCursor> parse_cursor(std::string_view text) {
    if (text.empty()) return PageCursor{};
    std::vector<std::uint64_t> parts;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (;;) {
        std::uint64_t value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        // The count is checked before push_back, so a fifth number is refused before it is stored.
        if (error != std::errc() || parts.size() == 4) return std::nullopt;
        parts.push_back(value);
        at = next;
        if (at == end) break;
        if (*at != '.') return std::nullopt;
        ++at;
    }
    if (parts.size() != 1 && parts.size() != 4) return std::nullopt;
    PageCursor cursor{static_cast<std::size_t>(parts[0]), std::nullopt};
    if (parts.size() == 4) {
        cursor.within =
            search::SearchCursor{parts[1], parts[2], static_cast<std::size_t>(parts[3])};
    }
    return cursor;
}

// One page of hits, from the provider the cursor names on; the next cursor moves to the next
// provider when one is exhausted.
void search_page(launch::ServiceContext& context, const std::string& query,
                 const std::string& cursor_text_in, std::uint32_t limit, dbus::PendingCall& reply) {
    constexpr std::size_t kDefaultHits = 100;
    constexpr std::size_t kMaxHits = 1000;
    const std::optional<PageCursor> cursor = parse_cursor(cursor_text_in);
    if (!cursor) {
        reply.fail(error::not_found, "the cursor is not one a search page gave");
        return;
    }
    // A limit of 0 means 100, and any other limit is capped at 1000; for example, 5000 becomes
    // 1000.
    const std::size_t page_size = limit == 0 ? kDefaultHits : std::min<std::size_t>(limit, kMaxHits);
    std::vector<std::shared_ptr<search::SearchProvider>> providers;
    context.app.search_provider(context.doc, providers);
    // Null providers are removed first, so the provider indices in cursors count only real
    // providers.
    std::erase(providers, nullptr);
    // A provider index past the end skips the loop and gives an empty final page.
    for (std::size_t i = cursor->provider; i < providers.size(); ++i) {
        const search::SearchProvider& provider = *providers[i];
        std::optional<search::SearchCursor> within;
        // Only the provider the cursor names resumes from its inner cursor; every later provider
        // starts from its first page.
        if (i == cursor->provider) within = cursor->within;
        // A stale inner cursor fails the call instead of silently starting over.
        if (within && !provider.cursor_is_current(*within)) {
            reply.fail(error::not_found, "the chat changed since this cursor was given: search again");
            return;
        }
        search::SearchPage page =
            provider.query_page(query, within, page_size, std::numeric_limits<std::size_t>::max());
        // A provider with neither hits nor a further page is skipped, so a page is not empty while
        // a later provider still has hits.
        if (page.hits.empty() && !page.next) continue;
        std::optional<std::string> next;
        // The next cursor is the same provider's inner cursor if it has more, else the next
        // provider's first page, else none. With 3 providers, an exhausted provider 1 gives "2",
        // and an exhausted provider 2 gives null.
        if (page.next) {
            next = cursor_text(i, page.next);
        } else if (i + 1 < providers.size()) {
            next = cursor_text(i + 1, std::nullopt);
        }
        reply.reply(text_reply(
            hit_page_json(ProviderHits{std::string(provider.name()), std::move(page.hits)}, next)));
        return;
    }
    // Reached when every remaining provider is empty; the answer is {"hits":[],"next":null}.
    reply.reply(text_reply(hit_page_json(ProviderHits{}, std::nullopt)));
}

}  // namespace

// A call waiting for the UI thread.
struct Request {
    dbus::PendingCall call;
    bool acts = false;  // may change the application or its document
    // Runs on the UI thread with the document. Each run built in handle answers the call it is
    // given, by reply or by fail.
    std::function<void(launch::ServiceContext&, dbus::PendingCall&)> run;
};

// State is split by thread: bus-thread fields are touched only from the service thread, UI-thread
// fields only from serve and note_changes, and requests and stopping only under mutex.
struct AutomationService::Impl {
    explicit Impl(const launch::ServiceSetup& setup);
    ~Impl();

    // ---- bus thread ----
    void start(const std::string& address);
    void teardown();
    void handle(GDBusConnection* connection, const char* sender, const char* method,
                GVariant* parameters, GDBusMethodInvocation* invocation);
    std::optional<std::uint32_t> caller_uid(const char* sender);
    std::function<void(launch::ServiceContext&, dbus::PendingCall&)> acting_request(std::string_view method,
                                                                                    GVariant* parameters);
    void name_lost();

    // ---- UI thread ----
    bool serve(launch::ServiceContext& context);
    void dispatch(launch::ServiceContext& context, const std::string& kind,
                  const std::string& payload, dbus::PendingCall& call, bool confirmed = false);
    void run_action(launch::ServiceContext& context, const std::string& address,
                    const std::string& action, const std::string& parameters, dbus::PendingCall& call);
    // Signals what the document's changes touched, at most once per kSignalInterval.
    void note_changes(launch::ServiceContext& context);
    void wake_in(std::chrono::milliseconds delay);

    // ---- bus thread ----
    void emit_changed(const std::string& json);

    // ---- set once ----
    std::string application_id;
    std::string object_path;
    const welm_actions::ActionRegistry* registry = nullptr;
    std::function<void()> wake;
    glib_handles::NodeInfoPtr info;

    // ---- bus thread only ----
    std::unique_ptr<dbus::ServiceThread> thread;
    glib_handles::ObjectPtr<GDBusConnection> bus;
    glib_handles::Registration object;
    glib_handles::Registration application;  // the desktop's single-instance interface
    // The id returned by g_bus_own_name_on_connection; 0 means the name is not owned, and teardown
    // checks for that.
    guint owner = 0;
    // Keeps the "name is taken" message to one print.
    bool said_taken = false;
    // Unix user per sender unique name; the whole map is cleared once it reaches
    // kRememberedCallers entries.
    std::map<std::string, std::uint32_t> uids;
    glib_handles::AttachedSourcePtr signal_timer;  // wakes the UI thread for a held signal

    // ---- UI thread only ----
    std::optional<automerge_doc::Revision> seen_revision;  // none before the first look
    bool signal_held = false;  // a change waits for the interval to pass
    std::chrono::steady_clock::time_point last_signal{};
    // Set by wake_in and cleared by the timer callback, so at most one delayed wake is pending. It
    // is atomic because the UI thread sets it and the bus thread clears it.
    std::atomic<bool> wake_scheduled{false};

    // ---- shared, under `mutex` ----
    std::mutex mutex;
    std::deque<Request> requests;
    // Once true, handle queues no new requests.
    bool stopping = false;
};

namespace {

AutomationService::Impl* impl_of(gpointer data) {
    return static_cast<AutomationService::Impl*>(data);
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    (void)path;
    (void)interface;
    impl_of(data)->handle(connection, sender, method, parameters, invocation);
}

// Both interfaces share this vtable; only the method name picks the handler, so path and interface
// are ignored.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    impl_of(data)->name_lost();
}

}  // namespace

AutomationService::Impl::Impl(const launch::ServiceSetup& setup)
    : application_id(setup.application_id),
      object_path(object_path_for(setup.application_id)),
      registry(setup.registry),
      wake(setup.wake) {
    const std::optional<std::string> address = dbus::session_bus_address();
    // Without a session bus, or with an id that is not a valid bus name, the service stays off.
    // thread is never created, and AutomationService::serve and after_frame then do nothing.
    if (!address || application_id.empty() || !g_dbus_is_name(application_id.c_str())) return;
    GError* raw = nullptr;
    info.reset(g_dbus_node_info_new_for_xml(kInterfaceXml, &raw));
    glib_handles::ErrorPtr error(raw);
    if (!info) return;
    thread = std::make_unique<dbus::ServiceThread>();
    // The connection is made on the service thread; the address is copied into the task.
    thread->post([this, a = *address] { start(a); });
}

AutomationService::Impl::~Impl() {
    std::deque<Request> unanswered;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // stopping is set under the same lock as the swap, so handle, running on the bus thread,
        // queues nothing after this point.
        stopping = true;
        unanswered.swap(requests);
    }
    unanswered.clear();  // each is answered: the window has closed
    if (thread) {
        // teardown runs on the bus thread, which owns the connection, and the destructor waits for
        // it before the thread is destroyed.
        thread->run_and_wait([this] { teardown(); });
        thread.reset();
    }
}

void AutomationService::Impl::start(const std::string& address) {
    auto connected = dbus::connect_bus(address);
    if (!connected) {
        std::fprintf(stderr, "welm_ui: the automation interface is off: %s\n",
                     connected.error().c_str());
        return;
    }
    bus = std::move(*connected);
    GError* raw = nullptr;
    object = glib_handles::Registration(
        bus.get(),
        g_dbus_connection_register_object(bus.get(), object_path.c_str(), info->interfaces[0],
                                          &kVTable, this, nullptr, &raw),
        glib_handles::Registration::Kind::Object);
    glib_handles::ErrorPtr error(raw);
    // If the automation object cannot be registered, start stops here: the Application interface
    // and the bus name are not tried.
    if (!object.registered()) {
        std::fprintf(stderr, "welm_ui: the automation interface is off: %s\n",
                     error ? error->message : "cannot register");
        return;
    }
    raw = nullptr;
    application = glib_handles::Registration(
        bus.get(),
        g_dbus_connection_register_object(bus.get(), object_path.c_str(), info->interfaces[1],
                                          &kVTable, this, nullptr, &raw),
        glib_handles::Registration::Kind::Object);
    // A failure to register the Application interface is not reported; its error is only released.
    glib_handles::ErrorPtr application_error(raw);
    // With DO_NOT_QUEUE, a name another connection already owns leads to name_lost instead of a
    // wait in the queue.
    owner = g_bus_own_name_on_connection(bus.get(), application_id.c_str(),
                                         G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                         on_name_lost, this, nullptr);
}

// The timer goes first so it cannot wake the UI after teardown; the name is released and both
// objects unregistered before the connection is closed.
void AutomationService::Impl::teardown() {
    signal_timer.reset();
    if (owner != 0) g_bus_unown_name(owner);
    owner = 0;
    object.reset();
    application.reset();
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
}

// Losing the name, or never getting it, unregisters both objects, which also silences
// emit_changed. The message is skipped once the connection is closed, as it is in teardown.
void AutomationService::Impl::name_lost() {
    object.reset();
    application.reset();
    if (!said_taken && bus && !g_dbus_connection_is_closed(bus.get())) {
        said_taken = true;
        std::fprintf(stderr, "welm_ui: the automation interface is off: the bus name %s is taken\n",
                     application_id.c_str());
    }
}

// Asks the bus daemon for the sender's Unix user with a blocking call of up to 5 seconds on the
// bus thread, then caches it by unique name. A failed lookup is not cached and gives nullopt,
// which handle treats as a denial.
std::optional<std::uint32_t> AutomationService::Impl::caller_uid(const char* sender) {
    if (sender == nullptr) return std::nullopt;
    if (const auto it = uids.find(sender); it != uids.end()) return it->second;
    GError* raw = nullptr;
    glib_handles::VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    glib_handles::ErrorPtr error(raw);
    if (!reply) return std::nullopt;
    std::uint32_t uid = 0;
    g_variant_get(reply.get(), "(u)", &uid);
    // At 256 cached senders the whole map is emptied rather than one entry evicted, and then the
    // new sender is stored.
    if (uids.size() >= kRememberedCallers) uids.clear();
    uids.emplace(sender, uid);
    return uid;
}

void AutomationService::Impl::handle(GDBusConnection* connection, const char* sender,
                                     const char* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation) {
    (void)connection;
    dbus::PendingCall call(invocation);
    // Size is checked before identity, on every string argument. A GVariant string's size counts
    // its terminating NUL, hence the +1: exactly 1 MiB of text passes, and one byte more is
    // refused.
    for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
        glib_handles::VariantPtr argument(g_variant_get_child_value(parameters, i));
        if (g_variant_is_of_type(argument.get(), G_VARIANT_TYPE_STRING) &&
            g_variant_get_size(argument.get()) > kMaxArgumentBytes + 1) {
            call.fail(error::too_large, "payload is larger than 1 MiB");
            return;
        }
    }
    const std::optional<std::uint32_t> uid = caller_uid(sender);
    // Only callers running as the same Unix user as this process are served.
    if (!uid || *uid != static_cast<std::uint32_t>(getuid())) {
        call.fail(error::access_denied,
                  "only the session's own user may use the automation interface");
        return;
    }

    const std::string_view name(method);
    Request request;
    if (name == "RootResources") {
        // Runs later on the UI thread; read-only requests leave acts false.
        request.run = [](launch::ServiceContext& context, dbus::PendingCall& reply) {
            std::vector<welm_actions::Resource> roots;
            context.app.root_resources(context.doc, roots);
            reply.reply(text_reply(resources_json(roots)));
        };
    } else if (name == "ResourceAt") {
        const char* address = nullptr;
        g_variant_get(parameters, "(&s)", &address);
        // The &s pointers borrow from parameters, which lives only for this call, so every lambda
        // captures std::string copies.
        request.run = [address = std::string(address)](launch::ServiceContext& context,
                                                       dbus::PendingCall& reply) {
            welm_actions::Resource resource;
            if (!context.app.resource_at(context.doc, address, resource)) {
                reply.fail(error::not_found, "no resource at this address");
                return;
            }
            reply.reply(text_reply(resource_json(resource)));
        };
    } else if (name == "OperationKinds") {
        request.run = [](launch::ServiceContext& context, dbus::PendingCall& reply) {
            GVariantBuilder kinds;
            g_variant_builder_init(&kinds, G_VARIANT_TYPE("as"));
            for (const std::string& kind : context.app.operation_kinds()) {
                g_variant_builder_add(&kinds, "s", dbus::dbus_text(kind).c_str());
            }
            reply.reply(g_variant_new("(as)", &kinds));
        };
    } else if (name == "DispatchAction") {
        const char* kind = nullptr;
        const char* payload = nullptr;
        g_variant_get(parameters, "(&s&s)", &kind, &payload);
        // acts marks a request that may change the application or its document; serve reports this
        // to its caller.
        request.acts = true;
        request.run = [this, kind = std::string(kind), payload = std::string(payload)](
                          launch::ServiceContext& context, dbus::PendingCall& reply) {
            dispatch(context, kind, payload, reply);
        };
    } else if (name == "DispatchConfirmedAction" || name == "RunAction") {
        request.acts = true;
        request.run = acting_request(name, parameters);
    } else if (name == "PerformOperation") {
        const char* kind = nullptr;
        const char* payload = nullptr;
        std::uint8_t type = 0;
        g_variant_get(parameters, "(&s&sy)", &kind, &payload, &type);
        request.acts = true;
        request.run = [kind = std::string(kind), payload = std::string(payload), type](
                          launch::ServiceContext& context, dbus::PendingCall& reply) {
            // The payload text is sent as its raw bytes, with the caller's type byte and an empty
            // action context; a Failed outcome becomes an operation_failed error.
            const welm_actions::EncodedAction operation{kind, bytes_of(payload)};
            const widget::OperationOutcome outcome = context.app.operation_outcome(
                operation, type, context.doc, welm_actions::ActionContext{});
            if (outcome.kind == widget::OperationResult::Kind::Failed) {
                reply.fail(error::operation_failed, outcome.error);
                return;
            }
            reply.reply(text_reply(outcome_json(outcome)));
        };
    } else if (name == "Search") {
        const char* query = nullptr;
        std::uint32_t limit = 0;
        g_variant_get(parameters, "(&su)", &query, &limit);
        request.run = [query = std::string(query), limit](launch::ServiceContext& context,
                                                          dbus::PendingCall& reply) {
            std::vector<std::shared_ptr<search::SearchProvider>> providers;
            context.app.search_provider(context.doc, providers);
            std::vector<ProviderHits> found;
            for (const auto& provider : providers) {
                if (!provider) continue;
                // A limit of 0 uses each provider's own search; any other value goes to
                // search_limited.
                found.push_back({std::string(provider->name()),
                                 limit == 0 ? provider->search(query)
                                            : provider->search_limited(query, limit)});
            }
            reply.reply(text_reply(hits_json(found)));
        };
    } else if (name == "SearchPage") {
        const char* query = nullptr;
        const char* cursor = nullptr;
        std::uint32_t limit = 0;
        g_variant_get(parameters, "(&s&su)", &query, &cursor, &limit);
        request.run = [query = std::string(query), cursor = std::string(cursor), limit](
                          launch::ServiceContext& context, dbus::PendingCall& reply) {
            search_page(context, query, cursor, limit, reply);
        };
    } else if (name == "Activate") {
        // Another start of the program on the same data directory asks for this window.
        request.acts = true;
        request.run = [](launch::ServiceContext& context, dbus::PendingCall& reply) {
            // Without a present callback, that is without a window, the caller gets an unavailable
            // error.
            if (!context.present) {
                reply.fail(error::unavailable, "the program runs without a window");
                return;
            }
            context.present();
            reply.reply();
        };
    } else {
        // An unknown method is answered at once on the bus thread and never queued.
        call.fail("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        return;
    }
    request.call = std::move(call);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;  // the request is answered as it goes: the window has closed
        requests.push_back(std::move(request));
    }
    // wake prompts the UI thread to call serve; it is called after the lock is released.
    if (wake) wake();
}

// Builds the run callback for the two methods handle passes here. DispatchConfirmedAction
// dispatches with confirmed set, and any other name is read as RunAction's three strings.
std::function<void(launch::ServiceContext&, dbus::PendingCall&)> AutomationService::Impl::acting_request(
    std::string_view method, GVariant* parameters) {
    if (method == "DispatchConfirmedAction") {
        const char* kind = nullptr;
        const char* payload = nullptr;
        g_variant_get(parameters, "(&s&s)", &kind, &payload);
        return [this, kind = std::string(kind), payload = std::string(payload)](launch::ServiceContext& context,
                                                                               dbus::PendingCall& reply) {
            dispatch(context, kind, payload, reply, true);
        };
    }
    const char* address = nullptr;
    const char* action = nullptr;
    const char* arguments = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &address, &action, &arguments);
    return [this, address = std::string(address), action = std::string(action),
            arguments = std::string(arguments)](launch::ServiceContext& context, dbus::PendingCall& reply) {
        run_action(context, address, action, arguments, reply);
    };
}

// A listed action with the caller's parameters: the payload its handler builds, dispatched as
// DispatchAction does, or performed as an operation of the action's own type.
void AutomationService::Impl::run_action(launch::ServiceContext& context, const std::string& address,
                                         const std::string& action, const std::string& parameters,
                                         dbus::PendingCall& call) {
    welm_actions::Resource resource;
    if (!context.app.resource_at(context.doc, address, resource)) {
        call.fail(error::not_found, "no resource at " + address);
        return;
    }
    const welm_actions::ActionSpec* spec = resource.find_action(action);
    if (spec == nullptr) {
        std::string listed;
        // The error lists every action id of the resource, joined by commas, so the caller can
        // correct the name.
        for (const welm_actions::ActionSpec& each : resource.actions) listed += (listed.empty() ? "" : ", ") + each.id;
        call.fail(error::not_found, address + " has no action " + action + "; it has " + listed);
        return;
    }
    auto read = read_run_parameters(*spec, parameters);
    if (!read) {
        call.fail(error::invalid_parameters, read.error());
        return;
    }
    // The destructive check comes before the handler builds any payload; confirm is also passed on
    // to dispatch.
    if (spec->is_destructive && !read->confirm) {
        call.fail(error::refused,
                  welm_actions::ActionError::refused(spec->label + " is destructive: confirm it").display());
        return;
    }
    const welm_actions::EncodedAction encoded = spec->run(read->args);
    const std::string payload(encoded.payload.begin(), encoded.payload.end());
    // Change actions go through dispatch like DispatchAction, with confirm passed as confirmed.
    // Every other operation type goes to operation_outcome with the spec's own type.
    if (spec->operation_type == welm_actions::OperationType::Change) {
        dispatch(context, encoded.kind, payload, call, read->confirm);
        return;
    }
    const widget::OperationOutcome outcome =
        context.app.operation_outcome(encoded, spec->operation_type, context.doc, welm_actions::ActionContext{});
    if (outcome.kind == widget::OperationResult::Kind::Failed) {
        call.fail(error::operation_failed, outcome.error);
        return;
    }
    call.reply(text_reply(outcome_json(outcome)));
}

void AutomationService::Impl::dispatch(launch::ServiceContext& context, const std::string& kind,
                                       const std::string& payload, dbus::PendingCall& call, bool confirmed) {
    // registry is null when the setup gave none, and then nothing can be dispatched.
    if (registry == nullptr) {
        call.fail(error::unavailable, "the application takes no actions");
        return;
    }
    const welm_actions::EncodedAction encoded{kind, bytes_of(payload)};
    // decode checks the kind and payload before anything touches the document; a failure is logged
    // and mapped to one of the dispatch error names.
    auto typed = registry->decode(kind, encoded.payload);
    if (!typed) {
        welm_actions::log::action_dispatch_failed(typed.error(), kind);
        call.fail(error_name(typed.error()), error_text(typed.error()));
        return;
    }
    // The heads of every typed dispatch of this call are reported to the framework.
    auto recorder = std::make_shared<bound_dispatch::Recorder>();
    OutsideDispatch outcome;
    outcome.destructive_confirmed = confirmed;
    std::vector<bound_dispatch::Recorder::Report> reports;
    {
        // The binding's scope covers both dispatch roads, so typed dispatches made while it lives
        // record their heads into recorder. It ends before the reports are taken.
        bound_dispatch::ScopedBinding binding(recorder);
        // dispatch_outside_action returns false when the application does not handle the action
        // itself. The executor then dispatches it, and its receipt gives one before/after report.
        if (!context.app.dispatch_outside_action(**typed, encoded, context.doc, outcome)) {
            // None of the application's own: the framework's road, the executor alone.
            auto receipt =
                welm_actions::executor::dispatch_encoded(*registry, context.doc, encoded);
            if (receipt) {
                reports.push_back({receipt->before, receipt->after});
            } else {
                outcome.error = std::move(receipt).error();
            }
        }
    }
    // An error from either road fails the call, and no reports are sent.
    if (outcome.error) {
        welm_actions::log::action_dispatch_failed(*outcome.error, kind);
        call.fail(error_name(*outcome.error), error_text(*outcome.error));
        return;
    }
    // The executor's report comes first, then the recorder's reports in their own order.
    for (auto& report : recorder->take_reports()) reports.push_back(std::move(report));
    call.reply(text_reply(dispatch_json(kind, outcome, reports)));
}

// Swaps the whole queue out under the lock, so requests run without holding it and handle can keep
// queuing meanwhile. Returns whether any request that ran may have acted. note_changes runs after
// every serve, even one with no requests.
bool AutomationService::Impl::serve(launch::ServiceContext& context) {
    std::deque<Request> todo;
    {
        std::lock_guard<std::mutex> lock(mutex);
        todo.swap(requests);
    }
    bool acted = false;
    for (Request& request : todo) {
        request.run(context, request.call);
        acted = acted || request.acts;
    }
    note_changes(context);
    return acted;
}

// Example with the 300 ms interval: a change 100 ms after the last signal holds it and schedules a
// wake in 201 ms. When that wake's serve calls here again, the interval has passed, and one signal
// covers all the changes since.
void AutomationService::Impl::note_changes(launch::ServiceContext& context) {
    const automerge_doc::Revision revision = context.doc.revision();
    // Nothing to do when the revision is the one already seen and no signal is held.
    if (seen_revision && *seen_revision == revision && !signal_held) return;
    const auto now = std::chrono::steady_clock::now();
    // The first look is never held, since there is no earlier signal to space from.
    if (seen_revision && now - last_signal < kSignalInterval) {
        signal_held = true;
        wake_in(std::chrono::duration_cast<std::chrono::milliseconds>(kSignalInterval -
                                                                      (now - last_signal)) +
                std::chrono::milliseconds(1));
        return;
    }
    const bool first = !seen_revision;
    seen_revision = revision;
    signal_held = false;
    const std::optional<std::string> touched = context.app.take_document_changes(context.doc);
    // The first look only records the revision and drains pending changes without signalling. No
    // signal goes out either when the application reports nothing touched; last_signal moves only
    // when a signal is sent.
    if (first || !touched) return;
    last_signal = now;
    std::string json = change_json(context.doc.heads(), *touched);
    // The signal is emitted on the bus thread, which owns the connection; json is moved into the
    // task.
    thread->post([this, json = std::move(json)] { emit_changed(json); });
}

namespace {

// Clears the flag before waking, so a later hold can schedule a new timer. Returning
// G_SOURCE_REMOVE makes the timer fire once.
gboolean on_signal_timer(gpointer data) {
    auto* impl = impl_of(data);
    impl->wake_scheduled = false;
    if (impl->wake) impl->wake();
    return G_SOURCE_REMOVE;
}

}  // namespace

void AutomationService::Impl::wake_in(std::chrono::milliseconds delay) {
    // Only one delayed wake at a time: if one is pending, this delay is dropped and the earlier
    // one stands.
    if (wake_scheduled.exchange(true)) return;
    thread->post([this, delay] {
        // Replacing signal_timer releases the previous source. The new one is attached to the
        // service thread's context, so its callback runs there.
        signal_timer.reset(g_timeout_source_new(static_cast<guint>(delay.count())));
        g_source_set_callback(signal_timer.get(), on_signal_timer, this, nullptr);
        g_source_attach(signal_timer.get(), thread->context());
    });
}

void AutomationService::Impl::emit_changed(const std::string& json) {
    // Nothing is emitted before registration, or after the name is lost or the service torn down.
    if (!bus || !object.registered()) return;
    g_dbus_connection_emit_signal(bus.get(), nullptr, object_path.c_str(),
                                  std::string(kInterface).c_str(), "Changed",
                                  g_variant_new("(s)", json.c_str()), nullptr);
}

// Asks the bus daemon which process owns the application id. Only if that process is pid does it
// send Activate on the Application interface with empty platform data, waiting up to
// kPresentTimeoutMs for each call. Each failure becomes a sentence.
welm::Expected<void, std::string> present_running(const std::string& application_id, pid_t pid) {
    const std::optional<std::string> address = dbus::session_bus_address();
    if (!address) return welm::unexpected(std::string("there is no session bus"));
    auto connected = dbus::connect_bus(*address);
    if (!connected) return welm::unexpected("the session bus cannot be reached: " + connected.error());
    GDBusConnection* bus = connected->get();
    const auto call = [&](const char* destination, const char* path, const char* interface,
                          const char* method, GVariant* parameters, const GVariantType* reply,
                          std::string& why) {
        GError* raw = nullptr;
        glib_handles::VariantPtr answer(g_dbus_connection_call_sync(
            bus, destination, path, interface, method, parameters, reply, G_DBUS_CALL_FLAGS_NONE,
            kPresentTimeoutMs, nullptr, &raw));
        glib_handles::ErrorPtr error(raw);
        // why keeps the message of the failed call, or "no answer" when there is no GError.
        if (!answer) why = error ? error->message : "no answer";
        return answer;
    };
    std::string why;
    const glib_handles::VariantPtr owner = call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", application_id.c_str()),
        G_VARIANT_TYPE("(u)"), why);
    if (!owner) return welm::unexpected("it does not serve " + application_id + " on the session bus");
    std::uint32_t owner_pid = 0;
    g_variant_get(owner.get(), "(u)", &owner_pid);
    // The name may belong to a program on another data directory: only the lock's holder is asked.
    if (owner_pid != static_cast<std::uint32_t>(pid)) {
        return welm::unexpected(application_id + " on the session bus is another process (" +
                                std::to_string(owner_pid) + ")");
    }
    // A null reply type accepts any reply, including the empty one Activate returns.
    const glib_handles::VariantPtr shown =
        call(application_id.c_str(), object_path_for(application_id).c_str(),
             "org.freedesktop.Application", "Activate", g_variant_new_parsed("(@a{sv} {},)"),
             nullptr, why);
    if (!shown) return welm::unexpected("it did not show its window: " + why);
    return {};
}

AutomationService::AutomationService(const launch::ServiceSetup& setup)
    : impl_(std::make_unique<Impl>(setup)) {}

AutomationService::~AutomationService() = default;

bool AutomationService::serve(launch::ServiceContext& context) {
    // With no service thread the service is off: nothing is served and false is returned.
    if (!impl_->thread) return false;
    return impl_->serve(context);
}

// Checks for document changes after each frame, not only after served requests.
void AutomationService::after_frame(launch::ServiceContext& context) {
    if (impl_->thread) impl_->note_changes(context);
}

}  // namespace welm_ui::automation
