/*
 * Checks ChatSearchProvider, built either from the seeded demo world or from plain lists. It
 * covers the order and fields of its catalog entries, the resources and operations behind each
 * result's open action, and its queries. Entries are keyed by kind prefix and id, as in
 * chat.channel:c_crit, and live in the catalog's shared index. The upsert test drives that index's
 * counters to overflow under the index's lock. The demo provider comes from seed_demo_data, then
 * refresh_view_model, then ChatApp::search_provider, which appends one new provider per call.
 */
#include "app/search_provider.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "actions/chat_operation.h"
#include "app/chat_app.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "doc/seed.h"

namespace chat {
namespace {

namespace search = welm_ui::search;
using welm_actions::door::ActionAddress;

// The provider the demo world's window hands out (workspace "ws_acme" selected).
std::shared_ptr<ChatSearchProvider> demo_provider() {
    // EXPECT is used rather than ASSERT because ASSERT_* macros return from the enclosing
    // function, which compiles only in void functions.
    automerge_doc::Document doc = testing::make_doc();
    EXPECT_TRUE(seed_demo_data(doc).has_value());
    ChatApp app = new_shot_app_state();
    refresh_view_model(app, doc);
    std::vector<std::shared_ptr<search::SearchProvider>> out;
    app.search_provider(doc, out);
    EXPECT_EQ(out.size(), 1u);
    // out.at(0) throws if no provider was appended, failing the calling test.
    auto provider = std::dynamic_pointer_cast<ChatSearchProvider>(out.at(0));
    EXPECT_NE(provider, nullptr);
    return provider;
}

// Follows keys_by_doc from document number to key, so the result has that container's order.
std::vector<const search::SearchEntry*> entries_in_order(const search::SearchCatalog& catalog) {
    const search::SearchIndex& index = catalog.shared().index;
    std::vector<const search::SearchEntry*> out;
    for (const auto& [doc, key] : index.keys_by_doc) out.push_back(&index.entries.at(key));
    return out;
}

// at() throws for a missing key, so looking up an absent entry fails the test with an exception.
const search::SearchEntry& entry(const search::SearchCatalog& catalog, const std::string& key) {
    return catalog.shared().index.entries.at(key);
}

TEST(ChatSearchProvider, CatalogListsEveryKindInOrder) {
    const auto provider = demo_provider();
    EXPECT_EQ(provider->name(), "Chat");
    EXPECT_EQ(provider->catalog.shared().index.name, "Chat");

    // Built from the provider's own lists: workspaces, then conversations, categories, messages
    // and people, each kind in its list's order.
    std::vector<std::pair<std::string, std::string>> expected;  // section, key
    for (const Workspace& w : provider->workspaces)
        expected.emplace_back("Workspaces", "chat.workspace:" + w.id);
    for (const Channel& c : provider->channels)
        expected.emplace_back("Conversations", "chat.channel:" + c.id);
    for (const Category& c : provider->categories)
        expected.emplace_back("Categories", "chat.category:" + c.id);
    for (const Message& m : provider->messages)
        expected.emplace_back("Messages", "chat.message:" + m.id);
    for (const Person& p : provider->users) expected.emplace_back("People", "chat.person:" + p.id);

    std::vector<std::pair<std::string, std::string>> actual;
    for (const search::SearchEntry* e : entries_in_order(provider->catalog)) {
        actual.emplace_back(e->result.section, e->key);
        // The id carries the entry's own address with the action "open".
        EXPECT_EQ(e->result.action_address(), (ActionAddress{e->key, "open"})) << e->key;
        // No catalog entry carries a detail or a score of its own.
        EXPECT_EQ(e->result.detail, std::nullopt);
        EXPECT_EQ(e->result.score, 0u);
    }
    EXPECT_EQ(actual, expected);
    // stats() counts one entry per listed item, so nothing was dropped or duplicated.
    EXPECT_EQ(provider->stats().entries, expected.size());
}

TEST(ChatSearchProvider, EntryFieldsPerKind) {
    const auto provider = demo_provider();
    struct Case {
        std::string key, section, title;
        std::optional<std::string> subtitle;
        std::optional<std::uint32_t> icon;
        std::string normalized_text;
    };
    // Channels and messages carry icon 83, and the other kinds carry none.
    const std::vector<Case> cases = {
        {"chat.workspace:ws_acme", "Workspaces", "Acme Design", "Workspace", std::nullopt,
         "acme design"},
        {"chat.channel:c_crit", "Conversations", "#design-crit",
         "Acme Design · Share work, get sharp feedback", 83,
         "design-crit share work, get sharp feedback acme design"},
        // Empty topic: the workspace name alone.
        {"chat.channel:c_huddle", "Conversations", "🔊 Design Huddle", "Acme Design", 83,
         "design huddle  acme design"},
        {"chat.category:cat_acme_voice", "Categories", "Voice", "Acme Design · expanded",
         std::nullopt, "voice acme design"},
        // Longer than 96 characters: the preview is cut; the attachment's name is searchable.
        {"chat.message:m_concept", "Messages",
         "Here's the frame \u2014 the host tile keeps the live camera, everyone else collapses to "
         "chips when th",
         "Vessa Tormel · #design-crit · Acme Design", 83,
         "vessa tormel here's the frame \u2014 the host tile keeps the live camera, everyone else "
         "collapses to "
         "chips when they're audio-only. call-overlay-v3.png"},
        {"chat.person:u_vessa", "People", "Vessa Tormel", "Person", std::nullopt,
         "vessa tormel u_vessa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const search::SearchEntry& e = entry(provider->catalog, c.key);
        EXPECT_EQ(e.result.section, c.section);
        EXPECT_EQ(e.result.title, c.title);
        EXPECT_EQ(e.result.subtitle, c.subtitle);
        EXPECT_EQ(e.result.icon, c.icon);
        // The result id is a fixed marker and the word action ahead of the encoded open address,
        // which is the form action_address() reads back.
        EXPECT_EQ(e.result.id,
                  "\x01"
                  "action\x1f" +
                      (ActionAddress{c.key, "open"}).encode());
        // Normalized text is lowercase. Where a channel's topic is empty, its place stays, which
        // leaves two spaces in "design huddle  acme design".
        EXPECT_EQ(e.normalized, c.normalized_text);
    }
}

// The operation behind a result's "open" action.
std::optional<ChatOperation> open_operation(const ChatSearchProvider& provider,
                                            const ActionAddress& address) {
    // Looks up the resource and checks that it is a leaf offering only a non-destructive View
    // action named open. It then runs that action with no arguments and decodes the payload by
    // kind. Anything but a ChatOperation gives nullopt.
    const auto resource = provider.result_resource(address);
    if (!resource) return std::nullopt;
    EXPECT_EQ(resource->address, address.resource);
    EXPECT_TRUE(resource->children.empty());
    EXPECT_EQ(resource->actions.size(), 1u);
    const welm_actions::ActionSpec* open = resource->find_action("open");
    EXPECT_NE(open, nullptr);
    // Returns here so a missing action is not dereferenced after the failed expectation.
    if (open == nullptr) return std::nullopt;
    EXPECT_EQ(open->operation_type, welm_actions::OperationType::View);
    EXPECT_FALSE(open->is_destructive);
    const welm_actions::EncodedAction payload = open->run({});
    const DecodedChatOperation decoded = decode_chat_operation(payload.kind, payload.payload);
    const ChatOperation* operation = std::get_if<ChatOperation>(&decoded);
    EXPECT_NE(operation, nullptr);
    return operation ? std::optional<ChatOperation>(*operation) : std::nullopt;
}

TEST(ChatSearchProvider, ResultResourcesOpenTheirEntity) {
    const auto provider = demo_provider();
    struct Case {
        std::string key, kind, label, action_label;
        ChatOperation operation;
    };
    // Each kind opens through its own operation, and channels and categories also name their
    // workspace.
    const std::vector<Case> cases = {
        {"chat.workspace:ws_acme", "chat.workspace", "Acme Design", "Open workspace",
         ChatOperation::OpenWorkspace{"ws_acme"}},
        {"chat.channel:c_huddle", "chat.channel", "🔊 Design Huddle", "Open conversation",
         ChatOperation::OpenChannel{"ws_acme", "c_huddle"}},
        {"chat.category:cat_acme_main", "chat.category", "Channels", "Open category",
         ChatOperation::OpenCategory{"ws_acme", "cat_acme_main"}},
        {"chat.person:u_kilda", "chat.person", "Kilda Myr", "Open person",
         ChatOperation::OpenPerson{"u_kilda"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Reached the way the layer does: from the result id.
        const auto address = entry(provider->catalog, c.key).result.action_address();
        ASSERT_TRUE(address.has_value());
        const auto resource = provider->result_resource(*address);
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(resource->kind, c.kind);
        EXPECT_EQ(resource->label, c.label);
        EXPECT_EQ(resource->actions.at(0).label, c.action_label);
        EXPECT_EQ(open_operation(*provider, *address), c.operation);
    }

    // A thread reply reveals itself with its root as parent; the label is the full text.
    const Message* reply = nullptr;
    // Keeps the last message whose parent is the thread root m_concept.
    for (const Message& m : provider->messages) {
        if (m.parent == "m_concept") reply = &m;
    }
    ASSERT_NE(reply, nullptr);
    const ActionAddress reply_address{"chat.message:" + reply->id, "open"};
    // Unlike the catalog title, which is cut short, the resource label is the message's full text.
    EXPECT_EQ(provider->result_resource(reply_address)->label, reply->text);
    // A reply is revealed rather than opened, by workspace, channel, the reply itself and its
    // root.
    EXPECT_EQ(
        open_operation(*provider, reply_address),
        ChatOperation(ChatOperation::RevealMessage{"ws_acme", "c_crit", reply->id, "m_concept"}));

    // Unknown ids, other actions and other prefixes give nothing.
    for (const ActionAddress& bad :
         {ActionAddress{"chat.channel:c_nowhere", "open"},
          ActionAddress{"chat.channel:c_crit", "delete"}, ActionAddress{"chat.people", "open"},
          ActionAddress{"chat.channelx", "open"}}) {
        // Refused addresses: an unknown channel, an action other than open, a prefix with no id
        // after it, and a prefix with extra letters.
        EXPECT_FALSE(provider->result_resource(bad).has_value())
            << bad.resource << " " << bad.action;
    }
}

TEST(ChatSearchProvider, MessageWithoutItsWorkspaceHasAnEntryButNoResource) {
    Channel channel;
    channel.id = "c_x";
    // The channel's workspace ws_gone is in none of the provider's lists, and its topic is three
    // spaces.
    channel.workspace = "ws_gone";
    channel.name = "x";
    channel.topic = "   ";
    Message message;
    message.id = "m_x";
    message.channel = "c_x";
    message.author = "u_nobody";
    Message stray = message;  // its channel is not in the snapshot: no entry
    stray.id = "m_stray";
    stray.channel = "c_elsewhere";
    // Built directly from lists, and given only the channel and the two messages.
    const ChatSearchProvider provider({}, {channel}, {}, {message, stray}, {});
    EXPECT_FALSE(provider.catalog.shared().index.entries.contains("chat.message:m_stray"));

    const search::SearchEntry& conversation = entry(provider.catalog, "chat.channel:c_x");
    EXPECT_EQ(conversation.result.subtitle, "Workspace");
    // The blank topic is kept as is: x, a space, the three spaces, a space, then workspace, five
    // spaces in all.
    EXPECT_EQ(conversation.normalized, "x     workspace");
    const search::SearchEntry& e = entry(provider.catalog, "chat.message:m_x");
    // A message without text is titled Attachment, and the unknown author stays the raw id
    // u_nobody.
    EXPECT_EQ(e.result.title, "Attachment");
    EXPECT_EQ(e.result.subtitle, "u_nobody · #x · Workspace");
    // Without its workspace, the message can still be found but offers no open resource.
    EXPECT_FALSE(provider.result_resource({"chat.message:m_x", "open"}).has_value());
}

TEST(UpsertSearchEntry, StatusesAndReplacement) {
    const search::SearchCatalog catalog = new_search_catalog("Chat");
    const auto result_for = [](const std::string& key, std::string title) {
        return search::SearchResult("S", std::move(title),
                                    search::SearchResult::action_id({key, "open"}));
    };
    const std::string key = "chat.person:u_a";
    // An empty key, a result id with no action address, and an address naming another key are each
    // refused before anything is stored.
    EXPECT_EQ(upsert_search_entry(catalog, "", "t", result_for("", "A")), UpsertStatus::EmptyKey);
    EXPECT_EQ(upsert_search_entry(catalog, key, "t", search::SearchResult("S", "A", key)),
              UpsertStatus::NoActionAddress);
    EXPECT_EQ(upsert_search_entry(catalog, key, "t", result_for("chat.person:u_b", "A")),
              UpsertStatus::KeyMismatch);
    // Nothing was stored, so the stats still equal the default.
    EXPECT_EQ(catalog.stats(), search::SearchStats{});

    EXPECT_EQ(upsert_search_entry(catalog, key, "Alpha Beta", result_for(key, "A")),
              UpsertStatus::Stored);
    const search::SearchStats first = catalog.stats();
    EXPECT_EQ(first.generation, 1u);
    // total_chars counts the normalized text "alpha beta": 10 characters.
    EXPECT_EQ(first.total_chars, 10u);
    // The same entry again changes nothing, not even the generation.
    EXPECT_EQ(upsert_search_entry(catalog, key, "ALPHA beta", result_for(key, "A")),
              UpsertStatus::Stored);
    // "ALPHA beta" normalizes to the stored text, so the upsert counts as stored but changes
    // nothing.
    EXPECT_EQ(catalog.stats(), first);

    // A new text replaces the old one under the same document number.
    EXPECT_EQ(upsert_search_entry(catalog, key, "Gamma", result_for(key, "A")),
              UpsertStatus::Stored);
    EXPECT_EQ(catalog.stats().entries, 1u);
    EXPECT_EQ(catalog.stats().generation, 2u);
    // Still one entry, keeping document number 0, while the generation moved to 2.
    EXPECT_EQ(catalog.shared().index.entries.at(key).doc, 0u);
    EXPECT_TRUE(catalog.query_page("alpha", std::nullopt, 10, 10).hits.empty());
    // The old text's grams are gone from the postings, so alpha finds nothing.
    EXPECT_FALSE(catalog.shared().index.gram_postings.contains("alp"));
    EXPECT_EQ(catalog.query_page("gam", std::nullopt, 10, 10).hits.size(), 1u);

    // Overflowing counters leave the catalog as it was.
    {
        // The counter is written under the shared index's unique lock, released at the end of this
        // scope before the next upsert.
        const std::unique_lock lock(catalog.shared().lock);
        // With next_doc at its maximum, a new key cannot be given a number.
        catalog.shared().index.next_doc = std::numeric_limits<std::uint64_t>::max();
    }
    EXPECT_EQ(
        upsert_search_entry(catalog, "chat.person:u_c", "c", result_for("chat.person:u_c", "C")),
        UpsertStatus::DocumentNumbersExhausted);
    {
        const std::unique_lock lock(catalog.shared().lock);
        // Replacing an entry's text would push the generation past its maximum.
        catalog.shared().index.generation = std::numeric_limits<std::uint64_t>::max();
    }
    EXPECT_EQ(upsert_search_entry(catalog, key, "Delta", result_for(key, "A")),
              UpsertStatus::GenerationOverflow);
    EXPECT_EQ(catalog.stats().entries, 1u);
    // Both refusals leave one entry whose text is still gamma.
    EXPECT_EQ(catalog.shared().index.entries.at(key).normalized, "gamma");
}

TEST(ChatSearchProvider, QueriesFindMessagesByAWordOfTheirText) {
    const auto provider = demo_provider();
    // Matching ignores case: CALMER finds the single message m_open.
    const std::vector<search::SearchResult> hits = provider->search("CALMER");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].section, "Messages");
    EXPECT_EQ(hits[0].action_address(), (ActionAddress{"chat.message:m_open", "open"}));

    // Several words must all occur; the best match comes first.
    const auto both = provider->search("design acme");
    ASSERT_FALSE(both.empty());
    EXPECT_EQ(both[0].title, "Acme Design");
    EXPECT_TRUE(provider->search("filmstrip nonsenseword").empty());

    // search_limited caps hits at the given limit, and a limit above kSearchHitLimit is held to
    // it; plain search of e returns more than 10.
    EXPECT_LE(provider->search_limited("e", 10).size(), 10u);
    EXPECT_GT(provider->search("e").size(), 10u);
    EXPECT_LE(provider->search_limited("e", 100000).size(), kSearchHitLimit);
}

// Each call to search_provider appends a new provider. Clearing view.workspaces between calls
// shrinks only the second, so the first keeps what it was built from.
TEST(ChatSearchProvider, RequestsGiveIndependentProviders) {
    automerge_doc::Document doc = testing::make_doc();
    ASSERT_TRUE(seed_demo_data(doc).has_value());
    ChatApp app = new_shot_app_state();
    refresh_view_model(app, doc);
    std::vector<std::shared_ptr<search::SearchProvider>> out;
    app.search_provider(doc, out);
    app.view.workspaces.clear();
    app.search_provider(doc, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0], out[1]);
    EXPECT_EQ(out[0]->search("Acme Design").at(0).title, "Acme Design");
    EXPECT_LT(out[1]->stats().entries, out[0]->stats().entries);
}

}  // namespace
}  // namespace chat
