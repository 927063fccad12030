// Owners for GLib and GIO handles, so that every reference, string, error, source, subscription
// and registration is released on every path.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace glib_handles {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// One strong reference to a GObject (a connection, a cancellable, a subprocess, ...).
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
// One reference to a variant; adopt floating values with `adopt_variant`.
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Takes ownership of `value`, sinking it first when it is still floating.
inline VariantPtr adopt_variant(GVariant* value) {
    return VariantPtr(value != nullptr ? g_variant_ref_sink(value) : nullptr);
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using CharPtr = std::unique_ptr<gchar, GFree>;

struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using MainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GMainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

struct GDBusNodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

// An attached source: destroyed (detached) and released together.
struct GSourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using AttachedSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

// Makes `context` the calling thread's default main context for the owner's lifetime, so that
// GIO delivers the answers of calls started meanwhile there.
class ThreadDefaultContext {
  public:
    explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

  private:
    GMainContext* context_;
};

// A signal subscription on a connection, removed with its owner.
class SignalSubscription {
  public:
    SignalSubscription() = default;
    SignalSubscription(GDBusConnection* connection, guint id)
        : connection_(connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection))
                                            : nullptr),
          id_(id) {}
    SignalSubscription(SignalSubscription&& other) noexcept
        : connection_(std::move(other.connection_)), id_(std::exchange(other.id_, 0)) {}
    SignalSubscription& operator=(SignalSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            connection_ = std::move(other.connection_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~SignalSubscription() { reset(); }

    void reset() {
        if (connection_ && id_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), id_);
        id_ = 0;
        connection_.reset();
    }

  private:
    ObjectPtr<GDBusConnection> connection_;
    guint id_ = 0;
};

// An object (or subtree) registered on a connection, unregistered with its owner.
class Registration {
  public:
    enum class Kind { Object, Subtree };

    Registration() = default;
    Registration(GDBusConnection* connection, guint id, Kind kind)
        : connection_(connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection))
                                            : nullptr),
          id_(id),
          kind_(kind) {}
    Registration(Registration&& other) noexcept
        : connection_(std::move(other.connection_)),
          id_(std::exchange(other.id_, 0)),
          kind_(other.kind_) {}
    Registration& operator=(Registration&& other) noexcept {
        if (this != &other) {
            reset();
            connection_ = std::move(other.connection_);
            id_ = std::exchange(other.id_, 0);
            kind_ = other.kind_;
        }
        return *this;
    }
    ~Registration() { reset(); }

    bool registered() const { return id_ != 0; }
    void reset() {
        if (connection_ && id_ != 0) {
            if (kind_ == Kind::Object) {
                g_dbus_connection_unregister_object(connection_.get(), id_);
            } else {
                g_dbus_connection_unregister_subtree(connection_.get(), id_);
            }
        }
        id_ = 0;
        connection_.reset();
    }

  private:
    ObjectPtr<GDBusConnection> connection_;
    guint id_ = 0;
    Kind kind_ = Kind::Object;
};

}  // namespace glib_handles
