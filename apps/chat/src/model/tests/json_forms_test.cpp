// The JSON forms of the chat records and of the agent work record: written texts, accepted and
// refused inputs with their exact error texts, and round trips.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/json_forms.h"

namespace chat {
namespace {

using json_records::from_json;
using json_records::to_debug;
using json_records::to_json;

// Gives "accepted" instead of an error text when the read succeeds, so a row that should fail
// shows a readable mismatch and the absent error is never touched.
template <class T>
std::string error_of(const std::string& input) {
    auto r = from_json<T>(input);
    return r ? std::string("accepted") : r.error().text();
}

using Table = std::vector<std::pair<std::string, std::string>>;  // input, error text

template <class T>
void expect_errors(const Table& table) {
    // The input is streamed on mismatch so that the failing row of the table is named in the
    // output.
    for (const auto& [input, expected] : table) EXPECT_EQ(error_of<T>(input), expected) << input;
}

// Write then read gives the same record; read then write gives the same text.
template <class T>
void expect_round_trip(const T& value, const std::string& text) {
    EXPECT_EQ(to_json(value), text);
    auto back = from_json<T>(text);
    // Stops the test before `*back` is used when the read failed, and prints the error text.
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, value);
}

// Each kind is an externally tagged object: one key naming the kind, whose body carries only that
// kind's fields, in declaration order.
TEST(AttachmentJson, EachKindWritesItsOwnFields) {
    expect_round_trip(Attachment{ImageAttachment{"a.png", "ab12", 640, 480}},
                      R"({"Image":{"name":"a.png","blob":"ab12","w":640,"h":480}})");
    // size holds the largest u64, 2^64-1, and is written as plain digits with nothing lost; blob
    // is any string.
    expect_round_trip(Attachment{VideoAttachment{"v.webm", "welm-demo://call-grid", 0, 0, 18446744073709551615u}},
                      R"({"Video":{"name":"v.webm","blob":"welm-demo://call-grid","w":0,"h":0,"size":18446744073709551615}})");
    expect_round_trip(Attachment{FileAttachment{"f.txt", "cd", 3}}, R"({"File":{"name":"f.txt","blob":"cd","size":3}})");
    // A variant body may also be an array of its fields in order: ["v","b",1,2,3] fills name,
    // blob, w, h and size.
    EXPECT_EQ(*from_json<Attachment>(R"({"Video":["v","b",1,2,3]})"), (Attachment{VideoAttachment{"v", "b", 1, 2, 3}}));
    EXPECT_EQ(to_debug(Attachment{FileAttachment{"f", "b", 3}}), R"(File { name: "f", blob: "b", size: 3 })");
}

// Tags are case-sensitive, a bare "Image" is refused because every kind has fields, and w or h
// above 2^32-1 is refused as not u32. Array bodies need exactly as many elements as the kind has
// fields, neither fewer nor more. A scalar is reported just past its last character (5 at column
// 1, null at column 4), but a sequence at column 0, before its bracket is read.
TEST(AttachmentJson, Refused) {
    expect_errors<Attachment>({
        {R"({"image":{"name":"a","blob":"b","w":1,"h":2}})",
         "unknown variant `image`, expected one of `Image`, `Video`, `File` at line 1 column 8"},
        {R"({"Image":{"name":"a","blob":"b","w":1,"h":2},"File":{}})", "expected value at line 1 column 44"},
        {R"("Image")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
        {R"({"Image":5})", "invalid type: integer `5`, expected struct variant Attachment::Image at line 1 column 10"},
        {R"({"Image":{"name":"a","blob":"b","w":1}})", "missing field `h` at line 1 column 38"},
        {R"({"Image":{"name":"a","blob":"b","w":1,"h":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 52"},
        {R"({"Video":["a","b",0,0]})", "invalid length 4, expected struct variant Attachment::Video with 5 elements at line 1 column 22"},
        {R"({"File":["a","b"]})", "invalid length 2, expected struct variant Attachment::File with 3 elements at line 1 column 17"},
        {R"({"Image":["a","b",1,2,3]})", "invalid length 5, expected struct variant Attachment::Image with 4 elements at line 1 column 24"},
        {R"({"Video":["a","b",0,0,1,2]})", "invalid length 6, expected struct variant Attachment::Video with 5 elements at line 1 column 26"},
        {R"({"File":["a","b",1,null]})", "invalid length 4, expected struct variant Attachment::File with 3 elements at line 1 column 24"},
        {R"([1])", "invalid type: sequence, expected enum Attachment at line 1 column 0"},
        {R"(5)", "invalid type: integer `5`, expected enum Attachment at line 1 column 1"},
        {R"(null)", "invalid type: null, expected enum Attachment at line 1 column 4"},
    });
}

// Mention is a plain record: unknown keys are skipped, even nested ones, a repeated key is
// refused, and the array form needs exactly four elements.
TEST(MentionJson, FormAndLimits) {
    expect_round_trip(Mention{"u_1", 0, 5, true}, R"({"user":"u_1","start":0,"len":5,"is_agent":true})");
    // An unknown key is skipped; the largest start is accepted.
    EXPECT_EQ(*from_json<Mention>(R"({"user":"u","start":18446744073709551615,"len":1,"is_agent":false,"x":{"y":[1]}})"),
              (Mention{"u", 18446744073709551615u, 1, false}));
    EXPECT_EQ(to_debug(Mention{"u", 1, 2, false}), R"(Mention { user: "u", start: 1, len: 2, is_agent: false })");
    expect_errors<Mention>({
        {R"({"user":"u","start":-1,"len":1,"is_agent":false})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"user":"u","start":1.5,"len":1,"is_agent":false})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        {R"({"start":1})", "missing field `user` at line 1 column 11"},
        {R"({"user":"a","start":1,"len":2,"is_agent":true,"user" : "b"})", "duplicate field `user` at line 1 column 53"},
        {"  \n [ \"a\" ]", "invalid length 1, expected struct Mention with 4 elements at line 2 column 8"},
        {R"(["u",0,1,false,9])", "invalid length 5, expected struct Mention with 4 elements at line 1 column 17"},
        {R"({"user":"a","start":1,"len":2,"is_agent":null})", "invalid type: null, expected a boolean at line 1 column 45"},
        {R"("x")", "invalid type: string \"x\", expected struct Mention at line 1 column 3"},
        {R"({"user":"a","start":1,"len":2,"is_agent":true} x)", "trailing characters at line 1 column 48"},
    });
}

// The array form nests, and a unit enum may also be read as an object with a null body:
// [1,2,{"Chars":null}] is a Span.
TEST(ResourceRefJson, SpanIsOptional) {
    expect_round_trip(ResourceRef{"chat.channel", "c_1", "#general", std::nullopt},
                      R"({"kind":"chat.channel","id":"c_1","label":"#general","span":null})");
    expect_round_trip(ResourceRef{"k", "i", "l", Span{1, 4, SpanUnit::Bytes}},
                      R"({"kind":"k","id":"i","label":"l","span":{"start":1,"end":4,"unit":"Bytes"}})");
    EXPECT_EQ(*from_json<ResourceRef>(R"({"kind":"k","id":"i","label":"l"})"), (ResourceRef{"k", "i", "l", std::nullopt}));
    EXPECT_EQ(*from_json<ResourceRef>(R"(["k","i","l",[1,2,{"Chars":null}]])"),
              (ResourceRef{"k", "i", "l", Span{1, 2, SpanUnit::Chars}}));
    EXPECT_EQ(to_debug(ResourceRef{"k", "i", "l", Span{1, 2, SpanUnit::Chars}}),
              R"(ResourceRef { kind: "k", id: "i", label: "l", span: Some(Span { start: 1, end: 2, unit: Chars }) })");
    // In the array form all four fields are needed, and a null span must still be present. Unit
    // names are case-sensitive, a unit with a non-null body is refused, and the integer 0 is not
    // taken as an enum position.
    expect_errors<ResourceRef>({
        {R"(["k","i","l"])", "invalid length 3, expected struct ResourceRef with 4 elements at line 1 column 13"},
        {R"({"kind":"k","id":"i","label":"l","span":{"start":1,"end":2,"unit":"chars"}})",
         "unknown variant `chars`, expected `Chars` or `Bytes` at line 1 column 73"},
        {R"({"kind":"k","id":"i","label":"l","span":{"start":1,"end":2,"unit":{"Bytes":1}}})",
         "invalid type: integer `1`, expected unit at line 1 column 76"},
        {R"({"kind":"k","id":"i","label":"l","span":[1,2]})", "invalid length 2, expected struct Span with 3 elements at line 1 column 45"},
        {R"({"kind":"k","id":"i","label":"l","span":[1,2,"Chars",3]})",
         "invalid length 4, expected struct Span with 3 elements at line 1 column 55"},
        {R"(["k","i","l",null,"extra"])", "invalid length 5, expected struct ResourceRef with 4 elements at line 1 column 26"},
        {R"({"kind":"k","id":"i","label":"l","span":{"start":1,"end":2,"unit":0}})",
         "invalid type: integer `0`, expected enum SpanUnit at line 1 column 67"},
    });
}

TEST(ResourceRefJson, StringsAreNotNumbers) {
    // Numbers are never read from strings: "1" for start is refused at column 17, its closing
    // quote.
    EXPECT_EQ(error_of<ResourceRef>(R"(["k","i","l",["1",2,"Chars"]])"),
              "invalid type: string \"1\", expected u64 at line 1 column 17");
}

// The JSON names are the capitalised enumerator names, unlike the lower-case words of
// channel_kind_name and parse_channel_kind, so "voice" is refused here.
TEST(ChannelKindJson, CapitalisedNames) {
    EXPECT_EQ(to_json(ChannelKind::Voice), R"("Voice")");
    EXPECT_EQ(*from_json<ChannelKind>(R"({"Text":null})"), ChannelKind::Text);
    EXPECT_EQ(error_of<ChannelKind>(R"("voice")"), "unknown variant `voice`, expected `Text` or `Voice` at line 1 column 7");
    EXPECT_EQ(error_of<ChannelKind>("5"), "invalid type: integer `5`, expected enum ChannelKind at line 1 column 1");
    EXPECT_EQ(error_of<ChannelKind>("[]"), "invalid type: sequence, expected enum ChannelKind at line 1 column 0");
    EXPECT_EQ(to_debug(ChannelKind::Voice), "Voice");
}

// Two media flags and one control flag are set; the rest stay false and are still written.
ChatCallContinuation sample_continuation() {
    ChatCallContinuation c;
    c.workspace_id = "ws_home";
    c.channel_id = "c_voice";
    c.media.microphone = true;
    c.media.share_audio = true;
    c.controls.camera_muted = true;
    return c;
}

// Unknown keys are refused at the top level and inside media alike, and each error lists the known
// keys in declaration order.
TEST(CallContinuationJson, EverythingWrittenNothingUnknownAccepted) {
    expect_round_trip(sample_continuation(),
                      R"({"workspace_id":"ws_home","channel_id":"c_voice",)"
                      R"("media":{"microphone":true,"camera":false,"screen_share":false,"share_audio":true},)"
                      R"("controls":{"microphone_muted":false,"camera_muted":true,"screen_share_paused":false,"share_audio_muted":false}})");
    // The chat wrapper pair gives the same round trip as the generic to_json and from_json.
    EXPECT_EQ(*decode_call_continuation(encode_call_continuation(sample_continuation())), sample_continuation());
    EXPECT_EQ(to_debug(sample_continuation()),
              R"(ChatCallContinuation { workspace_id: "ws_home", channel_id: "c_voice", media: RealtimeMediaFacets { microphone: true, camera: false, screen_share: false, share_audio: true }, controls: RealtimeControlIntent { microphone_muted: false, camera_muted: true, screen_share_paused: false, share_audio_muted: false } })");
    // `x` is refused at its key, column 40, before the missing media and controls are ever
    // checked.
    expect_errors<ChatCallContinuation>({
        {R"({"workspace_id":"w","channel_id":"c","x":1})",
         "unknown field `x`, expected one of `workspace_id`, `channel_id`, `media`, `controls` at line 1 column 40"},
        {R"({"workspace_id":"w","channel_id":"c","media":{"microphone":true,"x":1}})",
         "unknown field `x`, expected one of `microphone`, `camera`, `screen_share`, `share_audio` at line 1 column 67"},
        {R"({"workspace_id":"w","channel_id":"c","media":[true,true,true]})",
         "invalid length 3, expected struct RealtimeMediaFacets with 4 elements at line 1 column 61"},
    });
    // The array form carries no keys, so four booleans per nested record pass the unknown-field
    // rule.
    EXPECT_TRUE(from_json<ChatCallContinuation>(
        R"({"workspace_id":"w","channel_id":"c","media":[true,true,true,true],"controls":[false,false,false,false]})"));
}

// ---- agent work ----

AgentWork full_work() {
    // The first step keeps an empty id and sequence 0, so both keys are left out when written; the
    // second sets both.
    AgentWork w;
    w.state.value = AgentWorkState::Doing{"editing", "chat.message:m_1"};
    w.since = -5;
    w.reasoning = AgentReasoning{ReasoningRoute::Floor, "asked twice"};
    w.trace.push_back(AgentStep{"", 0, "chat.channel:c", "look", AgentStepOutcome{AgentStepOutcome::NoChange{}}});
    w.trace.push_back(AgentStep{"s2", 3, "chat.message:m", "edit", AgentStepOutcome{AgentStepOutcome::Refused{"locked"}}});
    return w;
}

// The bare record writes only state and since: an absent reasoning and an empty trace are skipped.
TEST(AgentWorkJson, MinimalWriteRules) {
    AgentWork bare;
    bare.state.value = AgentWorkState::Taken{};
    bare.since = 1;
    expect_round_trip(bare, R"({"state":{"state":"taken"},"since":1})");
    // since may be negative, and the first trace entry starts at "resource" because its id and
    // sequence are defaults.
    expect_round_trip(full_work(),
                      R"({"state":{"state":"doing","did":"editing","about":"chat.message:m_1"},"since":-5,)"
                      R"("reasoning":{"route":"floor","why":"asked twice"},)"
                      R"("trace":[{"resource":"chat.channel:c","label":"look","outcome":{"outcome":"no_change"}},)"
                      R"({"id":"s2","sequence":3,"resource":"chat.message:m","label":"edit","outcome":{"outcome":"refused","why":"locked"}}]})");
    // The debug text shows every field, including the empty id and sequence 0 that the JSON leaves
    // out, and wraps a present reasoning in Some(...).
    EXPECT_EQ(to_debug(full_work()),
              R"(AgentWork { state: Doing { did: "editing", about: "chat.message:m_1" }, since: -5, )"
              R"(reasoning: Some(AgentReasoning { route: Floor, why: "asked twice" }), trace: [)"
              R"(AgentStep { id: "", sequence: 0, resource: "chat.channel:c", label: "look", outcome: NoChange }, )"
              R"(AgentStep { id: "s2", sequence: 3, resource: "chat.message:m", label: "edit", outcome: Refused { why: "locked" } }] })");
}

// Reading tolerates keys in any order, an unknown key inside the tagged state, a route written as
// {"model":null}, and trace entries in array form with a nested outcome array. A missing why, id
// or sequence reads as "", "" and 0.
TEST(AgentWorkJson, DefaultsOnRead) {
    auto w = from_json<AgentWork>(
        R"({"since":1,"reasoning":{"route":{"model":null}},"state":{"x":1,"state":"waiting","app":"mail"},)"
        R"("trace":[["s",2,"r","l",["refused","w"]],{"resource":"r","label":"l","outcome":{"outcome":"applied"}}]})");
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(w->state.value, (AgentWorkState{AgentWorkState::Waiting{"mail"}}.value));
    EXPECT_EQ(w->reasoning, (AgentReasoning{ReasoningRoute::Model, ""}));
    ASSERT_EQ(w->trace.size(), 2u);
    EXPECT_EQ(w->trace[0], (AgentStep{"s", 2, "r", "l", AgentStepOutcome{AgentStepOutcome::Refused{"w"}}}));
    EXPECT_EQ(w->trace[1], (AgentStep{"", 0, "r", "l", AgentStepOutcome{AgentStepOutcome::Applied{}}}));
    // A two-element array fills state and since, and reasoning and trace take their defaults; the
    // Taken read here equals a default AgentWorkState.
    EXPECT_EQ(*from_json<AgentWork>(R"([{"state":"taken"},1])"), (AgentWork{AgentWorkState{}, 1, std::nullopt, {}}));
    // The tagged state also reads from an array led by its tag, and "reasoning":null reads as
    // absent.
    EXPECT_EQ(*from_json<AgentWork>(R"({"state":["refused"],"since":1,"reasoning":null})"),
              (AgentWork{AgentWorkState{AgentWorkState::Refused{}}, 1, std::nullopt, {}}));
}

TEST(AgentWorkJson, Refused) {
    // A plain string is not a tagged state, and since above the i64 maximum is refused. trace may
    // be left out but not given as null, and route names are lower-case only. The array form of
    // AgentWork takes two to four elements, and each state variant takes exactly its own field
    // count.
    expect_errors<AgentWork>({
        // Faults inside a tagged value are placed where its enclosing record stopped reading.
        {R"({"state":{"state":"waiting"},"since":1})", "missing field `app` at line 1 column 28"},
        {R"({"since":1,"state":{"state":"waiting"} })", "missing field `app` at line 1 column 40"},
        {R"([{"state":"waiting"},1])", "missing field `app` at line 1 column 21"},
        {R"({"state":{"state":"waiting","app":"a","app":"b"},"since":1})", "duplicate field `app` at line 1 column 48"},
        {R"({"state":{"state":"nope"},"since":1})",
         "unknown variant `nope`, expected one of `taken`, `waiting`, `doing`, `done`, `refused` at line 1 column 24"},
        {R"({"state":{"state":5},"since":1})", "invalid type: integer `5`, expected variant identifier at line 1 column 19"},
        {R"({"state":{},"since":1})", "missing field `state` at line 1 column 11"},
        {R"({"state":"taken","since":1})",
         "invalid type: string \"taken\", expected internally tagged enum AgentWorkState at line 1 column 16"},
        {R"({"state":{"state":"taken","state":"taken"},"since":1})", "duplicate field `state` at line 1 column 33"},
        {R"({"state":{"state":"taken"}})", "missing field `since` at line 1 column 27"},
        {R"([{"state":"taken"}])", "invalid length 1, expected struct AgentWork with 4 elements at line 1 column 19"},
        {R"({"state":{"state":"taken"},"since":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 54"},
        {R"({"state":{"state":"taken"},"since":1,"trace":null})", "invalid type: null, expected a sequence at line 1 column 49"},
        {R"({"state":{"state":"taken"},"since":1,"reasoning":{"route":"Model"}})",
         "unknown variant `Model`, expected `model` or `floor` at line 1 column 65"},
        {R"({"state":{"state":"taken"},"since":1,"trace":[{"resource":"r","label":"l","outcome":{"outcome":"refused"}},1]})",
         "missing field `why` at line 1 column 106"},
        {R"({"state":["waiting","a","b"],"since":1})",
         "invalid length 2, expected struct variant AgentWorkState::Waiting with 1 element at line 1 column 28"},
        {R"({"state":{"state":"taken"},"since":1,"reasoning":{"route":7}})",
         "invalid type: integer `7`, expected enum ReasoningRoute at line 1 column 59"},
        {R"([{"state":"taken"},1,null,[],0])", "invalid length 5, expected struct AgentWork with 4 elements at line 1 column 31"},
        {R"({"state":["doing","a"],"since":1})",
         "invalid length 1, expected struct variant AgentWorkState::Doing with 2 elements at line 1 column 22"},
    });
    // Only fields at the end may be left off an array.
    expect_errors<AgentStep>({
        {R"({"resource":"r","label":"l"})", "missing field `outcome` at line 1 column 28"},
        {R"(["r"])", "invalid length 2, expected struct AgentStep with 5 elements at line 1 column 5"},
    });
    // Neither field of StoredAgentTransition has a default, so both are required.
    expect_errors<StoredAgentTransition>({
        {R"({"since":7})", "missing field `state` at line 1 column 11"},
        {R"([{"state":"done","did":"d"}])", "invalid length 1, expected struct StoredAgentTransition with 2 elements at line 1 column 28"},
    });
    // route is required even though why has a default.
    expect_errors<AgentReasoning>({{R"({"why":"w"})", "missing field `route` at line 1 column 11"}});
    // Outcome tags are snake case, so "noChange" is refused, and the array form of Refused takes
    // exactly one field after its tag.
    expect_errors<AgentStepOutcome>({
        {R"({"outcome":"noChange"})",
         "unknown variant `noChange`, expected one of `asked`, `applied`, `no_change`, `refused` at line 1 column 21"},
        {R"(["refused","why","more"])",
         "invalid length 2, expected struct variant AgentStepOutcome::Refused with 1 element at line 1 column 24"},
    });
}

TEST(AgentWorkJson, StoredParts) {
    StoredAgentTransition t{AgentWorkState{AgentWorkState::Done{"sent"}}, 7};
    EXPECT_EQ(encode_stored_transition(t), R"({"state":{"state":"done","did":"sent"},"since":7})");
    EXPECT_EQ(*decode_stored_transition(encode_stored_transition(t)), t);
    // Absence is written as the text null, and " null " with surrounding spaces reads back as
    // absent.
    EXPECT_EQ(encode_optional_reasoning(std::nullopt), "null");
    EXPECT_EQ(encode_optional_reasoning(AgentReasoning{ReasoningRoute::Model, "w"}), R"({"route":"model","why":"w"})");
    EXPECT_EQ(*decode_optional_reasoning(" null "), std::nullopt);
    EXPECT_EQ(*decode_optional_reasoning(R"({"route":"floor"})"), (AgentReasoning{ReasoningRoute::Floor, ""}));
    EXPECT_EQ(encode_step_outcome(AgentStepOutcome{AgentStepOutcome::NoChange{}}), R"({"outcome":"no_change"})");
    // The tag may come after the variant's own field.
    EXPECT_EQ(*decode_step_outcome(R"({"why":"w","outcome":"refused"})"), (AgentStepOutcome{AgentStepOutcome::Refused{"w"}}));
    // A tagged value read on its own still names where reading stopped.
    EXPECT_EQ(decode_step_outcome(R"({"outcome":"refused"})").error().text(), "missing field `why` at line 1 column 21");
    // The full record survives the wrapper round trip, including the id and sequence that were
    // left out and read back as defaults.
    EXPECT_EQ(*decode_agent_work(encode_agent_work(full_work())), full_work());
    EXPECT_EQ(*decode_resource_ref(encode_resource_ref(ResourceRef{"k", "i", "l", std::nullopt})),
              (ResourceRef{"k", "i", "l", std::nullopt}));
}

}  // namespace
}  // namespace chat
