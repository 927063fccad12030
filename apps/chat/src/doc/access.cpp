#include "doc/access.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

namespace chat {

namespace {

using automerge_doc::ObjRef;
using automerge_doc::ObjType;
using automerge_doc::Scalar;
using automerge_doc::Value;

// The visible value under `key`, none for a missing key or an error.
std::optional<Value> value_at(const Document& doc, const ObjId& obj, std::string_view key) {
    auto got = doc.get(obj, key);
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
}

std::optional<ObjId> object_at(const Document& doc, const ObjId& obj, std::string_view key,
                               ObjType type) {
    auto value = value_at(doc, obj, key);
    if (!value) return std::nullopt;
    auto* ref = std::get_if<ObjRef>(&*value);
    if (!ref || ref->type != type) return std::nullopt;
    return std::move(ref->id);
}

std::int64_t saturating_i64(double d) {
    if (std::isnan(d)) return 0;
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (d <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);  // truncates toward zero
}

std::int64_t i64_of(const Scalar& s) {
    if (const auto* i = std::get_if<std::int64_t>(&s)) return *i;
    if (const auto* u = std::get_if<automerge_doc::Uint>(&s)) return static_cast<std::int64_t>(u->value);
    if (const auto* d = std::get_if<double>(&s)) return saturating_i64(*d);
    if (const auto* c = std::get_if<automerge_doc::Counter>(&s)) return c->value;
    if (const auto* t = std::get_if<automerge_doc::Timestamp>(&s)) return t->ms;
    return 0;
}

DocResult<ObjId> ensure_object(Document& doc, const ObjId& obj, std::string_view key, ObjType type,
                               std::string_view label) {
    if (auto existing = object_at(doc, obj, key, type)) return std::move(*existing);
    auto made = doc.put_object(obj, key, type);
    if (!made) return invariant_failed(label, made.error());
    return std::move(*made);
}

bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

welm::Unexpected<DocInvariant> invariant_failed(std::string_view label,
                                                const automerge_doc::Error& error) {
    std::fprintf(stderr, "chat: document invariant failed: %.*s: %s\n", static_cast<int>(label.size()),
                 label.data(), error.message.c_str());
    return welm::unexpected(DocInvariant{std::string(label), error.message});
}

std::optional<ObjId> get_map(const Document& doc, const ObjId& obj, std::string_view key) {
    return object_at(doc, obj, key, ObjType::Map);
}

std::optional<ObjId> get_list(const Document& doc, const ObjId& obj, std::string_view key) {
    return object_at(doc, obj, key, ObjType::List);
}

std::string get_text(const Document& doc, const ObjId& obj, std::string_view key) {
    auto text = object_at(doc, obj, key, ObjType::Text);
    if (!text) return {};
    auto content = doc.text(*text);
    if (!content) return {};
    return std::move(*content);
}

std::string get_str(const Document& doc, const ObjId& obj, std::string_view key) {
    auto value = value_at(doc, obj, key);
    if (!value) return {};
    auto* scalar = std::get_if<Scalar>(&*value);
    if (!scalar) return {};
    auto* s = std::get_if<std::string>(scalar);
    return s ? std::move(*s) : std::string();
}

std::int64_t get_i64(const Document& doc, const ObjId& obj, std::string_view key) {
    auto value = value_at(doc, obj, key);
    if (!value) return 0;
    const auto* scalar = std::get_if<Scalar>(&*value);
    return scalar ? i64_of(*scalar) : 0;
}

bool get_bool(const Document& doc, const ObjId& obj, std::string_view key) {
    auto value = value_at(doc, obj, key);
    if (!value) return false;
    const auto* scalar = std::get_if<Scalar>(&*value);
    if (!scalar) return false;
    const auto* b = std::get_if<bool>(scalar);
    return b && *b;
}

std::optional<ObjId> get_map_at(const Document& doc, const ObjId& list, std::size_t index) {
    auto got = doc.get(list, index);
    if (!got || !*got) return std::nullopt;
    auto* ref = std::get_if<ObjRef>(&**got);
    if (!ref || ref->type != ObjType::Map) return std::nullopt;
    return std::move(ref->id);
}

std::uint32_t get_order(const Document& doc, const ObjId& obj, std::string_view key) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(get_i64(doc, obj, key)));
}

DocResult<ObjId> ensure_map(Document& doc, const ObjId& obj, std::string_view key) {
    return ensure_object(doc, obj, key, ObjType::Map, "put map");
}

DocResult<ObjId> ensure_list(Document& doc, const ObjId& obj, std::string_view key) {
    return ensure_object(doc, obj, key, ObjType::List, "put list");
}

DocResult<ObjId> ensure_text(Document& doc, const ObjId& obj, std::string_view key) {
    return ensure_object(doc, obj, key, ObjType::Text, "put text");
}

DocResult<ObjId> draft_text_object(Document& doc, std::string_view key) {
    auto drafts = ensure_map(doc, ObjId::root(), "drafts");
    if (!drafts) return welm::unexpected(std::move(drafts).error());
    return ensure_text(doc, *drafts, key);
}

std::optional<Person> read_person_record(const Document& doc, const ObjId& users, std::string_view id) {
    auto map = get_map(doc, users, id);
    if (!map) return std::nullopt;
    Person p;
    p.id = std::string(id);
    p.name = get_str(doc, *map, "name");
    p.initials = get_str(doc, *map, "initials");
    p.color_idx = get_i64(doc, *map, "color_idx");
    p.status = parse_presence(get_str(doc, *map, "status"));
    p.agent = get_bool(doc, *map, "agent");
    return p;
}

std::optional<Workspace> read_workspace_record(const Document& doc, const ObjId& workspaces,
                                               std::string_view id) {
    auto map = get_map(doc, workspaces, id);
    if (!map) return std::nullopt;
    Workspace w;
    w.id = std::string(id);
    w.name = get_str(doc, *map, "name");
    w.glyph = get_str(doc, *map, "glyph");
    w.color_idx = get_i64(doc, *map, "color_idx");
    w.order = get_order(doc, *map, "order");
    return w;
}

std::optional<Category> read_category_record(const Document& doc, const ObjId& categories,
                                             std::string_view id) {
    auto map = get_map(doc, categories, id);
    if (!map) return std::nullopt;
    Category c;
    c.id = std::string(id);
    c.workspace = get_str(doc, *map, "workspace");
    c.name = get_str(doc, *map, "name");
    c.order = get_order(doc, *map, "order");
    c.collapsed = get_bool(doc, *map, "collapsed");
    return c;
}

std::optional<Channel> read_channel_record(const Document& doc, const ObjId& channels,
                                           std::string_view id) {
    auto map = get_map(doc, channels, id);
    if (!map) return std::nullopt;
    Channel c;
    c.id = std::string(id);
    c.workspace = get_str(doc, *map, "workspace");
    c.category = get_str(doc, *map, "category");
    c.name = get_str(doc, *map, "name");
    c.topic = get_str(doc, *map, "topic");
    c.kind = parse_channel_kind(get_str(doc, *map, "kind"));
    c.order = get_order(doc, *map, "order");
    c.unread = 0;
    c.archived = get_bool(doc, *map, "archived");
    return c;
}

std::optional<CallParticipant> read_participant_record(const Document& doc, const ObjId& call,
                                                       std::string_view user) {
    auto map = get_map(doc, call, user);
    if (!map) return std::nullopt;
    CallParticipant p;
    p.user = std::string(user);
    p.ticket = get_str(doc, *map, "ticket");
    p.talking = get_bool(doc, *map, "talking");
    p.muted = get_bool(doc, *map, "muted");
    p.deafened = get_bool(doc, *map, "deafened");
    p.audio_only = get_bool(doc, *map, "audio_only");
    p.sharing = get_bool(doc, *map, "sharing");
    return p;
}

bool all_hex_digits(std::string_view text) {
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool has_invalid_id_char(std::string_view text) {
    for (char c : text) {
        if (!is_alnum(c) && c != '-' && c != '_') return true;
    }
    return false;
}

bool is_valid_call_id(std::string_view text) {
    if (text.empty() || text.size() > 256) return false;
    for (char c : text) {
        if (!is_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
    }
    return true;
}

bool is_eight_digit_key(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace chat
