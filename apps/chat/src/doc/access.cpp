/*
 * Reads and creates parts of the chat's CRDT document. Each typed getter resolves a key with
 * get_ref on a handle and converts the value through an *_of function, which gives an empty, zero
 * or false fallback on any mismatch. The ObjId overloads first turn the id into a handle with
 * doc.handle and give the same fallback when that fails. The ensure helpers reuse a child of the
 * wanted type or put a new one, turning a library error into a DocInvariant that is also logged.
 * Record readers fill a model record in one pass over a map's fields, and the character tests
 * check ids byte by byte.
 */
#include "doc/access.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <variant>

namespace chat {

namespace {

using automerge_doc::ObjType;
using automerge_doc::ScalarType;

// Gives the handle only when the value is an object of exactly `type`; a scalar, or a list where a
// map is wanted, gives none.
std::optional<ObjHandle> object_of(const ValueRef& value, ObjType type) {
    if (value.kind != ValueRef::Kind::Object || value.object.type != type) return std::nullopt;
    return value.object;
}

std::int64_t saturating_i64(double d) {
    if (std::isnan(d)) return 0;
    // 2^63 is exact as a double, while INT64_MAX would round up to it, so the >= test catches
    // every double too large to cast.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (d <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);  // truncates toward zero
}

std::optional<ObjHandle> child(const Document& doc, ObjHandle obj, std::string_view key,
                               ObjType type) {
    return object_of(doc.get_ref(obj, key), type);
}

// The id of a child object found through handles.
std::optional<ObjId> child_id(const Document& doc, const ObjId& obj, std::string_view key,
                              ObjType type) {
    // An id that no longer resolves to a handle gives none, the same as a missing key.
    auto h = doc.handle(obj);
    if (!h) return std::nullopt;
    auto found = child(doc, *h, key, type);
    if (!found) return std::nullopt;
    return doc.id_of(*found);
}

// Returns an existing child of the right type untouched, so repeated calls write nothing; only a
// missing key or one holding another kind reaches put_object.
DocResult<ObjId> ensure_object(Document& doc, const ObjId& obj, std::string_view key, ObjType type,
                               std::string_view label) {
    // A child of another type counts as missing here, so the put below replaces it with a new
    // empty object.
    if (auto existing = child_id(doc, obj, key, type)) return std::move(*existing);
    auto made = doc.put_object(obj, key, type);
    if (!made) return invariant_failed(label, made.error());
    return std::move(*made);
}

// ASCII only and independent of locale, unlike std::isalnum; bytes of 0x80 and above, such as
// parts of UTF-8 sequences, never pass.
bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

welm::Unexpected<DocInvariant> invariant_failed(std::string_view label,
                                                const automerge_doc::Error& error) {
    // The label is printed with an explicit length because a string_view need not end in a NUL.
    std::fprintf(stderr, "chat: document invariant failed: %.*s: %s\n",
                 static_cast<int>(label.size()), label.data(), error.message.c_str());
    return welm::unexpected(DocInvariant{std::string(label), error.message});
}

// Anything but a scalar, such as a map or list under the key, reads as 0.
std::int64_t i64_of(const ValueRef& value) {
    if (value.kind != ValueRef::Kind::Scalar) return 0;
    switch (value.type) {
        case ScalarType::Int:
        case ScalarType::Uint:
        case ScalarType::Counter:
        // Int, Uint, Counter and Timestamp all keep their number in the same integer field, so
        // they are returned as stored.
        case ScalarType::Timestamp: return value.integer;
        case ScalarType::F64: return saturating_i64(value.real);
        // Strings, booleans and every other scalar type give 0.
        default: return 0;
    }
}

std::string_view str_of(const ValueRef& value) {
    // The view borrows the value's bytes; it is not copied.
    return value.is(ScalarType::Str) ? value.bytes : std::string_view();
}

bool bool_of(const ValueRef& value) {
    // Only a Bool scalar counts, so an integer 1 stored under the key reads as false.
    return value.is(ScalarType::Bool) && value.integer != 0;
}

std::uint32_t order_of(const ValueRef& value) {
    // Going through uint64 keeps the low 32 bits: a stored -1 gives 4294967295 and 2^32 + 5 gives
    // 5, while an order written zero-extended comes back exactly.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(i64_of(value)));
}

std::optional<ObjHandle> map_of(const ValueRef& value) {
    return object_of(value, ObjType::Map);
}

std::optional<ObjHandle> get_map(const Document& doc, ObjHandle obj, std::string_view key) {
    return child(doc, obj, key, ObjType::Map);
}

std::optional<ObjHandle> get_list(const Document& doc, ObjHandle obj, std::string_view key) {
    return child(doc, obj, key, ObjType::List);
}

std::string get_text(const Document& doc, ObjHandle obj, std::string_view key) {
    auto text = child(doc, obj, key, ObjType::Text);
    if (!text) return {};
    // Copies the text into an owned string, so the result outlives later changes to the document.
    return std::string(doc.text_view(*text));
}

std::string_view get_str_view(const Document& doc, ObjHandle obj, std::string_view key) {
    return str_of(doc.get_ref(obj, key));
}

std::string get_str(const Document& doc, ObjHandle obj, std::string_view key) {
    return std::string(get_str_view(doc, obj, key));
}

std::int64_t get_i64(const Document& doc, ObjHandle obj, std::string_view key) {
    return i64_of(doc.get_ref(obj, key));
}

bool get_bool(const Document& doc, ObjHandle obj, std::string_view key) {
    return bool_of(doc.get_ref(obj, key));
}

std::uint32_t get_order(const Document& doc, ObjHandle obj, std::string_view key) {
    return order_of(doc.get_ref(obj, key));
}

std::optional<ObjId> get_map(const Document& doc, const ObjId& obj, std::string_view key) {
    return child_id(doc, obj, key, ObjType::Map);
}

std::optional<ObjId> get_list(const Document& doc, const ObjId& obj, std::string_view key) {
    return child_id(doc, obj, key, ObjType::List);
}

// Each ObjId overload resolves the handle once and delegates; an unresolved id gives the same
// fallback as a missing key.
std::string get_text(const Document& doc, const ObjId& obj, std::string_view key) {
    auto h = doc.handle(obj);
    return h ? get_text(doc, *h, key) : std::string();
}

std::string get_str(const Document& doc, const ObjId& obj, std::string_view key) {
    auto h = doc.handle(obj);
    return h ? get_str(doc, *h, key) : std::string();
}

std::int64_t get_i64(const Document& doc, const ObjId& obj, std::string_view key) {
    auto h = doc.handle(obj);
    return h ? get_i64(doc, *h, key) : 0;
}

bool get_bool(const Document& doc, const ObjId& obj, std::string_view key) {
    auto h = doc.handle(obj);
    // Short-circuits, so an unresolved id reads as false without looking up the key.
    return h && get_bool(doc, *h, key);
}

std::uint32_t get_order(const Document& doc, const ObjId& obj, std::string_view key) {
    auto h = doc.handle(obj);
    return h ? get_order(doc, *h, key) : 0;
}

std::optional<ObjId> get_map_at(const Document& doc, const ObjId& list, std::size_t index) {
    auto h = doc.handle(list);
    if (!h) return std::nullopt;
    // Only a map at the index counts; a scalar, list or text there gives none.
    auto found = map_of(doc.get_ref(*h, index));
    if (!found) return std::nullopt;
    return doc.id_of(*found);
}

DocResult<ObjId> ensure_map(Document& doc, const ObjId& obj, std::string_view key) {
    // The label is what the failure message and the stderr line carry.
    return ensure_object(doc, obj, key, ObjType::Map, "put map");
}

DocResult<ObjId> ensure_list(Document& doc, const ObjId& obj, std::string_view key) {
    return ensure_object(doc, obj, key, ObjType::List, "put list");
}

DocResult<ObjId> ensure_text(Document& doc, const ObjId& obj, std::string_view key) {
    return ensure_object(doc, obj, key, ObjType::Text, "put text");
}

DocResult<ObjId> draft_text_object(Document& doc, std::string_view key) {
    // The root "drafts" map has to exist before the text can be put under it; if it cannot be
    // made, its error is passed on and no text is made.
    auto drafts = ensure_map(doc, ObjId::root(), "drafts");
    if (!drafts) return welm::unexpected(std::move(drafts).error());
    return ensure_text(doc, *drafts, key);
}

// Fields missing from the map keep the record's default values, except status, which starts from
// parse_presence of an empty text. A field of the wrong kind still overwrites its default, with
// the fallback of the *_of function used.
Person read_person_map(const Document& doc, ObjHandle map, std::string_view id) {
    Person p;
    p.id = std::string(id);
    p.status = parse_presence("");
    // One pass over the fields, comparing each key with every name; unknown keys are ignored.
    doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
        if (key_is(key, "name")) {
            p.name = str_of(value);
        } else if (key_is(key, "initials")) {
            p.initials = str_of(value);
        } else if (key_is(key, "color_idx")) {
            p.color_idx = i64_of(value);
        } else if (key_is(key, "status")) {
            p.status = parse_presence(str_of(value));
        } else if (key_is(key, "agent")) {
            p.agent = bool_of(value);
        } else if (key_is(key, "key")) {
            p.key = str_of(value);
        }
    });
    return p;
}

// Fields missing from the map keep the record's default values; unknown keys are ignored.
Workspace read_workspace_map(const Document& doc, ObjHandle map, std::string_view id) {
    Workspace w;
    w.id = std::string(id);
    doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
        if (key_is(key, "name")) {
            w.name = str_of(value);
        } else if (key_is(key, "glyph")) {
            w.glyph = str_of(value);
        } else if (key_is(key, "color_idx")) {
            w.color_idx = i64_of(value);
        } else if (key_is(key, "order")) {
            w.order = order_of(value);
        }
    });
    return w;
}

// A missing "collapsed" keeps the record's default, while one of the wrong kind reads as false.
Category read_category_map(const Document& doc, ObjHandle map, std::string_view id) {
    Category c;
    c.id = std::string(id);
    doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
        if (key_is(key, "workspace")) {
            c.workspace = str_of(value);
        } else if (key_is(key, "name")) {
            c.name = str_of(value);
        } else if (key_is(key, "order")) {
            c.order = order_of(value);
        } else if (key_is(key, "collapsed")) {
            c.collapsed = bool_of(value);
        }
    });
    return c;
}

// kind starts from parse_channel_kind of an empty text. unread never comes from the map, so it is
// set to 0 here.
Channel read_channel_map(const Document& doc, ObjHandle map, std::string_view id) {
    Channel c;
    c.id = std::string(id);
    c.kind = parse_channel_kind("");
    c.unread = 0;
    doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
        // Branching on the first byte means each key is compared with at most one name. The empty
        // check keeps key[0] from reading past an empty view, which falls to the default branch.
        switch (key.empty() ? '\0' : key[0]) {
            case 'a':
                if (key_is(key, "archived")) c.archived = bool_of(value);
                break;
            case 'c':
                if (key_is(key, "category")) c.category = str_of(value);
                break;
            case 'k':
                if (key_is(key, "kind")) c.kind = parse_channel_kind(str_of(value));
                break;
            case 'n':
                if (key_is(key, "name")) c.name = str_of(value);
                break;
            case 'o':
                if (key_is(key, "order")) c.order = order_of(value);
                break;
            case 't':
                if (key_is(key, "topic")) c.topic = str_of(value);
                break;
            case 'w':
                if (key_is(key, "workspace")) c.workspace = str_of(value);
                break;
            default:
                break;
        }
    });
    return c;
}

// Each flag that is missing keeps the record's default, and a flag of any other kind reads as
// false.
CallParticipant read_participant_map(const Document& doc, ObjHandle map, std::string_view user) {
    CallParticipant p;
    p.user = std::string(user);
    doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
        if (key_is(key, "ticket")) {
            p.ticket = str_of(value);
        } else if (key_is(key, "talking")) {
            p.talking = bool_of(value);
        } else if (key_is(key, "muted")) {
            p.muted = bool_of(value);
        } else if (key_is(key, "deafened")) {
            p.deafened = bool_of(value);
        } else if (key_is(key, "audio_only")) {
            p.audio_only = bool_of(value);
        } else if (key_is(key, "sharing")) {
            p.sharing = bool_of(value);
        }
    });
    return p;
}

// A missing id or a non-map value under it gives none; otherwise the map's fields are read.
std::optional<Person> read_person_record(const Document& doc, ObjHandle users,
                                         std::string_view id) {
    auto map = get_map(doc, users, id);
    if (!map) return std::nullopt;
    return read_person_map(doc, *map, id);
}

std::optional<Workspace> read_workspace_record(const Document& doc, ObjHandle workspaces,
                                               std::string_view id) {
    auto map = get_map(doc, workspaces, id);
    if (!map) return std::nullopt;
    return read_workspace_map(doc, *map, id);
}

std::optional<Category> read_category_record(const Document& doc, ObjHandle categories,
                                             std::string_view id) {
    auto map = get_map(doc, categories, id);
    if (!map) return std::nullopt;
    return read_category_map(doc, *map, id);
}

std::optional<Channel> read_channel_record(const Document& doc, ObjHandle channels,
                                           std::string_view id) {
    auto map = get_map(doc, channels, id);
    if (!map) return std::nullopt;
    return read_channel_map(doc, *map, id);
}

std::optional<CallParticipant> read_participant_record(const Document& doc, ObjHandle call,
                                                       std::string_view user) {
    auto map = get_map(doc, call, user);
    if (!map) return std::nullopt;
    return read_participant_map(doc, *map, user);
}

// An empty text passes because no byte fails, so the length has to be checked separately.
bool all_hex_digits(std::string_view text) {
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Returns false for the empty text.
bool has_invalid_id_char(std::string_view text) {
    for (char c : text) {
        if (!is_alnum(c) && c != '-' && c != '_') return true;
    }
    return false;
}

bool is_valid_call_id(std::string_view text) {
    // For example, "room:42.a" passes, while "", any text over 256 bytes and anything with a space
    // fail.
    if (text.empty() || text.size() > 256) return false;
    for (char c : text) {
        if (!is_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
    }
    return true;
}

}  // namespace chat
