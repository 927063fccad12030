// The compact JSON writer: no white space, keys in the order they are written, texts with the
// minimal escapes (quotation mark, backslash, control characters; everything else verbatim).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json_records {

class Writer {
public:
    // Appends to `out`.
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view text);
    void boolean(bool value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value);
    // The shortest form that reads back as `value`; null for infinities and NaN, which JSON
    // cannot hold.
    void f64(double value);
    void null();
    // A value already written as JSON by another writer, appended as it is.
    void raw(std::string_view json);

private:
    void before_value();

    std::string& out_;
    std::vector<bool> first_;  // one per open container: no member written yet
    bool after_key_ = false;
};

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

struct Content;
// Writes a value held whole (Reader::parse_content), members in their order.
void write_content(Writer& w, const Content& value);

}  // namespace json_records
