/*
 * Runs the portal's ScreenCast exchange synchronously on the caller's thread. request_screen_cast
 * makes the runtime's private context the thread default, takes the process-wide session bus
 * connection and drives one Exchange through CreateSession, SelectSources and Start. Each step
 * goes through Exchange::request, which subscribes to the predicted request path, makes the call
 * and then iterates the private context until both the call's reply and its Response signal have
 * come in, or the one shared deadline passes. Callbacks only set fields that those loops poll
 * (PendingCall, PendingResponse, expired_). A failure after CreateSession closes the session
 * before the error is returned.
 */
#include "desktop_portal/screen_cast.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "glib_handles/glib_handles.h"

namespace desktop_portal {

using namespace glib_handles;

struct Runtime::Impl {
    // Owned by the Runtime and created once with it, so every exchange run on this Runtime
    // iterates the same context.
    MainContextPtr context{g_main_context_new()};
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

namespace {

// Owned strings, because GDBus takes NUL-terminated names and a std::string_view does not promise
// a terminator.
const std::string kDestination(kPortalDestination);
const std::string kPath(kPortalPath);
const std::string kScreenCast(kScreenCastInterface);
const std::string kRequest(kRequestInterface);
const std::string kSession(kSessionInterface);

welm::Unexpected<Error> fail(Error::Kind kind, std::string message) {
    return welm::unexpected(Error{kind, std::move(message)});
}

// The connection's unique name as a path element: ":1.42" becomes "1_42".
std::string sender_element(GDBusConnection* connection) {
    const char* unique = g_dbus_connection_get_unique_name(connection);
    // Only a leading ':' is dropped; a name without one is kept whole, and a null name gives an
    // empty element.
    std::string element = unique != nullptr && unique[0] == ':' ? unique + 1 : (unique != nullptr ? unique : "");
    std::replace(element.begin(), element.end(), '.', '_');
    return element;
}

// Lives on request's stack; request does not return before `done` is set, so the pointer given to
// GDBus stays valid until the callback has run.
struct PendingCall {
    bool done = false;
    VariantPtr reply;
    ErrorPtr error;
};

void on_call_done(GObject* source, GAsyncResult* result, gpointer user_data) {
    auto* call = static_cast<PendingCall*>(user_data);
    GError* error = nullptr;
    // On failure the finish call returns null and sets `error`, so exactly one of `reply` and
    // `error` ends up set.
    call->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    call->error.reset(error);
    call->done = true;
}

struct PendingResponse {
    bool done = false;
    bool malformed = false;
    // Placeholder only: `code` is read after `done` is set without `malformed`, and by then
    // g_variant_get has overwritten it.
    guint32 code = 2;
    VariantPtr results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer user_data) {
    auto* response = static_cast<PendingResponse*>(user_data);
    // Only the first Response counts, so a repeated signal cannot replace results already taken.
    if (response->done) {
        return;
    }
    response->done = true;
    // Checked before g_variant_get, which must not be given a value of another type than its
    // format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        response->malformed = true;
        return;
    }
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response->code, &results);
    response->results.reset(results);
}

gboolean on_deadline(gpointer user_data) {
    *static_cast<bool*>(user_data) = true;
    // Runs once; the loops in request see the flag the next time their condition is tested.
    return G_SOURCE_REMOVE;
}

// A string-keyed dictionary of variants, built entry by entry; `end` gives a floating value.
class VarDict {
public:
    VarDict() { g_variant_builder_init(&builder_, G_VARIANT_TYPE_VARDICT); }
    ~VarDict() {
        // g_variant_builder_end already frees the builder's contents, so clearing is only done
        // when `end` was never called.
        if (!ended_) {
            g_variant_builder_clear(&builder_);
        }
    }
    VarDict(const VarDict&) = delete;
    VarDict& operator=(const VarDict&) = delete;

    VarDict& add(const char* key, GVariant* value) {
        // The "{sv}" entry takes the floating `value` in, so callers pass fresh values and keep no
        // reference.
        g_variant_builder_add(&builder_, "{sv}", key, value);
        return *this;
    }
    GVariant* end() {
        ended_ = true;
        return g_variant_builder_end(&builder_);
    }

private:
    GVariantBuilder builder_;
    bool ended_ = false;
};

// One run of the exchange on a private context with one deadline for all of it.
class Exchange {
public:
    Exchange(GMainContext* context, GDBusConnection* connection, std::chrono::milliseconds time_limit)
        : context_(context), connection_(connection), sender_(sender_element(connection)) {
        // A negative limit counts as zero. For 5000 ms, the deadline is now plus 5,000,000
        // microseconds.
        const auto limit_ms = std::max<std::chrono::milliseconds::rep>(time_limit.count(), 0);
        deadline_us_ = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
        // The timer takes an unsigned count of milliseconds, so the limit is capped at G_MAXUINT
        // for that source only.
        GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<std::int64_t>(limit_ms, G_MAXUINT)));
        g_source_set_callback(timer, on_deadline, &expired_, nullptr);
        g_source_attach(timer, context_);
        deadline_.reset(timer);
        // A zero limit expires at once, so the first request fails without waiting for the timer
        // to be dispatched; setting it after attaching is harmless because the timer can only fire
        // while this thread iterates the context.
        expired_ = limit_ms == 0;
    }

    Result<std::uint32_t> run(const ScreenCastOptions& options) {
        const std::string create_token = fresh_token();
        const std::string session_token = fresh_token();
        VarDict create;
        // `session_handle_token` makes the portal name the session after it, as the request is
        // named after `handle_token`.
        create.add("handle_token", g_variant_new_string(create_token.c_str()))
            .add("session_handle_token", g_variant_new_string(session_token.c_str()));
        auto created = request("CreateSession", g_variant_new("(@a{sv})", create.end()), create_token);
        if (!created) {
            return welm::unexpected(std::move(created).error());
        }
        // Looked up with no expected type, then accepted only as a string or an object path;
        // g_variant_get_string reads both.
        VariantPtr handle(g_variant_lookup_value(created.value().get(), "session_handle", nullptr));
        if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                         g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
            return fail(Error::Kind::BadAnswer, "CreateSession gave no session handle");
        }
        const std::string session = g_variant_get_string(handle.get(), nullptr);
        // A string-typed handle is not checked by GVariant, and later calls pass it as an "o"
        // argument, which must be a valid object path.
        if (!g_variant_is_object_path(session.c_str())) {
            return fail(Error::Kind::BadAnswer, "CreateSession gave an invalid session handle: " + session);
        }

        // Only a failure after the session exists closes it; a successful session stays open for
        // its stream.
        auto node = with_session(session, options);
        if (!node) {
            close_session(session);
        }
        return node;
    }

private:
    Result<std::uint32_t> with_session(const std::string& session, const ScreenCastOptions& options) {
        const std::string select_token = fresh_token();
        VarDict select;
        // The enum values are sent as the numbers the portal expects; `source_types` is passed
        // through as given.
        select.add("handle_token", g_variant_new_string(select_token.c_str()))
            .add("types", g_variant_new_uint32(options.source_types))
            .add("multiple", g_variant_new_boolean(options.multiple ? TRUE : FALSE))
            .add("cursor_mode", g_variant_new_uint32(static_cast<std::uint32_t>(options.cursor_mode)))
            .add("persist_mode", g_variant_new_uint32(static_cast<std::uint32_t>(options.persist_mode)));
        auto selected =
            request("SelectSources", g_variant_new("(o@a{sv})", session.c_str(), select.end()), select_token);
        if (!selected) {
            return welm::unexpected(std::move(selected).error());
        }

        const std::string start_token = fresh_token();
        VarDict start;
        start.add("handle_token", g_variant_new_string(start_token.c_str()));
        // The empty string is the parent window, so the dialog is tied to no window.
        auto started = request("Start", g_variant_new("(os@a{sv})", session.c_str(), "", start.end()), start_token);
        if (!started) {
            return welm::unexpected(std::move(started).error());
        }
        // Looked up with the expected type, so a `streams` entry of another type counts as no
        // stream at all.
        VariantPtr streams(g_variant_lookup_value(started.value().get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
        if (!streams || g_variant_n_children(streams.get()) == 0) {
            return fail(Error::Kind::NoStream, "Start named no stream");
        }
        // Only the first stream's node is returned: for streams 42 and 57, the result is 42.
        VariantPtr first(g_variant_get_child_value(streams.get(), 0));
        VariantPtr node(g_variant_get_child_value(first.get(), 0));
        return static_cast<std::uint32_t>(g_variant_get_uint32(node.get()));
    }

    // Calls `method` on the ScreenCast interface and waits for the Response of its request.
    // `arguments` is floating and consumed.
    Result<VariantPtr> request(const char* method, GVariant* arguments, const std::string& token) {
        // Taken first so that the arguments are freed on every early return, including the timeout
        // below.
        VariantPtr args = adopt_variant(arguments);
        if (expired_) {
            return fail(Error::Kind::TimedOut, std::string("time limit reached before ") + method);
        }
        // For sender ":1.42" and token "welm123":
        // "/org/freedesktop/portal/desktop/request/1_42/welm123".
        const std::string predicted = kPath + "/request/" + sender_ + "/" + token;
        PendingResponse response;
        // Subscribed before the call goes out, so an answer sent at once cannot slip past.
        SignalSubscription subscription = subscribe(predicted, response);

        PendingCall call;
        // The "(o)" reply type makes GDBus fail the call when the reply has another signature, and
        // `remaining_ms()` keeps each call within the shared deadline.
        g_dbus_connection_call(connection_, kDestination.c_str(), kPath.c_str(), kScreenCast.c_str(), method,
                               args.get(), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, remaining_ms(), nullptr,
                               on_call_done, &call);
        // GDBus ends the call by the deadline at the latest, with a timeout error.
        while (!call.done) {
            // Blocks until some source is ready; the deadline timer lives on this context, so it
            // too wakes the loop.
            g_main_context_iteration(context_, TRUE);
        }
        if (call.error) {
            // A call that ended with any error after the deadline has passed is still reported as
            // TimedOut.
            if (expired_ || g_error_matches(call.error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
                return fail(Error::Kind::TimedOut, std::string(method) + ": " + call.error->message);
            }
            return fail(Error::Kind::Bus, std::string(method) + ": " + call.error->message);
        }
        // The reply names the request object. Portals put it at the predicted path; an answer
        // elsewhere could arrive before any later subscription, so only that path is heard.
        while (!response.done && !expired_) {
            g_main_context_iteration(context_, TRUE);
        }
        if (!response.done) {
            return fail(Error::Kind::TimedOut, std::string(method) + ": no response within the time limit");
        }
        if (response.malformed) {
            return fail(Error::Kind::BadAnswer, std::string(method) + ": malformed response");
        }
        // Code 1 is the dialog being dismissed; any other code but 0 is reported as Refused with
        // its number.
        if (response.code == 1) {
            return fail(Error::Kind::Cancelled, std::string(method) + ": cancelled");
        }
        if (response.code != 0) {
            return fail(Error::Kind::Refused, std::string(method) + ": response code " + std::to_string(response.code));
        }
        if (!response.results) {
            response.results = adopt_variant(g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        }
        return std::move(response.results);
    }

    SignalSubscription subscribe(const std::string& path, PendingResponse& response) {
        const guint id = g_dbus_connection_signal_subscribe(connection_, kDestination.c_str(), kRequest.c_str(),
                                                            "Response", path.c_str(), nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
        // The subscription filters on the portal's name, the Request interface, the Response
        // member and the predicted path.
        return SignalSubscription(connection_, id);
    }

    // Sent without waiting for an answer; a session the portal closed already refuses it.
    void close_session(const std::string& session) {
        // No reply handler and no auto-start: the portal is not started just to close a session,
        // and the reply, refusal included, is ignored.
        g_dbus_connection_call(connection_, kDestination.c_str(), session.c_str(), kSession.c_str(), "Close", nullptr,
                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }

    int remaining_ms() const {
        const gint64 left = (deadline_us_ - g_get_monotonic_time()) / 1000;
        // Kept at 1 or more, since 0 and negative values are not real limits for GDBus calls (-1
        // means its default), and below G_MAXINT, which GDBus takes as no timeout. With 999
        // microseconds left, the division gives 0 and the call still gets 1 ms.
        return static_cast<int>(std::clamp<gint64>(left, 1, G_MAXINT - 1));
    }

    // "welm" and a random number; letters and digits only, so it is a valid path element. Never
    // the same twice in one exchange.
    std::string fresh_token() {
        std::string token;
        do {
            token = "welm" + std::to_string(g_random_int());
        } while (std::find(used_tokens_.begin(), used_tokens_.end(), token) != used_tokens_.end());
        used_tokens_.push_back(token);
        return token;
    }

    GMainContext* context_;
    GDBusConnection* connection_;
    std::string sender_;
    gint64 deadline_us_ = 0;
    bool expired_ = false;
    AttachedSourcePtr deadline_;
    std::vector<std::string> used_tokens_;
};

// The client's own connection to the session bus, opened on first use and kept for the life of
// the process: the portal ends a session, and the stream with it, when the connection that
// created it goes away. A connection that closed meanwhile is replaced.
Result<GDBusConnection*> session_bus() {
    // A function-local static: created on first success and kept until the process ends.
    static ObjectPtr<GDBusConnection> kept;
    if (kept && !g_dbus_connection_is_closed(kept.get())) {
        return kept.get();
    }
    // A closed connection is dropped before a new one is opened in its place.
    kept.reset();
    GError* raw_error = nullptr;
    CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!address) {
        return fail(Error::Kind::NoBus, error ? error->message : "no session bus");
    }
    // A connection of its own rather than the shared bus singleton; the message-bus flag makes
    // GDBus register with the bus, which gives the unique name that sender_element needs.
    kept.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    error.reset(raw_error);
    if (!kept) {
        return fail(Error::Kind::NoBus, error ? error->message : "no session bus");
    }
    return kept.get();
}

}  // namespace

Result<std::uint32_t> request_screen_cast(Runtime& runtime, const ScreenCastOptions& options,
                                          std::chrono::milliseconds time_limit) {
    GMainContext* context = runtime.impl_->context.get();
    // Made the thread default before the connection is opened and any call or subscription is
    // made, so GDBus dispatches their callbacks on this context, which only this thread iterates.
    ThreadDefaultContext scope(context);
    auto connection = session_bus();
    if (!connection) {
        return welm::unexpected(std::move(connection).error());
    }
    // Placeholder, always replaced by the exchange's result below.
    Result<std::uint32_t> result = fail(Error::Kind::TimedOut, "not run");
    {
        // Scoped so the Exchange, with its timer and its last subscription, is gone before the
        // context is drained.
        Exchange exchange(context, connection.value(), time_limit);
        result = exchange.run(options);
    }
    // Let GIO finish what it queued on this context (answers to calls that ended, released
    // subscriptions) before the context is left.
    while (g_main_context_iteration(context, FALSE)) {
    }
    return result;
}

}  // namespace desktop_portal
