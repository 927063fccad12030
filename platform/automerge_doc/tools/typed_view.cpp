/*
 * Renders a document as one JSON line: its heads as hex strings, then the root object with every
 * value wrapped in a one-key object that names its kind. Viewer walks the tree from the root. Maps
 * list array-index keys first, in numeric order, then the other keys in the order keys() gives, as
 * JS objects do. Lists are read by index, texts come out as strings, and tables or unknown ids get
 * placeholders. With conflicts on, an entry that holds several values becomes an object keyed by
 * "counter@actorhex". Numbers respect JS limits: large integers are quoted, doubles print as JS
 * prints them, and out-of-range timestamps become null.
 */
#include "automerge_doc/tools/typed_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "json_records/writer.h"

namespace automerge_doc::tools {
namespace {

// 2^53 - 1 = 9007199254740991, the largest integer a double holds exactly.
constexpr std::int64_t kMaxSafe = (std::int64_t{1} << 53) - 1;
// JS Date range, ±100,000,000 days in milliseconds.
constexpr double kMaxDateMs = 8.64e15;

void hex_into(std::string& out, std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    for (auto b : bytes) out += {digits[b >> 4], digits[b & 15]};
}

// A finite double as JS Number.prototype.toString prints it.
void double_into(std::string& out, double v) {
    // NaN and ±infinity become null, as JSON.stringify writes them.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0) {
        out += '0';  // -0 prints as 0
        return;
    }
    char buf[64];
    // With no precision given, to_chars writes the shortest digits that read back to the same
    // double: 1234.5 gives "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // v = 0.digits × 10^n
    out += sign;
    // Whole numbers up to 21 digits are padded with zeros: 1e20 gives digits "1", n=21, so "1"
    // plus 20 zeros; 1e21 has n=22 and falls to the exponent form "1e+21".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += n - 1 >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(n - 1));
    }
}

// Integers outside ±(2^53-1) are written as quoted decimal strings, so 2^53 comes out as
// "9007199254740992" in quotes.
template <class T>
void integer_into(std::string& out, T v) {
    bool safe;
    if constexpr (std::is_signed_v<T>) {
        safe = v >= -kMaxSafe && v <= kMaxSafe;
    } else {
        // Unsigned values are only compared against the upper bound.
        safe = v <= static_cast<std::uint64_t>(kMaxSafe);
    }
    if (safe) {
        out += std::to_string(v);
    } else {
        out += '"' + std::to_string(v) + '"';
    }
}

void scalar_into(std::string& out, const Scalar& s) {
    struct V {
        std::string& out;
        void operator()(const Null&) const { out += R"({"null":null})"; }
        void operator()(bool b) const { out += b ? R"({"bool":true})" : R"({"bool":false})"; }
        void operator()(std::int64_t i) const {
            out += R"({"int":)";
            integer_into(out, i);
            out += '}';
        }
        void operator()(const Uint& u) const {
            out += R"({"uint":)";
            integer_into(out, u.value);
            out += '}';
        }
        void operator()(double d) const {
            out += R"({"f64":)";
            double_into(out, d);
            out += '}';
        }
        void operator()(const std::string& s) const {
            out += R"({"str":)";
            json_records::append_json_string(out, s);
            out += '}';
        }
        void operator()(const ByteString& b) const {
            out += R"({"bytes":")";
            hex_into(out, b.value);
            out += "\"}";
        }
        void operator()(const Counter& c) const {
            out += R"({"counter":)";
            integer_into(out, c.value);
            out += '}';
        }
        void operator()(const Timestamp& t) const {
            out += R"({"timestamp":)";
            // Timestamps beyond the Date range become null; those inside it print as integer
            // milliseconds.
            if (std::abs(static_cast<double>(t.ms)) <= kMaxDateMs) {
                out += std::to_string(t.ms);
            } else {
                out += "null";
            }
            out += '}';
        }
        // The unknown type code is not written.
        void operator()(const UnknownScalar&) const { out += R"({"unknown":"unknown"})"; }
    };
    std::visit(V{out}, s);
}

// Formats an op id as counter, "@", actor in hex: counter 12 from actor {0x01, 0x02} gives
// "12@0102".
std::string op_id_text(const OpId& id) {
    std::string out = std::to_string(id.counter) + "@";
    hex_into(out, id.actor);
    return out;
}

// Whether a property name is an array index, which JS objects list first, in numeric order.
std::optional<std::uint32_t> array_index(std::string_view key) {
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v >= 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

class Viewer {
public:
    Viewer(const Document& doc, bool conflicts) : doc_(doc), conflicts_(conflicts) {}

    void object(std::string& out, const ObjId& obj) {
        const auto type = doc_.object_type(obj);
        if (!type) {
            out += R"({"unknown":"object"})";
            return;
        }
        switch (*type) {
            case ObjType::Map:
            case ObjType::Table: {
                // Keys are split into index keys and names before the table check, so the split
                // also runs for tables.
                std::vector<std::string> keys = doc_.keys(obj);
                std::vector<std::pair<std::uint32_t, std::size_t>> indices;
                std::vector<std::size_t> names;
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    if (auto idx = array_index(keys[i])) {
                        indices.emplace_back(*idx, i);
                    } else {
                        names.push_back(i);
                    }
                }
                // Sorting the (index, position) pairs orders index keys numerically: "10" follows
                // "2".
                std::sort(indices.begin(), indices.end());
                if (*type == ObjType::Table) {
                    // The reference's view has no form for a table.
                    out += R"({"unknown":"table"})";
                    return;
                }
                out += R"({"map":{)";
                bool first = true;
                // Writes one key and its entry, putting a comma before each key but the first;
                // every key gets both its full value set and its winning value.
                const auto field = [&](std::size_t i) {
                    if (!first) out += ',';
                    first = false;
                    json_records::append_json_string(out, keys[i]);
                    out += ':';
                    entry(out, doc_.get_all(obj, keys[i]), doc_.get(obj, keys[i]));
                };
                for (const auto& [idx, i] : indices) field(i);
                for (std::size_t i : names) field(i);
                out += "}}";
                return;
            }
            case ObjType::List: {
                out += R"({"list":[)";
                const std::size_t n = doc_.length(obj);
                for (std::size_t i = 0; i < n; ++i) {
                    if (i) out += ',';
                    entry(out, doc_.get_all(obj, i), doc_.get(obj, i));
                }
                out += "]}";
                return;
            }
            case ObjType::Text: {
                out += R"({"text":)";
                auto text = doc_.text(obj);
                // A text that cannot be read prints as an empty string.
                json_records::append_json_string(out, text ? *text : std::string());
                out += '}';
                return;
            }
        }
    }

private:
    void value(std::string& out, const Value& v) {
        if (const auto* ref = std::get_if<ObjRef>(&v)) {
            object(out, ref->id);
        } else {
            scalar_into(out, std::get<Scalar>(v));
        }
    }

    // The conflict form is used only when conflicts are on, get_all succeeded and the entry holds
    // more than one value; otherwise the winner prints, and a missing or failed winner prints the
    // null form.
    void entry(std::string& out, const Result<std::vector<ValueWithId>>& all, const Result<std::optional<Value>>& winner) {
        if (conflicts_ && all && all->size() > 1) {
            out += R"({"conflict":{)";
            for (std::size_t i = 0; i < all->size(); ++i) {
                if (i) out += ',';
                json_records::append_json_string(out, op_id_text((*all)[i].id));
                out += ':';
                value(out, (*all)[i].value);
            }
            out += "}}";
            return;
        }
        if (winner && *winner) {
            value(out, **winner);
        } else {
            out += R"({"null":null})";
        }
    }

    const Document& doc_;
    bool conflicts_;
};

}  // namespace

// Heads are written before the root, each as a quoted hex string in the order heads() returns
// them.
std::string typed_view(Document& doc, bool conflicts) {
    std::string out = R"({"heads":[)";
    const auto heads = doc.heads();
    for (std::size_t i = 0; i < heads.size(); ++i) {
        if (i) out += ',';
        out += '"';
        hex_into(out, heads[i]);
        out += '"';
    }
    out += R"(],"root":)";
    Viewer(doc, conflicts).object(out, ObjId::root());
    out += '}';
    return out;
}

// The message is escaped as a JSON string, so any file name or error text keeps the output one
// line of valid JSON.
std::string error_line(std::string_view message) {
    std::string out = R"({"error":)";
    json_records::append_json_string(out, message);
    out += '}';
    return out;
}

}  // namespace automerge_doc::tools
