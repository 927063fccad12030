// Access to the chat's CRDT document: getters that never fail, helpers that create a missing
// container, the per-key record readers and the character tests used by validation.
//
// Layout of the document (root map):
//   "seeded"     boolean
//   "users"      map: user id -> {"name", "initials", "color_idx", "status", "agent", "key"}
//   "workspaces" map: id -> {"name", "glyph", "color_idx", "order"}
//   "categories" map: id -> {"workspace", "name", "order", "collapsed"}
//   "channels"   map: id -> {"workspace", "category", "name", "topic", "kind", "order", "archived"}
//   "messages"   map: channel id -> list of message maps, in display order
//   "drafts"     map: composer key -> text object
//   "voice"      map: channel id -> map: user id -> {"ticket", "talking", "muted", "deafened",
//                "audio_only", "sharing"}
//   "read"       map: user id -> map: channel id -> number of root messages read
// Every number is a signed 64-bit integer; orders, widths and heights are unsigned 32-bit values
// written zero-extended. Containers are created by the first writer that needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "automerge_doc/document.h"
#include "model/records.h"
#include "model/text.h"
#include "result/result.h"

namespace chat {

using automerge_doc::Document;
using automerge_doc::ObjHandle;
using automerge_doc::ObjId;
using automerge_doc::ValueRef;

// The document library failed to create an object under a container that exists. That cannot
// happen with valid arguments, so it is an internal invariant: the operation stops there.
// `label` names the object ("put map", "insert msg"); `detail` is the library's message.
struct DocInvariant {
    std::string label;
    std::string detail;
};

template <class T>
using DocResult = welm::Expected<T, DocInvariant>;
using DocStatus = DocResult<void>;

// The failure for `label`; also written to stderr as
// "chat: document invariant failed: {label}: {detail}".
welm::Unexpected<DocInvariant> invariant_failed(std::string_view label,
                                                const automerge_doc::Error& error);

// ---- typed getters: a missing key, a value of another kind or a library error give the
// fallback. Each comes for an object id and for a handle (the readers' fast path). ----

// The map (not a table) under `key`.
std::optional<ObjId> get_map(const Document& doc, const ObjId& obj, std::string_view key);
std::optional<ObjHandle> get_map(const Document& doc, ObjHandle obj, std::string_view key);
// The list under `key`.
std::optional<ObjId> get_list(const Document& doc, const ObjId& obj, std::string_view key);
std::optional<ObjHandle> get_list(const Document& doc, ObjHandle obj, std::string_view key);
// The whole content of the text object under `key`; "" otherwise.
std::string get_text(const Document& doc, const ObjId& obj, std::string_view key);
std::string get_text(const Document& doc, ObjHandle obj, std::string_view key);
// A string scalar; "" otherwise.
std::string get_str(const Document& doc, const ObjId& obj, std::string_view key);
std::string get_str(const Document& doc, ObjHandle obj, std::string_view key);
// The same, borrowed from the document: valid until it next changes.
std::string_view get_str_view(const Document& doc, ObjHandle obj, std::string_view key);
// An integer as is; an unsigned integer reinterpreted; a float toward zero, saturating, NaN 0;
// a counter's current value; a timestamp's value. 0 otherwise.
std::int64_t get_i64(const Document& doc, const ObjId& obj, std::string_view key);
std::int64_t get_i64(const Document& doc, ObjHandle obj, std::string_view key);
// A boolean scalar; false otherwise.
bool get_bool(const Document& doc, const ObjId& obj, std::string_view key);
bool get_bool(const Document& doc, ObjHandle obj, std::string_view key);
// The low 32 bits of get_i64, as stored orders are read.
std::uint32_t get_order(const Document& doc, const ObjId& obj, std::string_view key);
std::uint32_t get_order(const Document& doc, ObjHandle obj, std::string_view key);
// The map at `index` of a list; none for anything else.
std::optional<ObjId> get_map_at(const Document& doc, const ObjId& list, std::size_t index);

// Whether a key met in a walk over a map is `name`: a compare of known length, which the
// compiler does in place (the readers test every key of every record against a few names).
template <std::size_t N>
[[gnu::always_inline]] inline bool key_is(std::string_view key, const char (&name)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// The same conversions for a value already in hand.
std::int64_t i64_of(const ValueRef& value);
std::string_view str_of(const ValueRef& value);
bool bool_of(const ValueRef& value);
std::uint32_t order_of(const ValueRef& value);
std::optional<ObjHandle> map_of(const ValueRef& value);

// ---- ensure helpers: the child of the wanted kind under `key`, created when the key is missing
// or holds anything else (which the new empty object replaces) ----

DocResult<ObjId> ensure_map(Document& doc, const ObjId& obj, std::string_view key);   // "put map"
DocResult<ObjId> ensure_list(Document& doc, const ObjId& obj, std::string_view key);  // "put list"
DocResult<ObjId> ensure_text(Document& doc, const ObjId& obj, std::string_view key);  // "put text"

// The draft text object of a composer key: "drafts"/<key>, created on demand.
DocResult<ObjId> draft_text_object(Document& doc, std::string_view key);

// ---- per-key record readers: the record under `id` of a collection map; none when that value
// is not a map ----

std::optional<Person> read_person_record(const Document& doc, ObjHandle users, std::string_view id);
std::optional<Workspace> read_workspace_record(const Document& doc, ObjHandle workspaces,
                                               std::string_view id);
std::optional<Category> read_category_record(const Document& doc, ObjHandle categories,
                                             std::string_view id);
std::optional<Channel> read_channel_record(const Document& doc, ObjHandle channels,
                                           std::string_view id);
std::optional<CallParticipant> read_participant_record(const Document& doc, ObjHandle call,
                                                       std::string_view user);

// The same records from their map, read in one pass over its keys.
Person read_person_map(const Document& doc, ObjHandle map, std::string_view id);
Workspace read_workspace_map(const Document& doc, ObjHandle map, std::string_view id);
Category read_category_map(const Document& doc, ObjHandle map, std::string_view id);
Channel read_channel_map(const Document& doc, ObjHandle map, std::string_view id);
CallParticipant read_participant_map(const Document& doc, ObjHandle map, std::string_view user);

// ---- character tests, byte-wise ----

// Every byte is 0-9, a-f or A-F (true for the empty text).
bool all_hex_digits(std::string_view text);
// Some byte is not A-Z, a-z, 0-9, '-' or '_'.
bool has_invalid_id_char(std::string_view text);
// 1 to 256 bytes, each A-Z, a-z, 0-9, '-', '.', ':' or '_'.
bool is_valid_call_id(std::string_view text);

}  // namespace chat
