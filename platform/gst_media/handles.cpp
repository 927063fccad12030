/*
 * Releases what the handles own. A read mapping is undone only if it was made. A weak reference's
 * heap GWeakRef is cleared before it is freed, and a lookup gives back elements only. A pipeline
 * is driven to NULL before its reference is dropped, also when another handle is moved over it.
 */
#include "gst_media/handles.h"

namespace gst_media {

BufferReadMap::BufferReadMap(GstBuffer* buffer) : buffer_(buffer) {
    // mapped_ stays false for a null buffer or a failed map, so the destructor never unmaps what
    // was not mapped.
    if (buffer_ != nullptr) mapped_ = gst_buffer_map(buffer_, &info_, GST_MAP_READ) != FALSE;
}

BufferReadMap::~BufferReadMap() {
    if (mapped_) gst_buffer_unmap(buffer_, &info_);
}

std::span<const std::uint8_t> BufferReadMap::bytes() const {
    if (!mapped_ || info_.size == 0) return {};
    return {static_cast<const std::uint8_t*>(info_.data), info_.size};
}

WeakRef::WeakRef(GObject* object) : ref_(std::make_unique<GWeakRef>()) {
    g_weak_ref_init(ref_.get(), object);
}

WeakRef::~WeakRef() { clear(); }

// The old GWeakRef is cleared through GLib before it is freed; the moved-from handle is left
// empty, so its own destructor does nothing.
WeakRef& WeakRef::operator=(WeakRef&& other) noexcept {
    if (this != &other) {
        clear();
        ref_ = std::move(other.ref_);
    }
    return *this;
}

void WeakRef::clear() noexcept {
    if (ref_) {
        g_weak_ref_clear(ref_.get());
        ref_.reset();
    }
}

ElementPtr WeakRef::get_element() const {
    if (!ref_) return nullptr;
    gpointer object = g_weak_ref_get(ref_.get());
    if (object == nullptr) return nullptr;
    // A live object that is not an element gives back its strong reference and counts as none.
    if (!GST_IS_ELEMENT(object)) {
        g_object_unref(object);
        return nullptr;
    }
    return ElementPtr(GST_ELEMENT(object));
}

Pipeline& Pipeline::operator=(Pipeline&& other) noexcept {
    if (this != &other) {
        // The old pipeline is stopped before the other one is taken over.
        stop();
        element_ = std::move(other.element_);
    }
    return *this;
}

void Pipeline::stop() noexcept {
    if (element_) {
        gst_element_set_state(element_.get(), GST_STATE_NULL);
        element_.reset();
    }
}

}  // namespace gst_media
