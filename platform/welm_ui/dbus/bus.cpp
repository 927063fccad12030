/*
 * Implements the bus helpers: the session bus address, a private message-bus connection, D-Bus
 * text repair, a worker thread with its own GLib main context, and answering pending calls. post
 * wraps each task in a one-shot idle source on that context, so tasks run on the worker in posting
 * order, and run_and_wait blocks on a condition variable until its posted task has run.
 * PendingCall hands its invocation to GLib once, through reply or fail, clearing its pointer so
 * that the destructor and move-assignment answer only calls still unanswered.
 */
#include "welm_ui/dbus/bus.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace welm_ui::dbus {

std::optional<std::string> session_bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset variable and an empty one both mean no bus.
    if (address == nullptr || *address == '\0') return std::nullopt;
    return std::string(address);
}

welm::Expected<glib_handles::ObjectPtr<GDBusConnection>, std::string> connect_bus(
    const std::string& address) {
    GError* raw_error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
    // Owning the error at once frees it on both paths; it is read only when the connection failed.
    glib_handles::ErrorPtr error(raw_error);
    if (connection == nullptr) {
        return welm::unexpected(std::string(error ? error->message : "cannot connect"));
    }
    // A closed bus then never ends the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return glib_handles::ObjectPtr<GDBusConnection>(connection);
}

std::string dbus_text(std::string_view text) {
    // g_utf8_validate_len rejects any NUL byte, so text with a NUL also takes the repair path.
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
    glib_handles::CharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string out(valid.get());
    return out;
}

namespace {

struct PostedTask {
    std::function<void()> task;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<PostedTask*>(data);
    if (posted->task) posted->task();
    // Each idle source fires once; GLib then destroys it, and free_posted deletes the task.
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<PostedTask*>(data);
}

}  // namespace

ServiceThread::ServiceThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
        // Thread-default, so GIO objects created in posted tasks deliver their callbacks to this
        // thread.
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        // Let what was posted before the stop run, so that nothing registered stays behind.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    });
}

ServiceThread::~ServiceThread() {
    // The quit is queued behind earlier tasks; the loop and context are released only after join.
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void ServiceThread::post(std::function<void()> task) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The new PostedTask belongs to the source; free_posted frees it even if the source never
    // fires.
    g_source_set_callback(source, run_posted, new PostedTask{std::move(task)}, free_posted);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void ServiceThread::run_and_wait(std::function<void()> task) {
    // Posting and waiting from the worker would deadlock, because the wait would block the loop
    // that must run the task.
    if (is_current()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    post([&] {
        task();
        // done is set under the mutex so the waiter cannot miss the notification.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done_cv.wait(lock, [&] { return done; });
}

PendingCall& PendingCall::operator=(PendingCall&& other) noexcept {
    if (this != &other) {
        // A call held here is answered as dropped before it is replaced.
        if (invocation_ != nullptr) fail("org.freedesktop.DBus.Error.Failed", dropped_text);
        invocation_ = std::exchange(other.invocation_, nullptr);
    }
    return *this;
}

PendingCall::~PendingCall() {
    if (invocation_ != nullptr) fail("org.freedesktop.DBus.Error.Failed", dropped_text);
}

void PendingCall::reply(GVariant* value) {
    if (invocation_ == nullptr) {
        // With nothing to answer, a floating value is still sunk and released, so reply always
        // consumes it.
        if (value != nullptr) g_variant_unref(g_variant_ref_sink(value));
        return;
    }
    // Clearing the pointer first makes any later reply, fail or destructor do nothing.
    g_dbus_method_invocation_return_value(std::exchange(invocation_, nullptr), value);
}

void PendingCall::fail(const char* error_name, std::string_view message) {
    if (invocation_ == nullptr) return;
    const std::string text = dbus_text(message);
    g_dbus_method_invocation_return_dbus_error(std::exchange(invocation_, nullptr), error_name,
                                               text.c_str());
}

}  // namespace welm_ui::dbus
