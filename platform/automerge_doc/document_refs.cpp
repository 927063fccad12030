// Borrowed reads: handles, refs and views into the document's own storage.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <variant>

#include "automerge_doc/document.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using detail::ListBody;
using detail::LongValues;
using detail::MapEntry;
using detail::Object;
using detail::Op;

namespace {

using detail::made_type;


// Turns an op into a borrowed ref. An op that made an object becomes an Object ref whose payload
// is the object's index, typed by what the op made. Any other op becomes a Scalar ref whose type
// comes from op.code. Its number sits in the payload, and string or byte values are views from
// value_bytes, so they last only as long as the document storage does.
ValueRef ref_of(const Document::Impl& impl, const Op& op) {
    ValueRef r;
    if (auto type = made_type(op.action)) {
        r.kind = ValueRef::Kind::Object;
        r.object = ObjHandle{static_cast<std::uint32_t>(op.payload), *type};
        return r;
    }
    r.kind = ValueRef::Kind::Scalar;
    switch (op.code) {
        case detail::kNull: r.type = ScalarType::Null; break;
        case detail::kFalse: r.type = ScalarType::Bool; break;
        case detail::kTrue:
            r.type = ScalarType::Bool;
            // Only true sets integer to 1; to_scalar reads a Bool back as integer != 0.
            r.integer = 1;
            break;
        case detail::kUint:
            r.type = ScalarType::Uint;
            r.integer = static_cast<std::int64_t>(op.payload);
            break;
        case detail::kInt:
            r.type = ScalarType::Int;
            r.integer = static_cast<std::int64_t>(op.payload);
            break;
        case detail::kF64:
            r.type = ScalarType::F64;
            // The payload holds the double's bit pattern, so memcpy copies the bits instead of
            // converting the number.
            std::memcpy(&r.real, &op.payload, sizeof r.real);
            break;
        case detail::kString:
            r.type = ScalarType::Str;
            r.bytes = impl.value_bytes(op);
            break;
        case detail::kBytes:
            r.type = ScalarType::Bytes;
            r.bytes = impl.value_bytes(op);
            break;
        case detail::kCounter: {
            r.type = ScalarType::Counter;
            const detail::Successors* succ = impl.successors_of(op);
            // A counter's value is its starting payload plus the increments summed on its
            // successors, if it has any. For example, payload 5 with increments 3 gives 8. The sum
            // is done unsigned and then cast, so it wraps rather than overflowing.
            r.integer = static_cast<std::int64_t>(
                op.payload + (succ ? static_cast<std::uint64_t>(succ->increments) : 0));
            break;
        }
        case detail::kTimestamp:
            r.type = ScalarType::Timestamp;
            r.integer = static_cast<std::int64_t>(op.payload);
            break;
        default:
            // An unrecognised code keeps the code and its raw bytes, so to_scalar can hand them
            // back unchanged.
            r.type = ScalarType::Unknown;
            r.unknown_code = op.code;
            r.bytes = impl.value_bytes(op);
            break;
    }
    return r;
}

// The object behind a handle, when the handle fits it.
const Object* object_at(const Document::Impl& impl, ObjHandle h) {
    // Both the index and the type must match. A handle whose index now holds a different type of
    // object gets null, and every reader below then returns its empty result.
    if (h.index >= impl.objects.size()) return nullptr;
    const Object& obj = impl.objects[h.index];
    return obj.type == h.type ? &obj : nullptr;
}

// How many elements ahead a walk over a long list fetches what the next ones hold.
constexpr std::uint32_t kAhead = 8;

// Copies the borrowed bytes into owned storage, so the returned Scalar no longer depends on the
// document.
Bytes bytes_of(std::string_view b) { return Bytes(b.begin(), b.end()); }

}  // namespace

Scalar ValueRef::to_scalar() const {
    // Object refs have no scalar form and come back as Null.
    if (kind != Kind::Scalar) return Null{};
    switch (type) {
        case ScalarType::Null: return Null{};
        case ScalarType::Bool: return integer != 0;
        case ScalarType::Int: return integer;
        // The Uint was stored by casting into the int64 field; casting back restores the original
        // bits, so values above INT64_MAX survive.
        case ScalarType::Uint: return Uint{static_cast<std::uint64_t>(integer)};
        case ScalarType::F64: return real;
        case ScalarType::Str: return std::string(bytes);
        case ScalarType::Bytes: return ByteString{bytes_of(bytes)};
        case ScalarType::Counter: return Counter{integer};
        case ScalarType::Timestamp: return Timestamp{integer};
        case ScalarType::Unknown: return UnknownScalar{unknown_code, bytes_of(bytes)};
    }
    // Reached only for a type value outside the enumerators.
    return Null{};
}

std::optional<ObjHandle> Document::handle(const ObjId& obj) const {
    auto index = impl_->find_object(obj);
    if (!index) return std::nullopt;
    // The handle records the object's type so that object_at can later reject it if that index
    // holds a different type.
    return ObjHandle{*index, impl_->objects[*index].type};
}

std::optional<ObjId> Document::id_of(ObjHandle obj) const {
    if (!object_at(*impl_, obj)) return std::nullopt;
    // Index 0 is the root, which gets the fixed root id instead of a translated one.
    if (obj.index == 0) return ObjId::root();
    return ObjId{impl_->to_public(impl_->objects[obj.index].id()), obj.index};
}

ValueRef Document::get_ref(ObjHandle map, std::string_view key) const {
    const Object* obj = object_at(*impl_, map);
    if (!obj || !obj->is_map()) return {};
    const MapEntry* entry = impl_->find_entry(*obj, key);
    // A negative winner means the key has no visible value.
    if (!entry || entry->winner < 0) return {};
    return ref_of(*impl_, entry->ops[static_cast<std::size_t>(entry->winner)]);
}

ValueRef Document::get_ref(ObjHandle list, std::size_t index) const {
    const Object* obj = object_at(*impl_, list);
    // The index counts visible elements only; visible_at maps that position to the node that holds
    // it.
    if (!obj || obj->is_map() || index >= obj->visible) return {};
    const ListBody* l = obj->list;
    const std::uint32_t node = l->order.visible_at(static_cast<std::uint32_t>(index));
    return ref_of(*impl_, *l->winner(node));
}

void Document::list_refs(ObjHandle list, std::vector<ValueRef>& out) const {
    out.clear();
    const Object* obj = object_at(*impl_, list);
    // out was cleared first, so every early return leaves it empty.
    if (!obj || obj->is_map() || obj->visible == 0) return;
    const ListBody& l = *obj->list;
    out.reserve(obj->visible);
    l.order.for_each_visible([&](std::uint32_t n) {
        out.push_back(ref_of(*impl_, *l.winner(n)));
    });
}

namespace {

// The object an element's first op made, while that op holds the element.
const Object* element_object(const Document::Impl& impl, const ListBody& l, std::uint32_t n) {
    // Yields an object only while the insert op is visible, has no later updates and made an
    // object. Otherwise the element's winner may hold something else, and prefetching it would be
    // wasted work.
    const Op insert = l.elements.at(n);
    if (!insert.visible() || (insert.flags & Op::kHasUpdates) || !made_type(insert.action))
        return nullptr;
    return &impl.objects[static_cast<std::size_t>(insert.payload)];
}

// The headers of the objects a map's values name (`bodies`: what those headers point at, a
// text's content or a list's body, once the headers have come).
void prefetch_children(const Document::Impl& impl, const Object& obj, bool bodies) {
    if (!obj.is_map()) return;
    for (const MapEntry& entry : obj.entries) {
        if (entry.winner < 0) continue;
        const Op& op = entry.ops[static_cast<std::size_t>(entry.winner)];
        if (!made_type(op.action)) continue;
        const Object& child = impl.objects[static_cast<std::size_t>(op.payload)];
        // The first pass brings in the child headers. The second, run on an element whose headers
        // were fetched two steps earlier, reads them to fetch a text's content or a non-empty
        // list's body.
        if (!bodies) {
            __builtin_prefetch(&child);
        } else if (child.type == ObjType::Text) {
            if (child.text) __builtin_prefetch(child.text);
        } else if (!child.is_map() && child.visible != 0) {
            __builtin_prefetch(child.list);
        }
    }
}

}  // namespace

void Document::visit_elements(ObjHandle list, void (*visit)(void*, const ValueRef&),
                              void* fn) const {
    const Object* obj = object_at(*impl_, list);
    if (!obj || obj->is_map() || obj->visible == 0) return;
    const ListBody& l = *obj->list;
    const Impl& impl = *impl_;
    // The fast path needs a plain List in creation order with more than 16 visible elements. The
    // loop passes position i straight to winner as the node, which is why creation order is
    // required.
    if (obj->type == ObjType::List && l.order.in_creation_order() && obj->visible > 2 * kAhead) {
        // A long list of objects (a channel's messages): what each element holds lies in
        // several places that a walk would wait for one after the other. Fetch them ahead, a
        // level at a time, each once the level before has had time to come: the objects'
        // headers, the maps' entries, the headers of the objects their values name, and what
        // those headers point at.
        const std::uint32_t n = obj->visible;
        const auto ahead = [&](std::uint32_t i, std::uint32_t by) -> const Object* {
            return i + by < n ? element_object(impl, l, i + by) : nullptr;
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            // With kAhead at 8, element i+16 gets its header, i+8 its entries, i+4 its children's
            // headers and i+2 what those headers point at. Each level is requested after the level
            // before it should have arrived.
            if (const Object* o = ahead(i, 2 * kAhead)) __builtin_prefetch(o);
            if (const Object* o = ahead(i, kAhead); o && o->is_map() && !o->entries.empty()) {
                const char* p = reinterpret_cast<const char*>(o->entries.data());
                const std::size_t bytes =
                    std::min<std::size_t>(o->entries.size() * sizeof(MapEntry), 512);
                for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
            }
            if (const Object* o = ahead(i, kAhead / 2)) prefetch_children(impl, *o, false);
            if (const Object* o = ahead(i, kAhead / 4)) prefetch_children(impl, *o, true);
            // Visiting does not depend on the prefetches, which are only hints; every element is
            // still visited, in order.
            visit(fn, ref_of(impl, *l.winner(i)));
        }
        return;
    }
    l.order.for_each_visible([&](std::uint32_t n) {
        visit(fn, ref_of(impl, *l.winner(n)));
    });
}

void Document::visit_fields(ObjHandle map,
                            void (*visit)(void*, std::string_view, const ValueRef&),
                            void* fn) const {
    const Object* obj = object_at(*impl_, map);
    if (!obj || !obj->is_map()) return;
    for (const MapEntry& entry : obj->entries) {
        // Keys without a visible value are skipped, just as in map_refs.
        if (entry.winner >= 0) {
            visit(fn, impl_->keys[entry.key],
                  ref_of(*impl_, entry.ops[static_cast<std::size_t>(entry.winner)]));
        }
    }
}

void Document::map_refs(ObjHandle map,
                        std::vector<std::pair<std::string_view, ValueRef>>& out) const {
    out.clear();
    const Object* obj = object_at(*impl_, map);
    if (!obj || !obj->is_map()) return;
    // visible is the number of entries that have a winner, which is exactly how many get pushed.
    out.reserve(obj->visible);
    for (const MapEntry& entry : obj->entries) {
        if (entry.winner >= 0) {
            out.emplace_back(impl_->keys[entry.key],
                             ref_of(*impl_, entry.ops[static_cast<std::size_t>(entry.winner)]));
        }
    }
}

std::size_t Document::length(ObjHandle obj) const {
    const Object* o = object_at(*impl_, obj);
    if (!o) return 0;
    return o->visible;
}

Revision Document::revision() const {
    // Even this const read sets revision_seen, so callers that fetch the revision are recorded.
    impl_->revision_seen = true;
    return Revision{impl_->instance, impl_->revision};
}

std::uint32_t Document::changed_at(ObjHandle obj) const {
    const Object* o = object_at(*impl_, obj);
    if (!o) return 0;
    // Reading an object's change mark counts as seeing the revision, just like revision() does.
    impl_->revision_seen = true;
    return o->changed;
}

std::string_view Document::text_view(ObjHandle text) const {
    const Object* obj = object_at(*impl_, text);
    // A handle to any other type yields an empty view instead of the object's bytes.
    if (!obj || obj->type != ObjType::Text) return {};
    return impl_->text_of(*obj);
}

}  // namespace automerge_doc
