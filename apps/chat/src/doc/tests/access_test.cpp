/*
 * Checks the reading and creating helpers of doc/access.h on a fresh document: the typed getters
 * and how each falls back on values of another kind, the ensure_* creators and their replacement
 * of wrong kinds, the record readers' field fallbacks, and the id and key character predicates.
 * Values are stored with the test-support put and put_object helpers and read straight back, while
 * heads_moved asserts that a call records no change.
 */
#include "doc/access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;
using automerge_doc::Counter;
using automerge_doc::Timestamp;
using automerge_doc::Uint;

// The saturation targets for out-of-range floats.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Getters, I64ConvertsEveryNumericKindAndFallsBackOnTheRest) {
    struct Case {
        const char* key;
        Scalar stored;
        std::int64_t want;
    };
    // Uint{UINT64_MAX} wraps to -1 instead of clamping; floats truncate toward zero (2.9 to 2,
    // -2.9 to -2); 1e300 and 2^63, one past kMax, clamp to kMax, negative infinity to kMin and NaN
    // to 0; counters and timestamps give their value; a numeric string, true and null all give 0.
    const Case cases[] = {
        {"int", std::int64_t{-42}, -42},
        {"uint_big", Uint{UINT64_MAX}, -1},
        {"uint", Uint{7}, 7},
        {"float_pos", 2.9, 2},
        {"float_neg", -2.9, -2},
        {"float_huge", 1e300, kMax},
        {"float_tiny", -1e300, kMin},
        {"float_2p63", 9223372036854775808.0, kMax},
        {"float_inf", -HUGE_VAL, kMin},
        {"float_nan", std::nan(""), 0},
        {"counter", Counter{-5}, -5},
        {"timestamp", Timestamp{1'700'000'000'000}, 1'700'000'000'000},
        {"string", std::string("3"), 0},
        {"bool", true, 0},
        {"null", automerge_doc::Null{}, 0},
    };
    Document doc = make_doc();
    for (const Case& c : cases) put(doc, root(), c.key, c.stored);
    // A container at the key, like a missing key, also reads as 0.
    put_object(doc, root(), "map", ObjType::Map);
    for (const Case& c : cases) EXPECT_EQ(get_i64(doc, root(), c.key), c.want) << c.key;
    EXPECT_EQ(get_i64(doc, root(), "map"), 0);
    EXPECT_EQ(get_i64(doc, root(), "missing"), 0);
}

TEST(Getters, EachAcceptsOnlyItsOwnKind) {
    Document doc = make_doc();
    put(doc, root(), "str", std::string("hi"));
    put(doc, root(), "bool", true);
    put(doc, root(), "int", std::int64_t{1});
    const ObjId map = put_object(doc, root(), "map", ObjType::Map);
    const ObjId list = put_object(doc, root(), "list", ObjType::List);
    put_object(doc, root(), "table", ObjType::Table);
    const ObjId text = put_object(doc, root(), "text", ObjType::Text);
    // The text holds a multi-byte UTF-8 sequence, which get_text must return byte for byte.
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "t\xC3\xA9xt"));

    EXPECT_EQ(get_str(doc, root(), "str"), "hi");
    // get_str does not read a text object, and get_text below does not read a plain string.
    EXPECT_EQ(get_str(doc, root(), "text"), "");
    EXPECT_EQ(get_str(doc, root(), "int"), "");
    EXPECT_TRUE(get_bool(doc, root(), "bool"));
    EXPECT_FALSE(get_bool(doc, root(), "str"));
    EXPECT_FALSE(get_bool(doc, root(), "int"));
    EXPECT_EQ(get_text(doc, root(), "text"), "t\xC3\xA9xt");
    EXPECT_EQ(get_text(doc, root(), "str"), "");
    EXPECT_EQ(get_map(doc, root(), "map"), map);
    // A table is a kind of its own, not a map, just as a text object is not a list.
    EXPECT_EQ(get_map(doc, root(), "table"), std::nullopt);
    EXPECT_EQ(get_map(doc, root(), "list"), std::nullopt);
    EXPECT_EQ(get_list(doc, root(), "list"), list);
    EXPECT_EQ(get_list(doc, root(), "map"), std::nullopt);
    EXPECT_EQ(get_list(doc, root(), "text"), std::nullopt);

    // A container of the wrong kind reads as missing, never as an error.
    EXPECT_EQ(get_str(doc, list, "str"), "");
    EXPECT_EQ(get_map(doc, text, "x"), std::nullopt);
    // get_map_at indexes a list, so on a map it finds nothing.
    EXPECT_EQ(get_map_at(doc, map, 0), std::nullopt);
}

TEST(Getters, OrdersKeepTheLowThirtyTwoBits) {
    Document doc = make_doc();
    put(doc, root(), "neg", std::int64_t{-1});
    put(doc, root(), "wide", std::int64_t{(std::int64_t{1} << 32) + 5});
    put(doc, root(), "float", 2.9);
    // Only the low 32 bits survive: -1 becomes 4294967295, 2^32 + 5 becomes 5, and the float goes
    // through the same truncation as get_i64, 2.9 to 2.
    EXPECT_EQ(get_order(doc, root(), "neg"), 4'294'967'295u);
    EXPECT_EQ(get_order(doc, root(), "wide"), 5u);
    EXPECT_EQ(get_order(doc, root(), "float"), 2u);
}

TEST(Ensure, CreatesOnceAndReplacesOtherKinds) {
    Document doc = make_doc();
    auto first = ensure_map(doc, root(), "m");
    ASSERT_TRUE(first);
    // A second ensure on an existing map returns the same object and records no change.
    EXPECT_FALSE(heads_moved(doc, [&] { EXPECT_EQ(*ensure_map(doc, root(), "m"), *first); }));

    const ObjId old_list = put_object(doc, root(), "l", ObjType::List);
    // The list gets a child so the test can show that the replacing map starts empty.
    append_object(doc, old_list, ObjType::Map);
    auto replaced = ensure_map(doc, root(), "l");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(get_list(doc, root(), "l"), std::nullopt);
    EXPECT_EQ(get_map(doc, root(), "l"), *replaced);
    EXPECT_EQ(doc.length(*replaced), 0u);

    put(doc, root(), "s", std::string("plain"));
    // A plain string is replaced too, and that text object in turn by a list: any kind other than
    // the one asked for is replaced.
    auto text = ensure_text(doc, root(), "s");
    ASSERT_TRUE(text);
    EXPECT_EQ(get_text(doc, root(), "s"), "");
    auto list = ensure_list(doc, root(), "s");
    ASSERT_TRUE(list);
    EXPECT_EQ(get_list(doc, root(), "s"), *list);
}

TEST(Ensure, AFailedCreationStopsWithItsLabel) {
    Document doc = make_doc();
    const ObjId list = put_object(doc, root(), "list", ObjType::List);
    struct Case {
        const char* label;
        DocResult<ObjId> (*ensure)(Document&, const ObjId&, std::string_view);
    };
    for (const Case& c : {Case{"put map", ensure_map}, Case{"put list", ensure_list},
                          Case{"put text", ensure_text}}) {
        // A list as the container and an empty key both make the creation fail, with a label
        // naming the kind of put; only the list case is checked for a non-empty detail.
        auto under_list = c.ensure(doc, list, "k");
        ASSERT_FALSE(under_list) << c.label;
        EXPECT_EQ(under_list.error().label, c.label);
        EXPECT_FALSE(under_list.error().detail.empty());
        auto empty_key = c.ensure(doc, root(), "");
        ASSERT_FALSE(empty_key) << c.label;
        EXPECT_EQ(empty_key.error().label, c.label);
    }
}

TEST(Ensure, DraftTextObjectLivesUnderDrafts) {
    Document doc = make_doc();
    // The key is used verbatim, "::" included, as a single key of "drafts".
    auto draft = draft_text_object(doc, "c_1::t::m_2");
    ASSERT_TRUE(draft);
    auto drafts = get_map(doc, root(), "drafts");
    ASSERT_TRUE(drafts);
    EXPECT_EQ(doc.object_type(*draft), ObjType::Text);
    EXPECT_EQ(doc.keys(*drafts), std::vector<std::string>{"c_1::t::m_2"});
    // Repeating the call returns the existing text object without a change.
    EXPECT_FALSE(
        heads_moved(doc, [&] { EXPECT_EQ(*draft_text_object(doc, "c_1::t::m_2"), *draft); }));
}

TEST(RecordReaders, ReadFieldsWithFallbacksAndSkipNonMaps) {
    Document doc = make_doc();
    const ObjId channels = put_object(doc, root(), "channels", ObjType::Map);
    put(doc, channels, "c_str", std::string("not a map"));
    const ObjId c = put_object(doc, channels, "c_1", ObjType::Map);
    put(doc, c, "workspace", std::string("ws"));
    // Kind names are case-sensitive: "Voice" falls back to text, while "voice" further down reads
    // as voice.
    put(doc, c, "kind", std::string("Voice"));
    // A float order truncates to 2; a string order further down reads as 0.
    put(doc, c, "order", 2.9);
    // A non-map entry and a missing id both give no record.
    EXPECT_EQ(read_channel_record(doc, *doc.handle(channels), "c_str"), std::nullopt);
    EXPECT_EQ(read_channel_record(doc, *doc.handle(channels), "missing"), std::nullopt);
    auto channel = read_channel_record(doc, *doc.handle(channels), "c_1");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->id, "c_1");
    EXPECT_EQ(channel->workspace, "ws");
    EXPECT_EQ(channel->category, "");
    EXPECT_EQ(channel->kind, ChannelKind::Text);
    EXPECT_EQ(channel->order, 2u);
    EXPECT_FALSE(channel->archived);
    put(doc, c, "order", std::string("3"));
    put(doc, c, "kind", std::string("voice"));
    channel = read_channel_record(doc, *doc.handle(channels), "c_1");
    EXPECT_EQ(channel->order, 0u);
    EXPECT_EQ(channel->kind, ChannelKind::Voice);

    const ObjId users = put_object(doc, root(), "users", ObjType::Map);
    const ObjId u = put_object(doc, users, "u_1", ObjType::Map);
    put(doc, u, "name", std::string("Ada"));
    put(doc, u, "status", std::string("dnd"));
    put(doc, u, "agent", true);
    put(doc, u, "color_idx", std::int64_t{-3});
    // A missing "initials" reads as "", "dnd" gives Dnd, and a negative colour index is kept as it
    // is.
    EXPECT_EQ(read_person_record(doc, *doc.handle(users), "u_1"),
              (Person{"u_1", "Ada", "", -3, Presence::Dnd, true, ""}));
    put(doc, u, "status", std::string("Idle"));
    // An unknown status name, here a capitalised one, falls back to Online.
    EXPECT_EQ(read_person_record(doc, *doc.handle(users), "u_1")->status, Presence::Online);

    const ObjId call = put_object(doc, root(), "call", ObjType::Map);
    const ObjId p = put_object(doc, call, "u_1", ObjType::Map);
    put(doc, p, "muted", true);
    put(doc, p, "sharing", std::string("true"));
    // Only booleans set the flags: the string "true" under "sharing" leaves that flag false, so
    // only the muted one is true.
    EXPECT_EQ(read_participant_record(doc, *doc.handle(call), "u_1"),
              (CallParticipant{"u_1", "", false, true, false, false, false}));
}

TEST(CharacterTests, Table) {
    const std::string hex64 = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
    ASSERT_EQ(hex64.size(), 64u);
    // A 64-character mix of both letter cases passes, one non-hex character fails it, and the
    // empty string passes.
    EXPECT_TRUE(all_hex_digits(hex64));
    EXPECT_FALSE(all_hex_digits(hex64.substr(0, 63) + "g"));
    EXPECT_TRUE(all_hex_digits(""));

    // ASCII letters, digits, '-' and '_' are accepted; '.', space, ':', '/' and non-ASCII bytes
    // are not; the empty id has no invalid character.
    EXPECT_FALSE(has_invalid_id_char("m_AZaz09-_"));
    EXPECT_FALSE(has_invalid_id_char(""));
    for (const char* bad : {"m.1", "m 1", "m:1", "m/1", "m\xC3\xA9"})
        EXPECT_TRUE(has_invalid_id_char(bad)) << bad;

    // Call ids take 1 to 256 characters and accept the ':' and '.' that ordinary ids reject, but
    // not a space.
    EXPECT_TRUE(is_valid_call_id(std::string(256, 'a')));
    EXPECT_FALSE(is_valid_call_id(std::string(257, 'a')));
    EXPECT_FALSE(is_valid_call_id(""));
    EXPECT_FALSE(is_valid_call_id("call 1"));
    EXPECT_TRUE(is_valid_call_id("ws_home:c_lounge.v-1"));

    // Exactly eight decimal digits: seven, nine, or a hex letter fail.
    EXPECT_TRUE(is_eight_digit_key("00000042"));
    EXPECT_FALSE(is_eight_digit_key("0000042"));
    EXPECT_FALSE(is_eight_digit_key("000000042"));
    EXPECT_FALSE(is_eight_digit_key("0000004a"));
}

}  // namespace
}  // namespace chat
