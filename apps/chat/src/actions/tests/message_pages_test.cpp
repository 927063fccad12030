// Reading messages a page at a time through resource addresses: the channel's roots newest last
// with cursors that walk the whole history both ways, whole texts, reply counts that include
// replies far after the page, threads, and the details of one message. Also the change watch
// that tells waiting callers what changed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/change_digest.h"
#include "actions/message_pages.h"
#include "actions/resources.h"
#include "doc/agent_work.h"
#include "doc/messages.h"
#include "doc/structure.h"
#include "json_records/reader.h"

namespace chat {
namespace {

using json_records::Content;
using welm_actions::Resource;

// Checks how addresses such as chat.channel:ID, chat.thread:ID and chat.message:ID resolve to
// pages of messages and their JSON details. make_doc builds a workspace with two channels and one
// named user. history adds ten roots to c_1 and then the replies, sent last. resolve fixes the
// viewer as u_me in ws_home, and page_at turns a resolved resource into its message ids and the
// older and newer cursors read from its details. parse_page_request is checked on its own for the
// query terms it rejects. ChangeWatch is stateful: its first look takes a baseline, and each later
// look reports only what changed since the previous look.
Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0x0c, 0x0d};
    Document doc = Document::create(std::move(options));
    EXPECT_TRUE(write_workspace(doc, "ws_home", "Home", "H", 0, 0));
    EXPECT_TRUE(write_channel(doc, "c_1", "ws_home", "", "general", "", false, 0));
    EXPECT_TRUE(write_channel(doc, "c_2", "ws_home", "", "random", "", false, 1));
    EXPECT_TRUE(write_user(doc, "u_ada", "Ada", "A", 0, Presence::Online));
    return doc;
}

// Every message gets ts 1000 and, by default, author u_ada; ASSERT stops the helper itself, not
// the calling test.
void send(Document& doc, std::string_view channel, std::string_view id, std::string text,
          std::optional<std::string> parent = std::nullopt, std::string author = "u_ada") {
    Message m;
    m.author = std::move(author);
    m.ts = 1000;
    m.text = std::move(text);
    m.parent = std::move(parent);
    ASSERT_TRUE(insert_message(doc, channel, id, m));
}

// The whole string must parse, with nothing after the value.
Content parse(const std::string& json) {
    json_records::Reader reader(json);
    Content content;
    EXPECT_TRUE(reader.parse_content(content) && reader.end()) << json;
    return content;
}

// Keys and values are parallel vectors, searched in order; a missing key records a failure and
// returns an empty static Content so the caller can keep reading.
const Content& at(const Content& object, std::string_view key) {
    static const Content none;
    for (std::size_t i = 0; i < object.keys.size(); ++i) {
        if (object.keys[i] == key) return object.values[i];
    }
    ADD_FAILURE() << "no member " << key;
    return none;
}

// The viewer u_me matters for fields that depend on who reads, such as a reaction's mine flag.
std::optional<Resource> resolve(const Document& doc, std::string_view address) {
    return resolve_resource(ResourceContext{"u_me", "ws_home", {}}, doc, address);
}

// The message ids of a page, and its cursors ("" for none).
struct Page {
    std::vector<std::string> ids;
    std::string older;
    std::string newer;
    bool operator==(const Page&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Page& page) {
    out << "[";
    for (const auto& id : page.ids) out << id << " ";
    return out << "] older=" << page.older << " newer=" << page.newer;
}

std::optional<Page> page_at(const Document& doc, std::string_view address) {
    const auto resource = resolve(doc, address);
    if (!resource) return std::nullopt;
    Page page;
    for (const Resource& child : resource->children) {
        // Only message children count; substr(13) strips the 13 characters of "chat.message:" to
        // leave the id.
        if (child.kind == kMessageResource) page.ids.push_back(child.address.substr(13));
    }
    // A page must carry details; a resource without them would fail here.
    const Content details = parse(*resource->details);
    const Content& cursors = at(details, "page");
    // Both cursor keys must exist, or at() records a failure.
    page.older = at(cursors, "older").string;
    page.newer = at(cursors, "newer").string;
    return page;
}

// Roots m_0..m_9 in c_1, with replies to m_1 standing after everything else.
Document history() {
    Document doc = make_doc();
    for (int i = 0; i < 10; ++i) send(doc, "c_1", "m_" + std::to_string(i), "root " + std::to_string(i));
    // The replies come after all the roots, so a page that ends early must still count replies
    // sent long after it.
    send(doc, "c_1", "r_a", "reply a", "m_1");
    send(doc, "c_1", "r_b", "reply b", "m_1");
    send(doc, "c_1", "r_c", "reply c", "m_8");
    // Committed, so the whole history is settled before any test reads it.
    doc.commit();
    return doc;
}

TEST(MessagePages, CursorsWalkTheRootsBothWays) {
    const Document doc = history();
    // Worked case: limit=3 returns the newest three, m_7 to m_9, with older=m_7 and no newer
    // cursor because m_9 is the newest. before=m_2&limit=3 finds only m_0 and m_1, and gives no
    // older cursor because m_0 is the first.
    const struct {
        std::string address;
        std::optional<Page> page;
    } cases[] = {
        {"chat.channel:c_1", Page{{"m_0", "m_1", "m_2", "m_3", "m_4", "m_5", "m_6", "m_7", "m_8", "m_9"}, "", ""}},
        {"chat.channel:c_1?limit=3", Page{{"m_7", "m_8", "m_9"}, "m_7", ""}},
        {"chat.channel:c_1?before=m_7&limit=3", Page{{"m_4", "m_5", "m_6"}, "m_4", "m_6"}},
        {"chat.channel:c_1?before=m_2&limit=3", Page{{"m_0", "m_1"}, "", "m_1"}},
        {"chat.channel:c_1?before=m_0", Page{{}, "", ""}},
        {"chat.channel:c_1?after=m_1&limit=2", Page{{"m_2", "m_3"}, "m_2", "m_3"}},
        {"chat.channel:c_1?limit=2&after=m_7", Page{{"m_8", "m_9"}, "m_8", ""}},
        {"chat.channel:c_1?after=m_9", Page{{}, "", ""}},
        // Cursors are roots of the channel; anything else names no page.
        {"chat.channel:c_1?before=r_a", std::nullopt},
        {"chat.channel:c_1?after=m_none", std::nullopt},
        {"chat.channel:c_2?before=m_3", std::nullopt},
        {"chat.channel:c_none", std::nullopt},
        {"chat.thread:m_1", Page{{"r_a", "r_b"}, "", ""}},
        {"chat.thread:m_1?limit=1", Page{{"r_b"}, "r_b", ""}},
        {"chat.thread:m_1?before=r_b", Page{{"r_a"}, "", "r_a"}},
        {"chat.thread:m_2", Page{{}, "", ""}},
        {"chat.thread:r_a", std::nullopt},  // a reply has no thread of its own
    };
    // nullopt means the address resolves to nothing at all, not to an empty page.
    for (const auto& c : cases) EXPECT_EQ(page_at(doc, c.address), c.page) << c.address;
}

TEST(MessagePages, MalformedTermsNameNoPage) {
    for (const char* rest :
         {"", "?limit=3", "c_1?", "c_1?limit=0", "c_1?limit=201", "c_1?limit=x", "c_1?limit=3&limit=4",
          "c_1?before=m_1&after=m_2", "c_1?before=", "c_1?sort=up", "c_1?before"}) {
        EXPECT_EQ(parse_page_request(rest), std::nullopt) << rest;
    }
    // 200 is the largest accepted limit, since 201 is rejected above.
    const auto request = parse_page_request("c_1?limit=200&before=m_9");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "c_1");
    EXPECT_EQ(request->limit, 200u);
    EXPECT_EQ(request->before, "m_9");
    // Without a limit term the page size falls back to kDefaultPageSize.
    EXPECT_EQ(parse_page_request("c_1")->limit, kDefaultPageSize);
}

TEST(MessagePages, DetailsCarryTheWholeMessage) {
    Document doc = history();
    // 304 characters in all, so the check below shows the text comes back uncut.
    const std::string long_text(300, 'x');
    // u_ghost has no user record.
    send(doc, "c_1", "m_long", long_text + " end", std::nullopt, "u_ghost");
    ASSERT_TRUE(edit_message_text(doc, "c_1", "m_1", "root one, edited", 2000));
    // The thumbs-up from u_me, the viewer resolve uses, is what makes that reaction's mine flag
    // true.
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_1", "👍", "u_me"));
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_1", "👍", "u_ada"));
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_1", "🎉", "u_ada"));
    AgentWork work;
    work.state.value = AgentWorkState::Doing{"reading", "the logs"};
    work.since = 1500;
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_1", work, std::nullopt));
    doc.commit();

    // Read through a page that ends before the replies: the count still holds them.
    const auto page = resolve(doc, "chat.channel:c_1?before=m_2&limit=1");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->children.size(), 1u);
    const Content m1 = parse(*page->children[0].details);
    EXPECT_EQ(at(m1, "id").string, "m_1");
    EXPECT_EQ(at(m1, "channel").string, "c_1");
    EXPECT_EQ(at(m1, "author").string, "u_ada");
    EXPECT_EQ(at(m1, "author_name").string, "Ada");
    EXPECT_EQ(at(m1, "time").number.u, 1000u);
    EXPECT_TRUE(at(m1, "edited").boolean);
    EXPECT_EQ(at(m1, "edited_time").number.u, 2000u);
    EXPECT_EQ(at(m1, "parent").kind, Content::Kind::Null);
    // Counts r_a and r_b, though both come after the page's end.
    EXPECT_EQ(at(m1, "replies").number.u, 2u);
    EXPECT_EQ(at(m1, "text").string, "root one, edited");
    const Content& reactions = at(m1, "reactions");
    ASSERT_EQ(reactions.seq.size(), 2u);
    EXPECT_EQ(at(reactions.seq[0], "emoji").string, "👍");
    // Two thumbs-up, from u_me and u_ada.
    EXPECT_EQ(at(reactions.seq[0], "count").number.u, 2u);
    EXPECT_TRUE(at(reactions.seq[0], "mine").boolean);
    // Only u_ada gave the second emoji, so it is not the viewer's.
    EXPECT_FALSE(at(reactions.seq[1], "mine").boolean);
    EXPECT_EQ(at(m1, "attachment").kind, Content::Kind::Null);
    EXPECT_EQ(at(at(m1, "work"), "since").number.u, 1500u);

    // The newest message, whole, by its own address; an unknown author shows as its id.
    const auto long_message = resolve(doc, "chat.message:m_long");
    ASSERT_TRUE(long_message && long_message->details);
    const Content details = parse(*long_message->details);
    EXPECT_EQ(at(details, "text").string, long_text + " end");
    EXPECT_EQ(at(details, "author_name").string, "u_ghost");
    EXPECT_EQ(at(details, "replies").number.u, 0u);
    const auto reply = resolve(doc, "chat.message:r_c");
    ASSERT_TRUE(reply && reply->details);
    EXPECT_EQ(at(parse(*reply->details), "parent").string, "m_8");
    const Content root = parse(*resolve(doc, "chat.message:m_8")->details);
    // r_c is m_8's only reply.
    EXPECT_EQ(at(root, "replies").number.u, 1u);
}

TEST(ChangeWatch, TellsAddedAndChangedMessagesAndTouchedChannels) {
    Document doc = history();
    ChangeWatch watch;
    EXPECT_TRUE(watch.look(doc).empty());  // the first look takes the baseline
    EXPECT_TRUE(watch.look(doc).empty());

    send(doc, "c_1", "m_new", "hello");
    // A reaction changes an existing message without adding one.
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_3", "👍", "u_ada"));
    // A rename touches only the channel, so c_2 appears with no message entry.
    rename_channel(doc, "c_2", "chatter");
    doc.commit();
    ChangeDigest digest = watch.look(doc);
    // c_1 is named once even though it had both a new message and a reaction.
    EXPECT_EQ(digest.channels, (std::vector<std::string>{"c_1", "c_2"}));
    ASSERT_EQ(digest.messages.size(), 2u);
    EXPECT_EQ(digest.messages[0].id, "m_3");
    // m_3 already existed, so it is marked changed rather than added.
    EXPECT_FALSE(digest.messages[0].added);
    EXPECT_EQ(digest.messages[1].id, "m_new");
    EXPECT_EQ(digest.messages[1].channel, "c_1");
    EXPECT_TRUE(digest.messages[1].added);
    EXPECT_EQ(digest.json(),
              R"({"channels":["c_1","c_2"],"messages":[{"id":"m_3","channel":"c_1","added":false},)"
              R"({"id":"m_new","channel":"c_1","added":true}]})");
    // The look above moved the baseline, so nothing new is reported.
    EXPECT_TRUE(watch.look(doc).empty());

    // A new channel's first message, and a deleted channel.
    ASSERT_TRUE(create_channel(doc, "c_3", "ws_home", "", "news", ChannelKind::Text));
    send(doc, "c_3", "m_first", "first");
    delete_channel(doc, "c_2");
    doc.commit();
    digest = watch.look(doc);
    // c_1 did not change this time; the deleted c_2 and the new c_3 are both listed.
    EXPECT_EQ(digest.channels, (std::vector<std::string>{"c_2", "c_3"}));
    // The deleted channel brings no message entries; only the new channel's first message is
    // listed.
    ASSERT_EQ(digest.messages.size(), 1u);
    EXPECT_EQ(digest.messages[0].id, "m_first");
    EXPECT_TRUE(digest.messages[0].added);
}

}  // namespace
}  // namespace chat
