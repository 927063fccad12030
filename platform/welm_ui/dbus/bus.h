// Small pieces the layer's bus services share: the session bus address, private connections, a
// thread that runs a GLib main context of its own, calls waiting for an answer from the UI
// thread, and texts made fit for D-Bus.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "glib_handles/glib_handles.h"
#include "result/result.h"

namespace welm_ui::dbus {

// DBUS_SESSION_BUS_ADDRESS when it is set and not empty. Without it the services stay off: the
// layer never starts a session bus of its own.
std::optional<std::string> session_bus_address();

// A private connection to the message bus at `address`, registered with it (Hello); the error's
// text otherwise. Blocks while it connects: call it off the UI thread.
welm::Expected<glib_handles::ObjectPtr<GDBusConnection>, std::string> connect_bus(
    const std::string& address);

// `text` as a D-Bus string can carry it: valid UTF-8 without NUL characters (each invalid byte
// and each NUL becomes U+FFFD).
std::string dbus_text(std::string_view text);

// A thread that runs a main context of its own until it is destroyed. Bus connections made and
// objects registered in tasks posted here deliver their calls and signals on this thread.
class ServiceThread {
  public:
    ServiceThread();
    ~ServiceThread();
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    GMainContext* context() const { return context_; }
    bool is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs `task` on the thread, after what was posted before.
    void post(std::function<void()> task);
    // Runs `task` on the thread and waits until it has run (runs it at once when called on the
    // thread itself).
    void run_and_wait(std::function<void()> task);

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

// A method call waiting for its answer. The answer may be given from any thread; a call that is
// dropped unanswered is answered with "org.freedesktop.DBus.Error.Failed" and `dropped_text`,
// so that no caller waits for a reply that never comes.
class PendingCall {
  public:
    PendingCall() = default;
    // Takes over the invocation's reference.
    explicit PendingCall(GDBusMethodInvocation* invocation) : invocation_(invocation) {}
    PendingCall(PendingCall&& other) noexcept
        : invocation_(std::exchange(other.invocation_, nullptr)) {}
    PendingCall& operator=(PendingCall&& other) noexcept;
    ~PendingCall();

    GDBusMethodInvocation* get() const { return invocation_; }
    explicit operator bool() const { return invocation_ != nullptr; }

    // Answers with `value` (a tuple; floating values are consumed), or with no value.
    void reply(GVariant* value = nullptr);
    void fail(const char* error_name, std::string_view message);

    static constexpr std::string_view dropped_text = "the window has closed";

  private:
    GDBusMethodInvocation* invocation_ = nullptr;
};

}  // namespace welm_ui::dbus
