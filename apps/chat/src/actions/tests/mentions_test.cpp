// Finding mentions: longest names first, case folded when that keeps the byte offsets, and a
// name only counts when no letter or digit follows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/mentions.h"

namespace chat {
namespace {

struct Case {
    const char* what;
    std::string text;
    std::vector<MentionCandidate> candidates;
    std::vector<Mention> expected;
};

const MentionCandidate kAnnLee{"u_annlee", "Ann Lee", false};
const MentionCandidate kAnn{"u_ann", "Ann", false};
const MentionCandidate kJo{"u_jo", "Jo", false};
const MentionCandidate kJoAnn{"u_joann", "Jo Ann", false};
const MentionCandidate kBot{"u_bot", "Scribe", true};

TEST(FindMentions, Table) {
    const std::vector<Case> cases = {
        {"case does not matter", "Hi @ann lee!", {kAnnLee}, {{"u_annlee", 3, 8, false}}},
        {"a letter after the name", "@Ann Leeway", {kAnnLee}, {}},
        {"the longer name wins", "@Ann Lee", {kAnn, kAnnLee}, {{"u_annlee", 0, 8, false}}},
        {"the shorter name when the longer does not fit",
         "@Jo and",
         {kJo, kJoAnn},
         {{"u_jo", 0, 3, false}}},
        {"the longer of two prefixes", "@Jo Ann", {kJo, kJoAnn}, {{"u_joann", 0, 7, false}}},
        {"a longer word", "@annie", {kAnn}, {}},
        {"a digit after the name", "@Ann2", {kAnn}, {}},
        {"a letter of another script after the name", "@Ann\u00e9", {kAnn}, {}},
        {"punctuation after the name", "(@Ann)", {kAnn}, {{"u_ann", 1, 4, false}}},
        {"offsets count leading blanks", "  @Scribe go", {kBot}, {{"u_bot", 2, 7, true}}},
        {"several mentions, in text order",
         "@Ann and @Scribe and @Ann",
         {kAnn, kBot},
         {{"u_ann", 0, 4, false}, {"u_bot", 9, 7, true}, {"u_ann", 21, 4, false}}},
        {"an @ without a name", "mail @ noon @", {kAnn}, {}},
        {"an empty name never matches", "@ hello", {{"u_empty", "", false}}, {}},
        {"equal lengths keep the candidates' order",
         "@Bob",
         {{"u_b1", "bob", false}, {"u_b2", "Bob", false}},
         {{"u_b1", 0, 4, false}}},
        // U+0130 lower-cases to three bytes: the text is then compared as written.
        {"compared as written when lowering moves offsets",
         "\u0130 @Ann @ann",
         {kAnn},
         {{"u_ann", 3, 4, false}}},
        // Its lower case would match here, one byte longer than the name itself.
        {"a name whose lower case is longer is skipped while folding",
         "@i\u0307z",
         {{"u_i", "\u0130z", false}},
         {}},
        {"invalid UTF-8 is compared as written",
         "\xff @Ann @ann",
         {kAnn},
         {{"u_ann", 2, 4, false}}},
        {"an invalid byte after the name is not a letter",
         "@Ann\xff",
         {kAnn},
         {{"u_ann", 0, 4, false}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_mentions(c.text, c.candidates), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace chat
