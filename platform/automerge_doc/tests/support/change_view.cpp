/*
 * Turns a decoded change into the JSON change view that the oracle scripts also produce, so that a
 * change read by this code and one read by the reference library compare as plain JSON values.
 * change_view walks the change's ops, names each action, writes op ids as "counter@actorhex" and
 * sends scalars through typed_scalar, while to_hex writes every byte field. Integers that a
 * JavaScript number cannot hold exactly become decimal strings, so both sides print the same text.
 */
#include "automerge_doc/tests/support/change_view.h"

#include <variant>

namespace automerge_doc::testing {

namespace {

// Merges several lambdas into one callable that has all their call operators, so std::visit in
// typed_scalar picks the lambda matching the type the variant holds.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas passed in.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// 2^53 - 1 is the largest integer that a double, and so a JavaScript number, holds exactly.
constexpr std::int64_t kMaxSafe = (std::int64_t{1} << 53) - 1;

nlohmann::json json_int(std::int64_t v) {
    // Example: -42 stays the number -42, while 1 << 60 becomes the string "1152921504606846976".
    if (v >= -kMaxSafe && v <= kMaxSafe) return v;
    return std::to_string(v);
}

nlohmann::json json_uint(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(kMaxSafe)) return v;
    return std::to_string(v);
}

// Example: counter 5 of actor bytes {0xab, 0x01} gives "5@ab01".
std::string op_id(const OpId& id) { return std::to_string(id.counter) + "@" + to_hex(id.actor); }

const char* action_name(const ChangeOp& op) {
    switch (op.action) {
        case Action::MakeMap: return "makeMap";
        case Action::Set: return "set";
        case Action::MakeList: return "makeList";
        case Action::Del: return "del";
        case Action::MakeText: return "makeText";
        case Action::Inc: return "inc";
        case Action::MakeTable: return "makeTable";
        // A mark op that carries a name opens a mark, and one without a name closes it.
        case Action::Mark: return op.mark_name ? "markBegin" : "markEnd";
    }
    // Reached only for an action value outside the enumerators listed above.
    return "?";
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // The high nibble comes first and the digits are lowercase, so {0x0f, 0xa0} gives "0fa0".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

Bytes from_hex(std::string_view hex) {
    Bytes out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int high = -1;
    for (char c : hex) {
        const int n = nibble(c);
        // Example: "ab cd" gives {0xab, 0xcd}, and a lone digit left over at the end is dropped.
        if (n < 0) continue;  // spaces and separators
        if (high < 0) {
            high = n;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | n));
            high = -1;
        }
    }
    return out;
}

nlohmann::json typed_scalar(const Scalar& value) {
    return std::visit(
        Overloaded{
            [](const Null&) { return nlohmann::json{{"null", nullptr}}; },
            [](bool b) { return nlohmann::json{{"bool", b}}; },
            [](std::int64_t i) { return nlohmann::json{{"int", json_int(i)}}; },
            [](const Uint& u) { return nlohmann::json{{"uint", json_uint(u.value)}}; },
            [](double d) { return nlohmann::json{{"f64", d}}; },
            [](const std::string& s) { return nlohmann::json{{"str", s}}; },
            [](const ByteString& b) { return nlohmann::json{{"bytes", to_hex(b.value)}}; },
            [](const Counter& c) { return nlohmann::json{{"counter", json_int(c.value)}}; },
            [](const Timestamp& t) { return nlohmann::json{{"timestamp", json_int(t.ms)}}; },
            [](const UnknownScalar& u) { return nlohmann::json{{"unknown", std::to_string(u.code)}}; },
        },
        value);
}

nlohmann::json change_view(const Change& change, const ChangeHash& hash) {
    nlohmann::json deps = nlohmann::json::array();
    for (const auto& d : change.deps) deps.push_back(to_hex(d));
    nlohmann::json ops = nlohmann::json::array();
    for (const auto& op : change.ops) {
        nlohmann::json o;
        o["action"] = action_name(op);
        // An op on an object with no id targets the root.
        o["obj"] = op.obj.id ? op_id(*op.obj.id) : "_root";
        if (const auto* key = std::get_if<std::string>(&op.key)) {
            o["key"] = *key;
        } else {
            const auto& elem = std::get<ElemKey>(op.key).elem;
            // An element key with no element means an insert at the head of the sequence.
            o["elemId"] = elem ? op_id(*elem) : "_head";
        }
        o["insert"] = op.insert;
        // Only set, inc and a named mark carry a value; other ops leave the field out entirely.
        if (op.action == Action::Set || op.action == Action::Inc ||
            (op.action == Action::Mark && op.mark_name))
            o["value"] = typed_scalar(op.value);
        nlohmann::json pred = nlohmann::json::array();
        for (const auto& p : op.pred) pred.push_back(op_id(p));
        o["pred"] = pred;
        // expand is written on both mark ends, but name only on the opening one.
        if (op.action == Action::Mark) o["expand"] = op.expand;
        if (op.mark_name) o["name"] = *op.mark_name;
        ops.push_back(std::move(o));
    }
    // An absent message becomes JSON null rather than an empty string, so the two stay distinct in
    // comparison.
    return nlohmann::json{
        {"hash", to_hex(hash)},
        {"actor", to_hex(change.actor)},
        {"seq", change.seq},
        {"startOp", change.start_op},
        {"time", change.time},
        {"message", change.message ? nlohmann::json(*change.message) : nlohmann::json(nullptr)},
        {"deps", deps},
        {"extra", to_hex(change.extra)},
        {"ops", ops},
    };
}

}  // namespace automerge_doc::testing
