// Owning handles for the GStreamer objects the media code holds: each releases its reference,
// mapping or weak reference when it goes out of scope.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <span>

namespace gst_media {

struct ObjectUnref {
    void operator()(void* object) const noexcept { gst_object_unref(object); }
};
struct SampleUnref {
    void operator()(GstSample* sample) const noexcept { gst_sample_unref(sample); }
};
struct BufferUnref {
    void operator()(GstBuffer* buffer) const noexcept { gst_buffer_unref(buffer); }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const noexcept { gst_caps_unref(caps); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const noexcept { gst_message_unref(message); }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

// One strong reference to a GstObject (element, pipeline, bus, pad, app sink, app source).
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using AppSinkPtr = ObjectPtr<GstAppSink>;
using AppSrcPtr = ObjectPtr<GstAppSrc>;
using BusPtr = ObjectPtr<GstBus>;
using PadPtr = ObjectPtr<GstPad>;

using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes a further strong reference to `object` (none for null).
template <class T>
ObjectPtr<T> add_ref(T* object) {
    if (object != nullptr) gst_object_ref(object);
    return ObjectPtr<T>(object);
}

// A buffer mapped for reading for as long as the mapping lives; `ok()` is false when the buffer
// could not be mapped (or was null), and `bytes()` is then empty.
class BufferReadMap {
public:
    explicit BufferReadMap(GstBuffer* buffer);
    ~BufferReadMap();
    BufferReadMap(const BufferReadMap&) = delete;
    BufferReadMap& operator=(const BufferReadMap&) = delete;

    bool ok() const { return mapped_; }
    std::span<const std::uint8_t> bytes() const;

private:
    GstBuffer* buffer_;
    GstMapInfo info_{};
    bool mapped_ = false;
};

// A weak reference to a GObject: it never keeps the object alive, and `get()` gives a strong
// reference while the object still exists. The GWeakRef lives on the heap because GLib records
// its address; the handle itself can be moved, also to another thread.
class WeakRef {
public:
    WeakRef() = default;
    explicit WeakRef(GObject* object);
    ~WeakRef();
    WeakRef(WeakRef&& other) noexcept = default;
    WeakRef& operator=(WeakRef&& other) noexcept;
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    // A strong reference to the element, or none once it has gone away.
    ElementPtr get_element() const;

private:
    void clear() noexcept;
    std::unique_ptr<GWeakRef> ref_;
};

// Owns a pipeline (any element) and stops it: dropping or replacing the handle sets the element
// to NULL before releasing the reference.
class Pipeline {
public:
    Pipeline() = default;
    explicit Pipeline(ElementPtr element) : element_(std::move(element)) {}
    ~Pipeline() { stop(); }
    Pipeline(Pipeline&& other) noexcept = default;
    Pipeline& operator=(Pipeline&& other) noexcept;
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* get() const { return element_.get(); }
    explicit operator bool() const { return element_ != nullptr; }

    // Sets the element to NULL and releases it; nothing when empty.
    void stop() noexcept;
    // Gives up ownership without touching the element's state.
    ElementPtr release() noexcept { return std::move(element_); }

private:
    ElementPtr element_;
};

}  // namespace gst_media
