/*
 * Checks the model helpers against fixed expectations. Generated ids match their prefixed
 * 32-hex-digit forms and do not repeat over 200 draws. The clock truncates to whole seconds and
 * falls back before the epoch. Presence and channel-kind parsing is exact-case with defaults,
 * message records copy deeply, and the text helpers trim Unicode white space and repair invalid
 * UTF-8. Each test stands alone and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "model/clock.h"
#include "model/ids.h"
#include "model/records.h"
#include "model/text.h"

namespace chat {
namespace {

TEST(Ids, FormsAndUniqueness) {
    struct Case {
        std::string (*make)();
        const char* pattern;
    } cases[] = {
        {new_channel_id, "c_[0-9a-f]{32}"},
        {new_message_id, "m_[0-9a-f]{32}"},
        {new_category_id, "cat_[0-9a-f]{32}"},
    };
    for (const auto& c : cases) {
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const std::string id = c.make();
            // regex_match must cover the whole id, so a trailing character or uppercase hex digit
            // fails.
            EXPECT_TRUE(std::regex_match(id, std::regex(c.pattern))) << id;
            seen.insert(id);
        }
        // A set of 200 means no id repeated; a single duplicate would leave 199.
        EXPECT_EQ(seen.size(), 200u);
    }
    // Version-4 UUID: the version nibble is 4 and the variant bits are 10.
    const std::string hex = random_uuid_hex();
    EXPECT_EQ(hex[12], '4');
    // Index 16 is the first hex digit of the variant byte; variant bits 10 leave only 8, 9, a or b
    // there.
    EXPECT_NE(std::string("89ab").find(hex[16]), std::string::npos);
}

TEST(Clock, TruncatesAndFallsBackBefore1970) {
    using namespace std::chrono;
    // 1999 ms truncates down to 1 second rather than rounding to 2.
    EXPECT_EQ(unix_secs_at(system_clock::time_point(milliseconds(1'999))), 1);
    EXPECT_EQ(unix_secs_at(system_clock::time_point(seconds(1'700'000'000))), 1'700'000'000);
    // Any instant before the epoch, even by one millisecond, yields the same fixed fallback value
    // instead of a negative count.
    EXPECT_EQ(unix_secs_at(system_clock::time_point(seconds(-1))), 1'782'477'600);
    EXPECT_EQ(unix_secs_at(system_clock::time_point(milliseconds(-1))), 1'782'477'600);
    EXPECT_GT(unix_now_secs(), 1'700'000'000);
}

TEST(Enums, PresenceAndChannelKindParsing) {
    EXPECT_EQ(parse_presence("idle"), Presence::Idle);
    // Parsing is case-sensitive: an unknown name, including a differently cased one or the empty
    // string, falls back to Online.
    EXPECT_EQ(parse_presence("Idle"), Presence::Online);
    EXPECT_EQ(parse_presence("dnd"), Presence::Dnd);
    EXPECT_EQ(parse_presence("offline"), Presence::Offline);
    EXPECT_EQ(parse_presence(""), Presence::Online);
    for (auto p : {Presence::Online, Presence::Idle, Presence::Dnd, Presence::Offline}) {
        EXPECT_EQ(parse_presence(presence_name(p)), p);
    }
    EXPECT_EQ(presence_name(Presence::Dnd), "dnd");
    EXPECT_EQ(parse_channel_kind("voice"), ChannelKind::Voice);
    // Channel kinds likewise parse exactly and default to Text.
    EXPECT_EQ(parse_channel_kind("VOICE"), ChannelKind::Text);
    EXPECT_EQ(parse_channel_kind("Voice"), ChannelKind::Text);
    EXPECT_EQ(parse_channel_kind(""), ChannelKind::Text);
}

TEST(Records, CopiesAreDeep) {
    Message a;
    a.id = "m_1";
    a.reactions.push_back({"👍", {"u_a"}});
    a.history.push_back({5, "old"});
    a.attachment = ImageAttachment{"pic.png", std::string(64, 'a'), 10, 20};
    // b is a copy, and every later change to b's reactions, history and attachment must leave a
    // untouched, so the vectors and the variant inside the optional are copied, not shared.
    Message b = a;
    b.reactions[0].users.push_back("u_b");
    b.reactions.push_back({"🎉", {"u_c"}});
    b.history[0].text = "changed";
    std::get<ImageAttachment>(*b.attachment).name = "other.png";
    EXPECT_EQ(a.reactions.size(), 1u);
    EXPECT_EQ(a.reactions[0].users, std::vector<std::string>{"u_a"});
    EXPECT_EQ(a.history[0].text, "old");
    EXPECT_EQ(attachment_name(*a.attachment), "pic.png");
    EXPECT_NE(a, b);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("  a b \n"), "a b");
    EXPECT_EQ(trim_white_space("\u00a0\u3000x\u2003"), "x");
    EXPECT_EQ(trim_white_space(" \t\r\n"), "");
    // A non-space multi-byte character at an edge is kept whole.
    EXPECT_EQ(trim_white_space("é"), "é");
    EXPECT_EQ(trim_white_space(""), "");
    // A composer holding only no-break or ideographic spaces has nothing to send.
    EXPECT_TRUE(is_blank("\u00a0\u3000 \n"));
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank(" x "));
}

TEST(Text, LossyTextReplacesEachMaximalInvalidSequenceOnce) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xff" "b", "a\uFFFDb"},                            // a byte that starts nothing
        {"\x80\x80", "\uFFFD\uFFFD"},                         // stray continuation bytes
        {"a\xe2\x82", "a\uFFFD"},                             // cut short: one replacement
        {"\xe2\x82" "b", "\uFFFDb"},
        {"\xf0\x9f\x98", "\uFFFD"},
        {"\xc0\xaf", "\uFFFD\uFFFD"},                         // over-long
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},               // a surrogate is not UTF-8
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},     // beyond U+10FFFF
    };
    // Valid UTF-8, including an embedded NUL, passes unchanged; only invalid bytes are replaced.
    for (const auto& c : cases) EXPECT_EQ(lossy_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace chat
