// Any input either reads as a value that writes back to a text reading as the same value, or
// fails with a positioned error; nothing crashes, hangs or leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json_records/records.h"

namespace {

enum class Mode { Fast, Slow };

struct Leaf {
    std::string s;
    std::uint32_t n = 0;
    bool operator==(const Leaf&) const = default;
};

struct Tagged {
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct Pair {
        std::string a;
        std::string b;
        bool operator==(const Pair&) const = default;
    };
    std::variant<Empty, Pair> value;
    bool operator==(const Tagged&) const = default;
};

struct One {
    std::int64_t i = 0;
    bool operator==(const One&) const = default;
};
struct Two {
    std::vector<Leaf> leaves;
    bool operator==(const Two&) const = default;
};
using Either = std::variant<One, Two>;

// Root combines every form below in one record, so one input can reach optional, defaulted, enum,
// union and nested list fields.
struct Root {
    std::optional<Leaf> leaf;
    std::vector<std::optional<std::uint64_t>> numbers;
    Mode mode = Mode::Fast;
    Tagged tagged;
    Either either;
    bool flag = false;
    bool operator==(const Root&) const = default;
};

struct Closed {
    bool a = false;
    bool operator==(const Closed&) const = default;
};

}  // namespace

// Each Form supplies the layout that from_json, to_json and to_debug use for its type.
template <>
struct json_records::Form<Mode> {
    static constexpr auto layout = unit_enum<Mode>("Mode", name(Mode::Fast, "Fast"), name(Mode::Slow, "Slow"));
};
template <>
struct json_records::Form<Leaf> {
    static constexpr auto layout = record<Leaf>("Leaf", field("s", &Leaf::s), field("n", &Leaf::n).with_default());
};
template <>
struct json_records::Form<Tagged> {
    static constexpr auto layout = internal_union<Tagged>(
        "Tagged", "t", variant<Tagged::Empty>("empty", "Empty"),
        variant<Tagged::Pair>("pair", "Pair", field("a", &Tagged::Pair::a), field("b", &Tagged::Pair::b)));
};
template <>
struct json_records::Form<Either> {
    static constexpr auto layout = external_union<Either>("Either", variant<One>("One", "One", field("i", &One::i)),
                                                        variant<Two>("Two", "Two", field("leaves", &Two::leaves)));
};
template <>
struct json_records::Form<Root> {
    static constexpr auto layout = record<Root>(
        "Root", field("leaf", &Root::leaf), field("numbers", &Root::numbers).with_default().skip_when_default(),
        field("mode", &Root::mode), field("tagged", &Root::tagged), field("either", &Root::either),
        field("flag", &Root::flag).with_default());
};
template <>
struct json_records::Form<Closed> {
    static constexpr auto layout = record<Closed>("Closed", field("a", &Closed::a)).deny_unknown_fields();
};

namespace {

template <class T>
void check(std::string_view input) {
    auto value = json_records::from_json<T>(input);
    if (!value) {
        if (value.error().line == 0 || value.error().message.empty()) std::abort();
        return;
    }
    // A value that was read must write back to text that reads as an equal value. Written again,
    // that value must give the very same text, so the text stops changing after one round.
    std::string text = json_records::to_json(*value);
    auto again = json_records::from_json<T>(text);
    if (!again || !(*again == *value)) std::abort();
    if (json_records::to_json(*again) != text) std::abort();
    (void)json_records::to_debug(*value);
}

}  // namespace

// Each input is read as four unrelated target types: an open record, a closed record, a list of
// unions and a plain string. Any broken property ends in abort, which the fuzzer reports.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check<Root>(input);
    check<Closed>(input);
    check<std::vector<Tagged>>(input);
    check<std::string>(input);
    return 0;
}
