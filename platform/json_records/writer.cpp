/*
 * Builds compact JSON by appending to a caller's string. append_json_string quotes texts, and
 * write_content walks a Content tree through the Writer. Writer places commas from a stack of
 * flags, one per open container, plus a flag set by key. Every value passes through before_value;
 * each begin needs its matching end, and each key needs exactly one value after it.
 */
#include "json_records/writer.h"

#include <charconv>
#include <cmath>

#include "json_records/reader.h"

namespace json_records {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 up pass unchanged, 0x7f and every byte above it included, except the
        // quote and backslash; no UTF-8 check is made.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the run of plain bytes before the one being escaped, then starts the next run
        // after it.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.substr(run));
    out += '"';
}

void Writer::before_value() {
    // The value after a key takes no comma, since key already placed one if needed.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At top level nothing is added. Inside a container a comma precedes every member after the
    // first.
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
}

// Pops the innermost flag without calling before_value, so it needs a matching begin_object.
void Writer::end_object() {
    out_ += '}';
    first_.pop_back();
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void Writer::end_array() {
    out_ += ']';
    first_.pop_back();
}

void Writer::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::u64(std::uint64_t value) {
    before_value();
    // 24 bytes hold the 20 digits of the u64 maximum, or the 19 digits and sign of the i64
    // minimum.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t value) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void Writer::f64(double value) {
    // null calls before_value itself, so commas stay in place.
    if (!std::isfinite(value)) return null();
    before_value();
    char buf[32];
    // to_chars with no format gives the shortest text that reads back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

void write_content(Writer& w, const Content& value) {
    switch (value.kind) {
        case Content::Kind::Null:
            return w.null();
        case Content::Kind::Bool:
            return w.boolean(value.boolean);
        case Content::Kind::Number:
            switch (value.number.kind) {
                case Number::Kind::U64:
                    return w.u64(value.number.u);
                case Number::Kind::I64:
                    return w.i64(value.number.i);
                case Number::Kind::F64:
                    return w.f64(value.number.f);
            }
            return w.null();
        case Content::Kind::String:
            return w.string(value.string);
        case Content::Kind::Seq:
            w.begin_array();
            for (const Content& element : value.seq) write_content(w, element);
            return w.end_array();
        case Content::Kind::Map:
            w.begin_object();
            // Keys and values are paired by index, stopping at the shorter list.
            for (std::size_t i = 0; i < value.keys.size() && i < value.values.size(); ++i) {
                w.key(value.keys[i]);
                write_content(w, value.values[i]);
            }
            return w.end_object();
    }
    // A kind not listed above writes null.
    w.null();
}

}  // namespace json_records
