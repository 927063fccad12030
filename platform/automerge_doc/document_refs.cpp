// Borrowed reads: handles, refs and views into the document's own storage.
#include <variant>

#include "automerge_doc/document.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using detail::Element;
using detail::MapEntry;
using detail::Object;
using detail::Op;

namespace {

std::optional<ObjType> made_type(Action action) {
    switch (action) {
        case Action::MakeMap:
            return ObjType::Map;
        case Action::MakeList:
            return ObjType::List;
        case Action::MakeText:
            return ObjType::Text;
        case Action::MakeTable:
            return ObjType::Table;
        default:
            return std::nullopt;
    }
}

ValueRef ref_of(const Op& op) {
    ValueRef r;
    if (auto type = made_type(op.action)) {
        r.kind = ValueRef::Kind::Object;
        r.object = ObjHandle{op.made, *type};
        return r;
    }
    r.kind = ValueRef::Kind::Scalar;
    r.scalar = &op.value;
    if (std::holds_alternative<Counter>(op.value)) r.increments = op.increments;
    return r;
}

// The object behind a handle, when the handle fits it.
const Object* object_at(const Document::Impl& impl, ObjHandle h) {
    if (h.index >= impl.objects.size()) return nullptr;
    const Object& obj = impl.objects[h.index];
    return obj.type == h.type ? &obj : nullptr;
}

bool is_sequence(const Object& obj) {
    return obj.type == ObjType::List || obj.type == ObjType::Text;
}

}  // namespace

std::optional<ObjHandle> Document::handle(const ObjId& obj) const {
    auto index = impl_->find_object(obj);
    if (!index) return std::nullopt;
    return ObjHandle{*index, impl_->objects[*index].type};
}

std::optional<ObjId> Document::id_of(ObjHandle obj) const {
    if (!object_at(*impl_, obj)) return std::nullopt;
    if (obj.index == 0) return ObjId::root();
    return ObjId{impl_->to_public(impl_->objects[obj.index].id), obj.index};
}

ValueRef Document::get_ref(ObjHandle map, std::string_view key) const {
    const Object* obj = object_at(*impl_, map);
    if (!obj || !obj->is_map()) return {};
    const MapEntry* entry = Impl::find_entry(*obj, key);
    if (!entry || entry->winner < 0) return {};
    return ref_of(entry->ops[static_cast<std::size_t>(entry->winner)]);
}

ValueRef Document::get_ref(ObjHandle list, std::size_t index) const {
    const Object* obj = object_at(*impl_, list);
    if (!obj || !is_sequence(*obj) || index >= obj->order.visible_size()) return {};
    const Element& el = obj->elements[obj->order.visible_at(static_cast<std::uint32_t>(index))];
    return ref_of(el.op_at(el.winner));
}

void Document::list_refs(ObjHandle list, std::vector<ValueRef>& out) const {
    out.clear();
    const Object* obj = object_at(*impl_, list);
    if (!obj || !is_sequence(*obj)) return;
    out.reserve(obj->order.visible_size());
    obj->order.for_each_visible([&](std::uint32_t n) {
        const Element& el = obj->elements[n];
        out.push_back(ref_of(el.op_at(el.winner)));
    });
}

void Document::map_refs(ObjHandle map,
                        std::vector<std::pair<std::string_view, ValueRef>>& out) const {
    out.clear();
    const Object* obj = object_at(*impl_, map);
    if (!obj || !obj->is_map()) return;
    out.reserve(obj->visible_keys);
    for (const auto& [key, entry] : obj->entries) {
        if (entry.winner >= 0)
            out.emplace_back(key, ref_of(entry.ops[static_cast<std::size_t>(entry.winner)]));
    }
}

std::size_t Document::length(ObjHandle obj) const {
    const Object* o = object_at(*impl_, obj);
    if (!o) return 0;
    return o->is_map() ? o->visible_keys : o->order.visible_size();
}

std::string_view Document::text_view(ObjHandle text) const {
    const Object* obj = object_at(*impl_, text);
    if (!obj || obj->type != ObjType::Text) return {};
    return impl_->text_of(*obj);
}

}  // namespace automerge_doc
