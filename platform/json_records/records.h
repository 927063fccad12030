// Typed JSON forms declared from a few building blocks: a record with fields, an externally
// tagged union ({"Name":{fields}}), an internally tagged union ({"tag":"name",fields}), a unit
// enumeration ("Name" or {"Name":null}), optional values and lists. Each type gets its form by
// specialising `Form<T>` with one `layout`:
//
//     template <>
//     struct json_records::Form<Mention> {
//         static constexpr auto layout = json_records::record<Mention>(
//             "Mention",
//             json_records::field("user", &Mention::user),
//             json_records::field("start", &Mention::start));
//     };
//
// and then `to_json`, `from_json` and `to_debug` work for it and for every type holding it.
// Texts, bools, u32, u64, i64, std::optional and std::vector of forms are built in.
//
// Reading is strict: one value only, nesting limited, a record as an object (keys in any order,
// unknown keys skipped unless the record denies them, duplicates and missing fields refused) or
// as an array of its field values in order; every error names the line and column where reading
// stopped, and no partly read value is ever handed out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json_records/error.h"
#include "json_records/reader.h"
#include "json_records/writer.h"

namespace json_records {

// ---------------------------------------------------------------------------------------------
// Declarations

// Specialise with `static constexpr auto layout = record<T>(...)` (or `external_union<T>`,
// `internal_union<T>`, `unit_enum<T>`).
template <class T>
struct Form;

// How one type is written, read and printed; built in for scalars, optionals and lists, and
// derived from `Form<T>::layout` for everything else.
template <class T, class = void>
struct Codec;

// One field of a record: its JSON key and the member it fills.
template <class Owner, class M>
struct Field {
    using owner_type = Owner;
    using member_type = M;

    std::string_view name;
    M Owner::*member;
    // May be left out of an object, or off the end of an array; then it takes M{}.
    bool defaulted = false;
    // Not written while it equals M{}.
    bool skip_if_default = false;

    constexpr Field with_default() const {
        Field f = *this;
        f.defaulted = true;
        return f;
    }
    constexpr Field skip_when_default() const {
        Field f = *this;
        f.skip_if_default = true;
        return f;
    }
};

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view name, M Owner::*member) {
    return Field<Owner, M>{name, member};
}

// A record (struct) or one alternative of a union. `json_name` is the variant's name in JSON
// (unused for plain records), `debug_name` the type or variant name shown in texts.
template <class T, class... Fs>
struct RecordLayout {
    using type = T;
    std::string_view json_name;
    std::string_view debug_name;
    // Set for plain records ("struct Mention"); variants word it from their union
    // ("struct variant Attachment::Image").
    std::string_view union_name;
    bool is_variant = false;
    bool deny_unknown = false;
    std::tuple<Fs...> fields;

    static constexpr std::size_t field_count = sizeof...(Fs);

    // A record that refuses keys it does not know.
    constexpr RecordLayout deny_unknown_fields() const {
        RecordLayout s = *this;
        s.deny_unknown = true;
        return s;
    }

    std::string expecting() const {
        if (is_variant) return "struct variant " + std::string(union_name) + "::" + std::string(debug_name);
        return "struct " + std::string(debug_name);
    }
};

template <class T, class... Fs>
constexpr RecordLayout<T, Fs...> record(std::string_view name, Fs... fields) {
    return RecordLayout<T, Fs...>{name, name, {}, false, false, std::tuple<Fs...>(fields...)};
}

// One alternative of a union: its JSON name, its name in texts, and its fields (none for a
// unit alternative).
template <class T, class... Fs>
constexpr RecordLayout<T, Fs...> variant(std::string_view json_name, std::string_view debug_name, Fs... fields) {
    return RecordLayout<T, Fs...>{json_name, debug_name, {}, true, false, std::tuple<Fs...>(fields...)};
}

// Union over a std::variant (or a type whose `value` member is one), alternatives in order.
template <class T, class... Vs>
struct ExternalUnionLayout {
    std::string_view name;
    std::tuple<Vs...> variants;
};

template <class T, class... Vs>
constexpr ExternalUnionLayout<T, Vs...> external_union(std::string_view name, Vs... variants) {
    return ExternalUnionLayout<T, Vs...>{name, std::tuple<Vs...>(variants...)};
}

template <class T, class... Vs>
struct InternalUnionLayout {
    std::string_view name;
    std::string_view tag;
    std::tuple<Vs...> variants;
};

template <class T, class... Vs>
constexpr InternalUnionLayout<T, Vs...> internal_union(std::string_view name, std::string_view tag, Vs... variants) {
    return InternalUnionLayout<T, Vs...>{name, tag, std::tuple<Vs...>(variants...)};
}

// An enumeration without data: each value with its JSON name (also its name in texts unless
// `debug_name` differs).
template <class E>
struct EnumName {
    E value;
    std::string_view json_name;
    std::string_view debug_name;
};

template <class E>
constexpr EnumName<E> name(E value, std::string_view json_name) {
    return EnumName<E>{value, json_name, json_name};
}

template <class E>
constexpr EnumName<E> name(E value, std::string_view json_name, std::string_view debug_name) {
    return EnumName<E>{value, json_name, debug_name};
}

template <class E, std::size_t N>
struct UnitEnumLayout {
    std::string_view name;
    std::array<EnumName<E>, N> names;
};

template <class E, class... Ns>
constexpr UnitEnumLayout<E, sizeof...(Ns)> unit_enum(std::string_view name, Ns... names) {
    return UnitEnumLayout<E, sizeof...(Ns)>{name, {names...}};
}

// ---------------------------------------------------------------------------------------------
// The text form for diagnostics: `Name { field: value, ... }`, `None` / `Some(..)`, `[a, b]`,
// texts quoted.

class DebugWriter {
public:
    explicit DebugWriter(std::string& out) : out_(out) {}
    void raw(std::string_view text) { out_.append(text); }
    std::string& out() { return out_; }

private:
    std::string& out_;
};

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T>
void write_json(Writer& w, const T& value) {
    Codec<T>::write(w, value);
}

// Compact JSON text.
template <class T>
std::string to_json(const T& value) {
    std::string out;
    out.reserve(128);
    Writer w(out);
    Codec<T>::write(w, value);
    return out;
}

// Reads exactly one value (white space around it allowed).
template <class T>
Result<T> from_json(std::string_view text) {
    Reader r(text);
    T value{};
    if (Codec<T>::read(r, value) && r.end()) return value;
    r.fix_position();
    return welm::unexpected(r.error());
}

template <class T>
std::string to_debug(const T& value) {
    std::string out;
    DebugWriter d(out);
    Codec<T>::debug(d, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Built-in codecs

template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static bool read(Reader& r, std::string& v) { return r.read_string(v); }
    static bool read_content(Reader& r, const Content& c, std::string& v) {
        if (c.kind != Content::Kind::String) return r.fail_unpositioned(invalid_type(c.unexpected(), "a string"));
        v = c.string;
        return true;
    }
    static void debug(DebugWriter& d, const std::string& v) { d.raw(quote_debug(v)); }
};

template <>
struct Codec<bool> {
    static void write(Writer& w, bool v) { w.boolean(v); }
    static bool read(Reader& r, bool& v) { return r.read_bool(v); }
    static bool read_content(Reader& r, const Content& c, bool& v) {
        if (c.kind != Content::Kind::Bool) return r.fail_unpositioned(invalid_type(c.unexpected(), "a boolean"));
        v = c.boolean;
        return true;
    }
    static void debug(DebugWriter& d, bool v) { d.raw(v ? "true" : "false"); }
};

namespace detail {

// The checks an integer of the given width makes on a number read whole.
template <class I>
bool integer_from_number(Reader& r, const Number& n, I& v, std::string_view expected) {
    if (n.kind == Number::Kind::F64) return r.fail_unpositioned(invalid_type(n.unexpected(), expected));
    if (n.kind == Number::Kind::U64) {
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            v = static_cast<I>(n.u);
            return true;
        }
        return r.fail_unpositioned(invalid_value(n.unexpected(), expected));
    }
    if constexpr (std::is_signed_v<I>) {
        v = static_cast<I>(n.i);
        return true;
    } else {
        return r.fail_unpositioned(invalid_value(n.unexpected(), expected));
    }
}

template <class I>
bool integer_from_content(Reader& r, const Content& c, I& v, std::string_view expected) {
    if (c.kind != Content::Kind::Number) return r.fail_unpositioned(invalid_type(c.unexpected(), expected));
    return integer_from_number(r, c.number, v, expected);
}

}  // namespace detail

template <>
struct Codec<std::uint64_t> {
    static void write(Writer& w, std::uint64_t v) { w.u64(v); }
    static bool read(Reader& r, std::uint64_t& v) { return r.read_u64(v); }
    static bool read_content(Reader& r, const Content& c, std::uint64_t& v) {
        return detail::integer_from_content(r, c, v, "u64");
    }
    static void debug(DebugWriter& d, std::uint64_t v) { d.raw(std::to_string(v)); }
};

template <>
struct Codec<std::uint32_t> {
    static void write(Writer& w, std::uint32_t v) { w.u64(v); }
    static bool read(Reader& r, std::uint32_t& v) { return r.read_u32(v); }
    static bool read_content(Reader& r, const Content& c, std::uint32_t& v) {
        return detail::integer_from_content(r, c, v, "u32");
    }
    static void debug(DebugWriter& d, std::uint32_t v) { d.raw(std::to_string(v)); }
};

template <>
struct Codec<std::int64_t> {
    static void write(Writer& w, std::int64_t v) { w.i64(v); }
    static bool read(Reader& r, std::int64_t& v) { return r.read_i64(v); }
    static bool read_content(Reader& r, const Content& c, std::int64_t& v) {
        return detail::integer_from_content(r, c, v, "i64");
    }
    static void debug(DebugWriter& d, std::int64_t v) { d.raw(std::to_string(v)); }
};

// Optional: null when absent. In an object a missing optional field reads as absent.
template <class T>
struct Codec<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.null();
        }
    }
    static bool read(Reader& r, std::optional<T>& v) {
        if (r.parse_whitespace() == 'n') {
            r.eat();
            v.reset();
            return r.parse_ident("ull");
        }
        v.emplace();
        return Codec<T>::read(r, *v);
    }
    static bool read_content(Reader& r, const Content& c, std::optional<T>& v) {
        if (c.kind == Content::Kind::Null) {
            v.reset();
            return true;
        }
        v.emplace();
        return Codec<T>::read_content(r, c, *v);
    }
    static void debug(DebugWriter& d, const std::optional<T>& v) {
        if (!v) {
            d.raw("None");
            return;
        }
        d.raw("Some(");
        Codec<T>::debug(d, *v);
        d.raw(")");
    }
};

// List: a JSON array.
template <class T>
struct Codec<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
    static bool read(Reader& r, std::vector<T>& v) {
        int b = r.parse_whitespace();
        if (b < 0) return r.fail_peek("EOF while parsing a value");
        if (b != '[') return r.invalid_type_here("a sequence");
        if (!r.enter()) return false;
        r.eat();
        v.clear();
        bool ok = true;
        bool first = true;
        for (;;) {
            int more = r.next_element(first);
            if (more == 0) break;
            if (more < 0) {
                ok = false;
                break;
            }
            v.emplace_back();
            if (!Codec<T>::read(r, v.back())) {
                ok = false;
                break;
            }
        }
        r.leave();
        ok = r.end_seq(ok) && ok;
        if (!ok) r.fix_position();
        return ok;
    }
    static bool read_content(Reader& r, const Content& c, std::vector<T>& v) {
        if (c.kind != Content::Kind::Seq) return r.fail_unpositioned(invalid_type(c.unexpected(), "a sequence"));
        v.clear();
        for (const auto& item : c.seq) {
            v.emplace_back();
            if (!Codec<T>::read_content(r, item, v.back())) return false;
        }
        return true;
    }
    static void debug(DebugWriter& d, const std::vector<T>& v) {
        d.raw("[");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) d.raw(", ");
            Codec<T>::debug(d, v[i]);
        }
        d.raw("]");
    }
};

// ---------------------------------------------------------------------------------------------
// Records

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_std_variant : std::false_type {};
template <class... Ts>
struct is_std_variant<std::variant<Ts...>> : std::true_type {};

// The std::variant behind a union type.
template <class T>
auto& alternatives(T& value) {
    if constexpr (is_std_variant<std::remove_const_t<T>>::value) {
        return value;
    } else {
        return value.value;
    }
}

template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& t, F&& f) {
    std::apply(
        [&](const auto&... items) {
            std::size_t i = 0;
            (f(i++, items), ...);
        },
        t);
}

template <class Layout>
std::vector<std::string_view> field_names(const Layout& layout) {
    std::vector<std::string_view> names;
    for_each_indexed(layout.fields, [&](std::size_t, const auto& f) { names.push_back(f.name); });
    return names;
}

template <class Layout>
int field_index(const Layout& layout, std::string_view key) {
    int found = -1;
    for_each_indexed(layout.fields, [&](std::size_t i, const auto& f) {
        if (found < 0 && f.name == key) found = static_cast<int>(i);
    });
    return found;
}

// Calls `f(field)` for the field at index `i`.
template <class Layout, class F>
bool with_field(const Layout& layout, std::size_t i, F&& f) {
    bool result = false;
    for_each_indexed(layout.fields, [&](std::size_t k, const auto& fld) {
        if (k == i) result = f(fld);
    });
    return result;
}

template <class T, class Layout>
void write_fields(Writer& w, const T& value, const Layout& layout) {
    for_each_indexed(layout.fields, [&](std::size_t, const auto& f) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        const M& member = value.*(f.member);
        if (f.skip_if_default && member == M{}) return;
        w.key(f.name);
        Codec<M>::write(w, member);
    });
}

template <class T, class Layout>
void debug_record(DebugWriter& d, const T& value, const Layout& layout) {
    d.raw(layout.debug_name);
    if constexpr (Layout::field_count > 0) {
        d.raw(" { ");
        for_each_indexed(layout.fields, [&](std::size_t i, const auto& f) {
            using M = typename std::decay_t<decltype(f)>::member_type;
            if (i > 0) d.raw(", ");
            d.raw(f.name);
            d.raw(": ");
            Codec<M>::debug(d, value.*(f.member));
        });
        d.raw(" }");
    }
}

// After the fields of an object: missing ones take their default or fail, first in order.
template <class T, class Layout>
bool finish_fields(Reader& r, T& value, const Layout& layout, const std::array<bool, Layout::field_count>& seen) {
    bool ok = true;
    for_each_indexed(layout.fields, [&](std::size_t i, const auto& f) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        if (!ok || seen[i]) return;
        if (f.defaulted || is_optional<M>::value) {
            value.*(f.member) = M{};
        } else {
            ok = r.fail_unpositioned(missing_field(f.name));
        }
    });
    return ok;
}

// The fields given as an array, in order.
template <class T, class Layout>
bool read_fields_seq(Reader& r, T& value, const Layout& layout) {
    bool first = true;
    bool ok = true;
    for_each_indexed(layout.fields, [&](std::size_t i, const auto& f) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        if (!ok) return;
        int more = r.next_element(first);
        if (more < 0) {
            ok = false;
        } else if (more == 0) {
            if (f.defaulted) {
                value.*(f.member) = M{};
            } else {
                ok = r.fail_unpositioned(invalid_length(i, with_elements(layout.expecting(), Layout::field_count)));
            }
        } else {
            ok = Codec<M>::read(r, value.*(f.member));
        }
    });
    if (!ok) return false;
    // Values beyond the last field: counted to the end of the array, then refused.
    std::size_t count = Layout::field_count;
    for (int more = r.next_element(first); more != 0; more = r.next_element(first)) {
        if (more < 0 || !r.ignore_value()) return false;
        ++count;
    }
    if (count == Layout::field_count) return true;
    return r.fail_unpositioned(
        invalid_length(count, with_elements(layout.expecting(), Layout::field_count)));
}

// The fields given as an object, in any order.
template <class T, class Layout>
bool read_fields_map(Reader& r, T& value, const Layout& layout) {
    std::array<bool, Layout::field_count> seen{};
    bool first = true;
    std::string key;
    for (;;) {
        int more = r.next_key(first);
        if (more < 0) return false;
        if (more == 0) break;
        if (!r.parse_string(key)) return false;
        int index = field_index(layout, key);
        if (index < 0) {
            if (layout.deny_unknown) return r.fail_unpositioned(unknown_field(key, field_names(layout)));
            if (!r.parse_object_colon() || !r.ignore_value()) return false;
            continue;
        }
        auto i = static_cast<std::size_t>(index);
        bool ok = with_field(layout, i, [&](const auto& f) {
            using M = typename std::decay_t<decltype(f)>::member_type;
            if (seen[i]) return r.fail_unpositioned(duplicate_field(f.name));
            seen[i] = true;
            return r.parse_object_colon() && Codec<M>::read(r, value.*(f.member));
        });
        if (!ok) return false;
    }
    return finish_fields(r, value, layout, seen);
}

// A record: an object or an array of its field values.
template <class T, class Layout>
bool read_record(Reader& r, T& value, const Layout& layout) {
    int b = r.parse_whitespace();
    if (b < 0) return r.fail_peek("EOF while parsing a value");
    bool ok;
    if (b == '[') {
        if (!r.enter()) return false;
        r.eat();
        ok = read_fields_seq(r, value, layout);
        r.leave();
        ok = r.end_seq(ok) && ok;
    } else if (b == '{') {
        if (!r.enter()) return false;
        r.eat();
        ok = read_fields_map(r, value, layout);
        r.leave();
        ok = r.end_map(ok) && ok;
    } else {
        return r.invalid_type_here(layout.expecting());
    }
    if (!ok) r.fix_position();
    return ok;
}

// A record from a value read whole; errors get their position from the enclosing value.
template <class T, class Layout>
bool read_record_content(Reader& r, const Content& c, T& value, const Layout& layout) {
    if (c.kind == Content::Kind::Seq) {
        bool ok = true;
        for_each_indexed(layout.fields, [&](std::size_t i, const auto& f) {
            using M = typename std::decay_t<decltype(f)>::member_type;
            if (!ok) return;
            if (i < c.seq.size()) {
                ok = Codec<M>::read_content(r, c.seq[i], value.*(f.member));
            } else if (f.defaulted) {
                value.*(f.member) = M{};
            } else {
                ok = r.fail_unpositioned(invalid_length(i, with_elements(layout.expecting(), Layout::field_count)));
            }
        });
        if (!ok) return false;
        if (c.seq.size() > Layout::field_count)
            return r.fail_unpositioned(invalid_length(
                c.seq.size(), with_elements(layout.expecting(), Layout::field_count)));
        return true;
    }
    if (c.kind == Content::Kind::Map) {
        std::array<bool, Layout::field_count> seen{};
        for (std::size_t m = 0; m < c.keys.size(); ++m) {
            const std::string& key = c.keys[m];
            const Content& item = c.values[m];
            int index = field_index(layout, key);
            if (index < 0) {
                if (layout.deny_unknown) return r.fail_unpositioned(unknown_field(key, field_names(layout)));
                continue;
            }
            auto i = static_cast<std::size_t>(index);
            bool ok = with_field(layout, i, [&](const auto& f) {
                using M = typename std::decay_t<decltype(f)>::member_type;
                if (seen[i]) return r.fail_unpositioned(duplicate_field(f.name));
                seen[i] = true;
                return Codec<M>::read_content(r, item, value.*(f.member));
            });
            if (!ok) return false;
        }
        return finish_fields(r, value, layout, seen);
    }
    return r.fail_unpositioned(invalid_type(c.unexpected(), layout.expecting()));
}

template <class Layout>
std::vector<std::string_view> variant_names(const Layout& layout) {
    std::vector<std::string_view> names;
    for_each_indexed(layout.variants, [&](std::size_t, const auto& v) { names.push_back(v.json_name); });
    return names;
}

// Sets `target` to alternative `index` and calls `f(alternative, layout)`.
template <class Variant, class Layouts, class F>
bool with_variant(Variant& target, const Layouts& layouts, std::size_t index, F&& f) {
    bool result = false;
    for_each_indexed(layouts, [&](std::size_t k, const auto& layout) {
        using A = typename std::decay_t<decltype(layout)>::type;
        if (k != index) return;
        auto& alt = target.template emplace<A>();
        result = f(alt, layout);
    });
    return result;
}

// Calls `f(alternative, layout)` for the alternative `target` holds.
template <class Variant, class Layouts, class F>
void visit_variant(const Variant& target, const Layouts& layouts, F&& f) {
    for_each_indexed(layouts, [&](std::size_t k, const auto& layout) {
        using A = typename std::decay_t<decltype(layout)>::type;
        if (k != target.index()) return;
        f(*std::get_if<A>(&target), layout);
    });
}

template <class Layout>
auto with_union_name(Layout layout, std::string_view union_name) {
    layout.union_name = union_name;
    return layout;
}

}  // namespace detail

template <class T, class... Fs>
struct RecordCodec {
    static constexpr const auto& layout() { return Form<T>::layout; }
    static void write(Writer& w, const T& v) {
        w.begin_object();
        detail::write_fields(w, v, layout());
        w.end_object();
    }
    static bool read(Reader& r, T& v) { return detail::read_record(r, v, layout()); }
    static bool read_content(Reader& r, const Content& c, T& v) { return detail::read_record_content(r, c, v, layout()); }
    static void debug(DebugWriter& d, const T& v) { detail::debug_record(d, v, layout()); }
};

// Externally tagged: {"Name":{fields}}; the fields may also be an array.
template <class T>
struct ExternalUnionCodec {
    static constexpr const auto& layout() { return Form<T>::layout; }

    static void write(Writer& w, const T& v) {
        detail::visit_variant(detail::alternatives(v), layout().variants, [&](const auto& alt, const auto& vs) {
            w.begin_object();
            w.key(vs.json_name);
            w.begin_object();
            detail::write_fields(w, alt, vs);
            w.end_object();
            w.end_object();
        });
    }

    static bool read(Reader& r, T& v) {
        auto names = detail::variant_names(layout());
        int b = r.parse_whitespace();
        if (b == '{') {
            if (!r.enter()) return false;
            r.eat();
            int index = r.read_identifier(names, "variant identifier");
            if (index < 0 || !r.parse_object_colon()) return false;
            bool ok = detail::with_variant(detail::alternatives(v), layout().variants, static_cast<std::size_t>(index),
                                           [&](auto& alt, const auto& vs) {
                                               return detail::read_record(r, alt, detail::with_union_name(vs, layout().name));
                                           });
            if (!ok) return false;
            r.leave();
            int c = r.parse_whitespace();
            if (c == '}') {
                r.eat();
                return true;
            }
            if (c >= 0) return r.fail("expected value");
            return r.fail("EOF while parsing an object");
        }
        if (b == '"') {
            if (r.read_identifier(names, "variant identifier") < 0) return false;
            return r.fail(invalid_type(Unexpected::unit_variant(), "struct variant"));
        }
        if (b < 0) return r.fail_peek("EOF while parsing a value");
        return r.invalid_type_here("enum " + std::string(layout().name));
    }

    static void debug(DebugWriter& d, const T& v) {
        detail::visit_variant(detail::alternatives(v), layout().variants,
                              [&](const auto& alt, const auto& vs) { detail::debug_record(d, alt, vs); });
    }
};

// Internally tagged: {"tag":"name", fields...}, or [tag, fields...]. The tag may stand
// anywhere in the object, so the other keys are held until the object ends.
template <class T>
struct InternalUnionCodec {
    static constexpr const auto& layout() { return Form<T>::layout; }

    static void write(Writer& w, const T& v) {
        detail::visit_variant(detail::alternatives(v), layout().variants, [&](const auto& alt, const auto& vs) {
            w.begin_object();
            w.key(layout().tag);
            w.string(vs.json_name);
            detail::write_fields(w, alt, vs);
            w.end_object();
        });
    }

    static bool read(Reader& r, T& v) {
        auto names = detail::variant_names(layout());
        int b = r.parse_whitespace();
        if (b < 0) return r.fail_peek("EOF while parsing a value");
        int index = -1;
        Content rest;
        bool ok;
        if (b == '{') {
            if (!r.enter()) return false;
            r.eat();
            ok = read_tagged_map(r, names, index, rest);
            r.leave();
            ok = r.end_map(ok) && ok;
        } else if (b == '[') {
            if (!r.enter()) return false;
            r.eat();
            ok = read_tagged_seq(r, names, index, rest);
            r.leave();
            ok = r.end_seq(ok) && ok;
        } else {
            std::string expecting = "internally tagged enum " + std::string(layout().name);
            return r.invalid_type_here(expecting);
        }
        if (!ok) {
            r.fix_position();
            return false;
        }
        // The variant's fields come from the held value; errors there take the position of
        // whatever encloses this value.
        return detail::with_variant(detail::alternatives(v), layout().variants, static_cast<std::size_t>(index),
                                    [&](auto& alt, const auto& vs) {
                                        using VS = std::decay_t<decltype(vs)>;
                                        if constexpr (VS::field_count == 0) {
                                            (void)alt;
                                            if (rest.kind == Content::Kind::Seq && !rest.seq.empty())
                                                return r.fail_unpositioned(invalid_length(rest.seq.size(), expected_in_seq(0)));
                                            return true;
                                        } else {
                                            return detail::read_record_content(r, rest, alt, detail::with_union_name(vs, layout().name));
                                        }
                                    });
    }

    static void debug(DebugWriter& d, const T& v) {
        detail::visit_variant(detail::alternatives(v), layout().variants,
                              [&](const auto& alt, const auto& vs) { detail::debug_record(d, alt, vs); });
    }

private:
    static bool read_tagged_map(Reader& r, const std::vector<std::string_view>& names, int& index, Content& rest) {
        rest.kind = Content::Kind::Map;
        bool first = true;
        std::string key;
        for (;;) {
            int more = r.next_key(first);
            if (more < 0) return false;
            if (more == 0) break;
            if (!r.parse_string(key)) return false;
            if (key == layout().tag) {
                if (index >= 0) return r.fail_unpositioned(duplicate_field(layout().tag));
                if (!r.parse_object_colon()) return false;
                index = r.read_identifier(names, "variant identifier");
                if (index < 0) return false;
                continue;
            }
            if (!r.parse_object_colon()) return false;
            rest.keys.push_back(key);
            rest.values.emplace_back();
            if (!r.parse_content(rest.values.back())) return false;
        }
        if (index < 0) return r.fail_unpositioned(missing_field(layout().tag));
        return true;
    }

    static bool read_tagged_seq(Reader& r, const std::vector<std::string_view>& names, int& index, Content& rest) {
        rest.kind = Content::Kind::Seq;
        bool first = true;
        int more = r.next_element(first);
        if (more < 0) return false;
        if (more == 0) return r.fail_unpositioned(missing_field(layout().tag));
        index = r.read_identifier(names, "variant identifier");
        if (index < 0) return false;
        for (;;) {
            more = r.next_element(first);
            if (more < 0) return false;
            if (more == 0) return true;
            rest.seq.emplace_back();
            if (!r.parse_content(rest.seq.back())) return false;
        }
    }
};

// Enumeration without data: "Name", or {"Name":null}.
template <class E>
struct UnitEnumCodec {
    static constexpr const auto& layout() { return Form<E>::layout; }

    static std::vector<std::string_view> names() {
        std::vector<std::string_view> out;
        for (const auto& n : layout().names) out.push_back(n.json_name);
        return out;
    }

    static const EnumName<E>* find(E value) {
        for (const auto& n : layout().names)
            if (n.value == value) return &n;
        return nullptr;
    }

    static void write(Writer& w, E v) {
        const auto* n = find(v);
        w.string(n ? n->json_name : std::string_view());
    }

    static bool read(Reader& r, E& v) {
        auto all = names();
        int b = r.parse_whitespace();
        if (b == '{') {
            if (!r.enter()) return false;
            r.eat();
            int index = r.read_identifier(all, "variant identifier");
            if (index < 0 || !r.parse_object_colon() || !r.read_unit()) return false;
            r.leave();
            int c = r.parse_whitespace();
            if (c == '}') {
                r.eat();
            } else if (c >= 0) {
                return r.fail("expected value");
            } else {
                return r.fail("EOF while parsing an object");
            }
            v = layout().names[static_cast<std::size_t>(index)].value;
            return true;
        }
        if (b == '"') {
            int index = r.read_identifier(all, "variant identifier");
            if (index < 0) return false;
            v = layout().names[static_cast<std::size_t>(index)].value;
            return true;
        }
        if (b < 0) return r.fail_peek("EOF while parsing a value");
        return r.invalid_type_here("enum " + std::string(layout().name));
    }

    static bool read_content(Reader& r, const Content& c, E& v) {
        auto all = names();
        const std::string* name = nullptr;
        if (c.kind == Content::Kind::String) {
            name = &c.string;
        } else if (c.kind == Content::Kind::Map) {
            if (c.keys.size() != 1) return r.fail_unpositioned(invalid_value(Unexpected::map(), "map with a single key"));
            name = &c.keys[0];
        } else {
            return r.fail_unpositioned(invalid_type(c.unexpected(), "string or map"));
        }
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (all[k] != *name) continue;
            const Content* inner = c.kind == Content::Kind::Map ? &c.values[0] : nullptr;
            bool unit = inner == nullptr || inner->kind == Content::Kind::Null ||
                        (inner->kind == Content::Kind::Map && inner->keys.empty());
            if (!unit) return r.fail_unpositioned(invalid_type(inner->unexpected(), "unit"));
            v = layout().names[k].value;
            return true;
        }
        return r.fail_unpositioned(unknown_variant(*name, all));
    }

    static void debug(DebugWriter& d, E v) {
        const auto* n = find(v);
        d.raw(n ? n->debug_name : std::string_view());
    }
};

namespace detail {

template <class S>
struct codec_for_layout;
template <class T, class... Fs>
struct codec_for_layout<RecordLayout<T, Fs...>> {
    using type = RecordCodec<T, Fs...>;
};
template <class T, class... Vs>
struct codec_for_layout<ExternalUnionLayout<T, Vs...>> {
    using type = ExternalUnionCodec<T>;
};
template <class T, class... Vs>
struct codec_for_layout<InternalUnionLayout<T, Vs...>> {
    using type = InternalUnionCodec<T>;
};
template <class E, std::size_t N>
struct codec_for_layout<UnitEnumLayout<E, N>> {
    using type = UnitEnumCodec<E>;
};

}  // namespace detail

// Every type with a `Form` gets the codec its layout names.
template <class T>
struct Codec<T, std::void_t<decltype(Form<T>::layout)>>
    : detail::codec_for_layout<std::remove_cv_t<decltype(Form<T>::layout)>>::type {};

// The JSON names of a union's variants, in the order of its alternatives.
template <class T>
constexpr auto variant_json_names() {
    return std::apply(
        [](const auto&... v) { return std::array<std::string_view, sizeof...(v)>{v.json_name...}; },
        Form<T>::layout.variants);
}

}  // namespace json_records
