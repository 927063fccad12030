/*
 * Tests two things: parse_headless_request, which reads one JSON line into a HeadlessRequest (a
 * Kind plus fields that depend on the kind) or returns an error text, and RequestLines, which
 * gathers bytes from reads of any size and gives back complete lines. Accepted lines are compared
 * with whole requests through ==, so any field an expected request leaves unset must come out at
 * its default. Refused lines are compared with their exact error strings. `split` drives
 * RequestLines the way a reader would, appending one chunk and then draining every finished line.
 */
#include "welm_ui/headless_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "welm_ui/a11y.h"

namespace welm_ui::launch {
namespace {

using Kind = HeadlessRequest::Kind;

// Builds a request with only the kind set and every other field at its default. It is the expected
// value for commands without arguments, and for commands whose arguments are dropped.
HeadlessRequest of(Kind kind) {
    HeadlessRequest r;
    r.kind = kind;
    return r;
}

TEST(HeadlessRequest, ReadsEachRequest) {
    HeadlessRequest frames = of(Kind::Frames);
    // An "n" of 3 reads as 3 frames.
    frames.frames = 3;
    HeadlessRequest many = of(Kind::Frames);
    // 18446744073709551615, the largest 64-bit unsigned value, is expected to come out as
    // kMaxFramesPerRequest rather than being refused.
    many.frames = kMaxFramesPerRequest;
    HeadlessRequest none = of(Kind::Frames);
    // A negative count such as -4 is expected to read as 0 frames.
    none.frames = 0;
    HeadlessRequest set_text = of(Kind::Semantic);
    set_text.id = "composer";
    set_text.tag = a11y::semantic_tag::set_text;
    set_text.text = "hi";
    // The line for this request has no tag and a number as its text. The expected request keeps
    // only the id, so a missing tag is accepted and a text that is not a string is dropped.
    HeadlessRequest click = of(Kind::Semantic);
    click.id = "send";
    HeadlessRequest action = of(Kind::Action);
    action.action_kind = "chat.send";
    // The line spaces the payload out as {"a":[1, 2]} and puts the keys in another order, but the
    // expected payload is the compact text, so the payload is stored re-serialized rather than as
    // the raw bytes of the line.
    action.payload = R"({"a":[1,2]})";
    HeadlessRequest operation = of(Kind::Operation);
    operation.action_kind = "chat.op";
    // A JSON null payload is expected to be kept as the text "null".
    operation.payload = "null";
    operation.type = 255;  // the low byte, as the framework takes it
    HeadlessRequest snapshot = of(Kind::Snapshot);
    // This path is a string; the last case gives an array instead and expects a snapshot request
    // with its path left at the default.
    snapshot.path = "/tmp/a.png";

    // Pairs each input line with the whole request it must parse to.
    const struct {
        const char* line;
        HeadlessRequest request;
    } cases[] = {
        {R"({"cmd":"quit"})", of(Kind::Quit)},
        {R"({"cmd":"frames"})", of(Kind::Frames)},
        {R"({"cmd":"frames","n":3})", frames},
        {R"({"cmd":"frames","n":18446744073709551615})", many},
        {R"({"cmd":"frames","n":-4})", none},
        {R"({"cmd":"semantic","id":"composer","tag":"set_text","text":"hi"})", set_text},
        {R"({"cmd":"semantic","id":"send","text":7})", click},
        {R"( {"payload" : {"a":[1, 2]}, "kind":"chat.send", "cmd":"action"} )", action},
        {R"({"cmd":"operation","kind":"chat.op","payload":null,"type":-1})", operation},
        {R"({"cmd":"a11y"})", of(Kind::A11y)},
        {R"({"cmd":"doc"})", of(Kind::Doc)},
        {R"({"cmd":"heads"})", of(Kind::Heads)},
        {R"({"cmd":"status"})", of(Kind::Status)},
        {R"({"cmd":"snapshot","path":"/tmp/a.png"})", snapshot},
        {R"({"cmd":"snapshot","path":[]})", of(Kind::Snapshot)},
    };
    // ASSERT_TRUE stops at the first line that fails to parse, printing the line and the parser's
    // error.
    for (const auto& c : cases) {
        auto request = parse_headless_request(c.line);
        ASSERT_TRUE(request) << c.line << ": " << request.error();
        EXPECT_EQ(*request, c.request) << c.line;
    }
}

// Values of the wrong type are answered with an error, never taken as something else.
TEST(HeadlessRequest, RefusesWhatIsNoRequest) {
    // The top-level object plus kMaxRequestDepth arrays makes one level more than the limit, so it
    // is refused. With kMaxRequestDepth - 1 arrays, as in `at_limit`, the line is accepted, which
    // shows that the enclosing object counts as one level.
    const std::string deep = R"({"cmd":"action","kind":"k","payload":)" +
                             std::string(kMaxRequestDepth, '[') +
                             std::string(kMaxRequestDepth, ']') + "}";
    // More opening brackets than the limit allows, but inside a string value, so they add no
    // depth. The unknown "note" key on a doc request is passed over.
    const std::string deep_in_text =
        R"({"cmd":"doc","note":")" + std::string(kMaxRequestDepth + 10, '[') + R"("})";
    // Each line is paired with its exact error. The errors cover input that is empty, not JSON,
    // not an object, or has a cmd that is not a string, plus an invalid UTF-8 byte. They also
    // cover an unknown cmd (named in the message), a frame count that is a string, out of
    // whole-number range (1e300) or a boolean, and semantic requests without an id or with an
    // unknown or non-string tag. Last come an action without a payload, an operation type of 2.5,
    // and nesting past the limit.
    const struct {
        std::string line;
        const char* error;
    } cases[] = {
        {"", "not a request"},
        {"not json", "not a request"},
        {"[]", "not a request"},
        {R"({"cmd":1})", "not a request"},
        {"{\"cmd\":\"doc\",\"x\":\"\xff\"}", "not a request"},
        {R"({"cmd":"dance"})", "unknown request dance"},
        {R"({"cmd":"frames","n":"many"})", "a frames request needs a whole number"},
        {R"({"cmd":"frames","n":1e300})", "a frames request needs a whole number"},
        {R"({"cmd":"frames","n":true})", "a frames request needs a whole number"},
        {R"({"cmd":"semantic","tag":"click"})", "a semantic request needs an id and a known tag"},
        {R"({"cmd":"semantic","id":"a","tag":"kick"})",
         "a semantic request needs an id and a known tag"},
        {R"({"cmd":"semantic","id":"a","tag":3})",
         "a semantic request needs an id and a known tag"},
        {R"({"cmd":"action","kind":"k"})", "an encoded request needs a kind and a payload"},
        {R"({"cmd":"operation","kind":"k","payload":1,"type":2.5})",
         "an operation request needs a whole number type"},
        {deep, "request nested too deeply"},
    };
    // ASSERT_FALSE stops before request.error() is read on a request that unexpectedly parsed.
    for (const auto& c : cases) {
        auto request = parse_headless_request(c.line);
        ASSERT_FALSE(request) << c.line;
        EXPECT_EQ(request.error(), c.error) << c.line;
    }
    // Nesting to the limit is read; brackets inside strings do not nest.
    const std::string at_limit = R"({"cmd":"action","kind":"k","payload":)" +
                                 std::string(kMaxRequestDepth - 1, '[') +
                                 std::string(kMaxRequestDepth - 1, ']') + "}";
    EXPECT_TRUE(parse_headless_request(at_limit));
    EXPECT_TRUE(parse_headless_request(deep_in_text));
}

// Appends the input `read_size` bytes at a time and, after each append, takes every complete line
// that is ready. Text after the last newline is never returned, because no line end ever arrives
// for it.
std::vector<RequestLines::Line> split(const std::string& input, std::size_t read_size) {
    RequestLines lines;
    std::vector<RequestLines::Line> out;
    for (std::size_t at = 0; at < input.size(); at += read_size) {
        lines.append(std::string_view(input).substr(at, read_size));
        while (auto line = lines.next()) out.push_back(std::move(*line));
    }
    return out;
}

// Whatever the chunk size, from 1 byte to the whole input, the same lines come out.
TEST(RequestLines, CutsAtLineEndsWhateverTheReads) {
    const std::string input = "a\n\nbc\r\nlast without end";
    // An empty line is a line of its own, a "\r" before "\n" stays part of the text, and the
    // unterminated "last without end" is not returned.
    const std::vector<RequestLines::Line> expected = {{"a"}, {""}, {"bc\r"}};
    for (std::size_t read : {1, 2, 3, 64}) EXPECT_EQ(split(input, read), expected) << read;
}

// A line past the limit is one error, its bytes are not kept, and the next line is whole.
TEST(RequestLines, PassesOverALineTooLong) {
    // A line of exactly kMaxRequestLineBytes is accepted whole, while one byte more gives a Line
    // with empty text and its second field set to true. The line after it comes out intact at
    // either chunk size.
    const std::string longest(kMaxRequestLineBytes, 'x');
    const std::string input = longest + "\n" + longest + "y\n" + "next\n";
    for (std::size_t read : {std::size_t{65536}, std::size_t{1} << 21}) {
        const auto lines = split(input, read);
        ASSERT_EQ(lines.size(), 3u) << read;
        EXPECT_EQ(lines[0], RequestLines::Line{longest});
        EXPECT_EQ(lines[1], (RequestLines::Line{"", true}));
        EXPECT_EQ(lines[2], RequestLines::Line{"next"});
    }
}

}  // namespace
}  // namespace welm_ui::launch
