// The building blocks on small records of their own: object and array forms, defaults and
// skipped fields, refused keys, the unions and enumerations, and the diagnostic text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json_records/records.h"

namespace json_records {
namespace {

enum class Color { Red, Green };

// Read from an object by key or from an array by position; tags is the only field given a default.
struct Item {
    std::string name;
    std::uint64_t count = 0;
    std::optional<std::string> note;
    std::vector<Color> tags;  // may be left out; not written while empty
    bool operator==(const Item&) const = default;
};

// With unknown keys denied, any key but on is an error instead of being skipped.
struct Strict {
    bool on = false;
    bool operator==(const Strict&) const = default;
};

// Internally tagged: the tag key sits beside the held alternative's own fields in one object.
struct Shape {
    struct Dot {
        bool operator==(const Dot&) const = default;
    };
    struct Line {
        std::string from;
        std::string to;
        bool operator==(const Line&) const = default;
    };
    std::variant<Dot, Line> value;
    bool operator==(const Shape&) const = default;
};

// Alternatives of an externally tagged union, written as one key naming the alternative.
struct Big {
    std::uint32_t w = 0;
    bool operator==(const Big&) const = default;
};
struct Small {
    std::string s;
    bool operator==(const Small&) const = default;
};
using Size = std::variant<Big, Small>;

}  // namespace

template <>
struct Form<Color> {
    // Each name gives the JSON text first and the debug text second, so JSON reads "red" while
    // to_debug shows Red.
    static constexpr auto layout = unit_enum<Color>("Color", name(Color::Red, "red", "Red"), name(Color::Green, "green", "Green"));
};

template <>
struct Form<Item> {
    // Fields are written in this order and read by position from an array. with_default lets tags
    // be left out, and skip_when_default keeps an empty list out of the output.
    static constexpr auto layout = record<Item>(
        "Item", field("name", &Item::name), field("count", &Item::count), field("note", &Item::note),
        field("tags", &Item::tags).with_default().skip_when_default());
};

template <>
struct Form<Strict> {
    // An unknown key becomes an error naming the expected fields.
    static constexpr auto layout = record<Strict>("Strict", field("on", &Strict::on)).deny_unknown_fields();
};

template <>
struct Form<Shape> {
    // "kind" is the tag key. Each variant gives its JSON tag, then its debug name, then the fields
    // of that alternative.
    static constexpr auto layout = internal_union<Shape>(
        "Shape", "kind", variant<Shape::Dot>("dot", "Dot"),
        variant<Shape::Line>("line", "Line", field("from", &Shape::Line::from), field("to", &Shape::Line::to)));
};

template <>
struct Form<Size> {
    // For these variants the JSON name and debug name are the same.
    static constexpr auto layout = external_union<Size>("Size", variant<Big>("Big", "Big", field("w", &Big::w)),
                                                      variant<Small>("Small", "Small", field("s", &Small::s)));
};

namespace {

template <class T>
std::string error_of(const std::string& input) {
    auto r = from_json<T>(input);
    return r ? std::string("accepted") : r.error().text();
}

TEST(RecordBlock, WritesFieldsInOrderAndReadsEitherForm) {
    Item item{"a", 3, std::nullopt, {Color::Green}};
    // An empty optional is written as null, not left out.
    EXPECT_EQ(to_json(item), R"({"name":"a","count":3,"note":null,"tags":["green"]})");
    EXPECT_EQ(to_json(Item{"a", 3, "n", {}}), R"({"name":"a","count":3,"note":"n"})");
    EXPECT_EQ(*from_json<Item>(R"({"tags":[{"green":null}],"count":3,"name":"a","other":[1]})"), item);
    // The array form holds the fields in declared order, with each enum in either of its forms.
    EXPECT_EQ(*from_json<Item>(R"(["a",3,null,["green"]])"), item);
    // An optional may be left out of an object, not off an array; a defaulted field may be both.
    EXPECT_EQ(*from_json<Item>(R"({"name":"a","count":3})"), (Item{"a", 3, std::nullopt, {}}));
    EXPECT_EQ(*from_json<Item>(R"(["a",3,"n"])"), (Item{"a", 3, "n", {}}));
    // to_debug uses debug names, and None for an empty optional.
    EXPECT_EQ(to_debug(item), R"(Item { name: "a", count: 3, note: None, tags: [Green] })");
}

TEST(RecordBlock, Errors) {
    // A missing field is found at the closing brace (column 11). A repeated key is refused at its
    // closing quote (29), before its value. A wrong array length is reported only after the whole
    // array, nested extras included, is read. tags takes no null although it may be left out.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"count":3})", "missing field `name` at line 1 column 11"},
        {R"({"count":3,"name":"a","count":4})", "duplicate field `count` at line 1 column 29"},
        {R"({"name":"a","count":3} )", "accepted"},
        {R"(["a"])", "invalid length 1, expected struct Item with 4 elements at line 1 column 5"},
        {R"(["a",3,null,[],1])", "invalid length 5, expected struct Item with 4 elements at line 1 column 17"},
        {R"(["a",3,null,[],1,[2,{}]])", "invalid length 6, expected struct Item with 4 elements at line 1 column 24"},
        {R"(["a",3,null,[],1,)", "EOF while parsing a value at line 1 column 17"},
        {R"("a")", "invalid type: string \"a\", expected struct Item at line 1 column 3"},
        {R"({"name":"a","count":3,"tags":["blue"]})", "unknown variant `blue`, expected `red` or `green` at line 1 column 36"},
        {R"({"name":"a","count":3,"tags":null})", "invalid type: null, expected a sequence at line 1 column 33"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(error_of<Item>(input), expected) << input;
    // The unknown key is refused at its closing quote, column 16.
    EXPECT_EQ(error_of<Strict>(R"({"on":true,"off":1})"), "unknown field `off`, expected `on` at line 1 column 16");
}

TEST(InternalUnionBlock, TagAnywhereAndFieldsFromTheHeldValue) {
    Shape line{Shape::Line{"a", "b"}};
    EXPECT_EQ(to_json(line), R"({"kind":"line","from":"a","to":"b"})");
    EXPECT_EQ(to_json(Shape{Shape::Dot{}}), R"({"kind":"dot"})");
    // The tag may come last, and the unknown key x is skipped.
    EXPECT_EQ(*from_json<Shape>(R"({"to":"b","x":[1],"from":"a","kind":"line"})"), line);
    // In array form the tag comes first and the alternative's fields follow by position.
    EXPECT_EQ(*from_json<Shape>(R"(["line","a","b"])"), line);
    // Keys that belong to another alternative are skipped without their types being checked, so
    // "from":1 does not fail a dot.
    EXPECT_EQ(*from_json<Shape>(R"({"kind":"dot","from":1})"), Shape{Shape::Dot{}});
    EXPECT_EQ(to_debug(line), R"(Line { from: "a", to: "b" })");
    // An alternative without fields is shown by its debug name alone.
    EXPECT_EQ(to_debug(Shape{Shape::Dot{}}), "Dot");
    // An empty object and an empty array both lack kind at column 2. An array's length counts only
    // the elements after the tag.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "missing field `kind` at line 1 column 2"},
        {R"([])", "missing field `kind` at line 1 column 2"},
        {R"({"kind":"arc"})", "unknown variant `arc`, expected `dot` or `line` at line 1 column 13"},
        {R"({"kind":"dot","kind":"dot"})", "duplicate field `kind` at line 1 column 20"},
        {R"({"kind":"line","from":"a"})", "missing field `to` at line 1 column 26"},
        {R"({"kind":"line","from":"a","to":2})", "invalid type: integer `2`, expected a string at line 1 column 33"},
        {R"(["line","a"])", "invalid length 1, expected struct variant Shape::Line with 2 elements at line 1 column 12"},
        {R"(["line","a","b","c"])", "invalid length 3, expected struct variant Shape::Line with 2 elements at line 1 column 20"},
        {R"(["dot",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 9"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum Shape at line 1 column 1"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(error_of<Shape>(input), expected) << input;
}

TEST(ExternalUnionBlock, OneKeyNamingTheAlternative) {
    Size big{Big{7}};
    EXPECT_EQ(to_json(big), R"({"Big":{"w":7}})");
    // White space around tokens is allowed, and the alternative's record may be given in array
    // form.
    EXPECT_EQ(*from_json<Size>(R"( { "Big" : [7] } )"), big);
    EXPECT_EQ(to_debug(Size{Small{"x"}}), R"(Small { s: "x" })");
    // Names match exactly, so "big" is unknown. A second key after the alternative, or an object
    // with no key, stops at "expected value". A bare name is refused as a unit variant.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"big":{"w":7}})", "unknown variant `big`, expected `Big` or `Small` at line 1 column 6"},
        {R"({"Big":{"w":7},"Small":{}})", "expected value at line 1 column 14"},
        {R"({"Big":{"w":7})", "EOF while parsing an object at line 1 column 14"},
        {R"({"Big":7})", "invalid type: integer `7`, expected struct variant Size::Big at line 1 column 8"},
        {R"({"Big":{}})", "missing field `w` at line 1 column 9"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({"Big":[7,8]})", "invalid length 2, expected struct variant Size::Big with 1 element at line 1 column 12"},
        {R"([])", "invalid type: sequence, expected enum Size at line 1 column 0"},
        {R"(5)", "invalid type: integer `5`, expected enum Size at line 1 column 1"},
        {R"(null)", "invalid type: null, expected enum Size at line 1 column 4"},
        {R"(x)", "expected value at line 1 column 1"},
        {R"("Big")", "invalid type: unit variant, expected struct variant at line 1 column 5"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(error_of<Size>(input), expected) << input;
}

TEST(UnionBlocks, VariantNamesInAlternativeOrder) {
    // Computed at compile time, in alternative order, from the JSON names rather than the debug
    // names.
    constexpr auto shapes = variant_json_names<Shape>();
    constexpr auto sizes = variant_json_names<Size>();
    EXPECT_EQ(shapes, (std::array<std::string_view, 2>{"dot", "line"}));
    EXPECT_EQ(sizes, (std::array<std::string_view, 2>{"Big", "Small"}));
}

TEST(UnitEnumBlock, NameOrObjectWithNull) {
    EXPECT_EQ(to_json(Color::Red), R"("red")");
    // The object form needs one key whose value is null. A debug name, a non-null value or a
    // second key is refused.
    EXPECT_EQ(*from_json<Color>(R"({"green":null})"), Color::Green);
    EXPECT_EQ(error_of<Color>(R"("Red")"), "unknown variant `Red`, expected `red` or `green` at line 1 column 5");
    EXPECT_EQ(error_of<Color>(R"({"red":1})"), "invalid type: integer `1`, expected unit at line 1 column 8");
    EXPECT_EQ(error_of<Color>(R"({"red":null,"x":1})"), "expected value at line 1 column 11");
    EXPECT_EQ(error_of<Color>("5"), "invalid type: integer `5`, expected enum Color at line 1 column 1");
    EXPECT_EQ(error_of<Color>("[\"red\"]"), "invalid type: sequence, expected enum Color at line 1 column 0");
    EXPECT_EQ(error_of<Color>("true"), "invalid type: boolean `true`, expected enum Color at line 1 column 4");
}

TEST(Entry, RoundTripsAndNoPartialValues) {
    // The second element carries escaped text, the u64 maximum, an empty but present note and both
    // tags, so the round trip tests each.
    const std::vector<Item> items{{"a", 0, std::nullopt, {}}, {"\xc3\xa9\n\"", 18446744073709551615u, "", {Color::Red, Color::Green}}};
    std::string text = to_json(items);
    auto back = from_json<std::vector<Item>>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, items);
    // Writing the value read back reproduces the identical text.
    EXPECT_EQ(to_json(*back), text);
    // A fault in the last element fails the whole read.
    EXPECT_FALSE(from_json<std::vector<Item>>(R"([{"name":"a","count":1},{"name":"b"}])"));
}

}  // namespace
}  // namespace json_records
