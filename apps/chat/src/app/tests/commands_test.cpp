/*
 * Tests of UI commands and call membership, run against the demo world that DemoWorld builds fresh
 * for each case. doc_cases() pairs a command with a check of its document effect, and two tests
 * replay every case: with write permission, a case with a check must add a change and pass the
 * check, while a case without one must leave the heads alone; with read-only permission, no case
 * may write or start a call. The remaining tests follow window state through navigation,
 * dismissal, attachment listing and call controls. CallSnapshots hooks the action dispatch to
 * record the local user's call membership after each action a join dispatches, which pins down the
 * order of those actions.
 */
#include "app/chat_app.h"
#include "app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/call_membership.h"
#include "app/sync.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "doc/readers.h"
#include "media/transport.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/context.h"

namespace chat {
namespace {

using namespace chat::testing;
using Doc = automerge_doc::Document;

// Two emoji used as reaction keys; the cases below expect u_me and u_joren to hold kParty on
// "m_open" in the demo, so kParty exercises removal and kRocket exercises adding.
constexpr std::string_view kRocket = "\U0001F680";
constexpr std::string_view kParty = "\U0001F389";

// The demo world as the first frame of a screenshot app leaves it: "ws_acme" and "c_crit" selected,
// the thread of "m_concept" open, no call, everything committed. Tones stay silent.
struct DemoWorld {
    // Built fresh for each case so no case sees another's changes.
    Doc doc = make_doc();
    ChatApp app = initial_app_state();

    DemoWorld() {
        app.media.gstreamer_ready = false;
        app.sync(doc);
        // Committing here leaves nothing pending, so heads taken by a test describe a settled
        // document and a later commit() returning false shows the command wrote nothing.
        doc.commit();
    }
};

// Scans every channel and returns the first whose workspace and name both match, or nullopt; the
// cases use it to find channels a command created under an id they cannot know beforehand.
std::optional<Channel> channel_named(const Doc& doc, std::string_view workspace, std::string_view name) {
    for (const Channel& c : read_channels(doc)) {
        if (c.workspace == workspace && c.name == name) return c;
    }
    return std::nullopt;
}

// Looks a channel up by id across all workspaces; nullopt tells the delete cases that the channel
// is gone.
std::optional<Channel> channel_by_id(const Doc& doc, std::string_view id) {
    for (const Channel& c : read_channels(doc)) {
        if (c.id == id) return c;
    }
    return std::nullopt;
}

std::optional<Category> category_named(const Doc& doc, std::string_view workspace, std::string_view name) {
    for (const Category& c : read_categories(doc)) {
        if (c.workspace == workspace && c.name == name) return c;
    }
    return std::nullopt;
}

std::optional<Category> category_by_id(const Doc& doc, std::string_view id) {
    for (const Category& c : read_categories(doc)) {
        if (c.id == id) return c;
    }
    return std::nullopt;
}

// Searches only the messages of "c_crit", so an id from any other channel comes back empty, as
// does a deleted message.
std::optional<Message> crit_message(const Doc& doc, std::string_view id) {
    for (const Message& m : read_messages(doc, "c_crit")) {
        if (m.id == id) return m;
    }
    return std::nullopt;
}

// True only when the message exists and some reaction with this emoji lists the user; a missing
// message counts as no reaction, so the caller cannot tell the two apart.
bool reacted(const Doc& doc, std::string_view msg, std::string_view emoji, std::string_view user) {
    const std::optional<Message> m = crit_message(doc, msg);
    if (!m) return false;
    for (const Reaction& r : m->reactions) {
        if (r.emoji == emoji && std::find(r.users.begin(), r.users.end(), user) != r.users.end()) return true;
    }
    return false;
}

// Finds the user among the participants of one channel's call; nullopt means the user is not in
// that call.
std::optional<CallParticipant> participant(const Doc& doc, std::string_view channel, std::string_view user) {
    for (const CallParticipant& p : read_call_participants(doc, channel)) {
        if (p.user == user) return p;
    }
    return std::nullopt;
}

// value() throws std::bad_optional_access when the channel is missing, which fails the running
// test instead of reading an absent order.
std::uint32_t order_of(const Doc& doc, std::string_view id) { return channel_by_id(doc, id).value().order; }

// Takes the target by value and moves it on, so callers can pass a temporary target directly.
void command(ChatApp& app, Doc& doc, UiTarget target) { run_ui_command(app, std::move(target), doc); }

// One command case: run acts on a fresh demo world, and check, when present, verifies the effect
// after the test commits.
struct DocCase {
    const char* name;
    std::function<void(ChatApp&, Doc&)> run;
    // Checks the effect with write permission; none when the command must change nothing.
    std::function<void(const ChatApp&, const Doc&)> check;
};

// Rebuilt on every call, so each test gets its own closures; the cases rely on the demo's ids and
// initial state, not on each other.
std::vector<DocCase> doc_cases() {
    using T = UiTarget;
    using K = MenuSubject::Kind;
    // Captures kind, id and code by copy, so the returned closure keeps its own id string after
    // this factory lambda returns.
    const auto menu = [](K kind, std::string id, Command code) {
        return [=](ChatApp& app, Doc& doc) { run_context_menu_command(app, MenuSubject{kind, id}, code, doc); };
    };
    return {
        {"CategoryToggle collapses an expanded category",
         [](ChatApp& app, Doc& doc) { command(app, doc, T::CategoryToggle{"cat_acme_main"}); },
         [](const ChatApp&, const Doc& doc) { EXPECT_TRUE(category_by_id(doc, "cat_acme_main")->collapsed); }},
        {"AddChannel creates a text channel named new-channel",
         [](ChatApp& app, Doc& doc) { command(app, doc, T::AddChannel{"ws_acme", "cat_acme_voice"}); },
         [](const ChatApp&, const Doc& doc) {
             const auto c = channel_named(doc, "ws_acme", "new-channel");
             // ASSERT_TRUE returns from the check lambda on failure, so the dereferences below
             // never touch an empty optional.
             ASSERT_TRUE(c);
             EXPECT_EQ(c->category, "cat_acme_voice");
             EXPECT_EQ(c->kind, ChannelKind::Text);
             // rfind with position 0 only matches at the start, so this checks that the generated
             // id begins with "c_".
             EXPECT_EQ(c->id.rfind("c_", 0), 0u);
         }},
        {"AddCategory creates New Category",
         [](ChatApp& app, Doc& doc) { command(app, doc, T::AddCategory{"ws_jam"}); },
         [](const ChatApp&, const Doc& doc) { EXPECT_TRUE(category_named(doc, "ws_jam", "New Category")); }},
        {"Reaction adds the local user's reaction",
         [](ChatApp& app, Doc& doc) { command(app, doc, T::Reaction{"m_open", std::string(kRocket)}); },
         [](const ChatApp&, const Doc& doc) { EXPECT_TRUE(reacted(doc, "m_open", kRocket, "u_me")); }},
        {"Reaction on an emoji already chosen removes it",
         [](ChatApp& app, Doc& doc) { command(app, doc, T::Reaction{"m_open", std::string(kParty)}); },
         [](const ChatApp&, const Doc& doc) {
             // Reacting with an emoji the user already chose removes only the local user's entry;
             // the other user's reaction on the same emoji stays.
             EXPECT_FALSE(reacted(doc, "m_open", kParty, "u_me"));
             EXPECT_TRUE(reacted(doc, "m_open", kParty, "u_joren"));
         }},
        {"EmojiChoice for a message reacts and closes the picker",
         [](ChatApp& app, Doc& doc) {
             // EmojiChoice reacts on whatever message selection.emoji_target names, so the picker
             // state is set up by hand first.
             app.popups.emoji_picker_open = true;
             app.selection.emoji_target = "m_open";
             command(app, doc, T::EmojiChoice{std::string(kRocket)});
             // Checked inside run, because the picker flags are window state and the check lambda
             // is meant for the document.
             EXPECT_FALSE(app.popups.emoji_picker_open);
             EXPECT_FALSE(app.selection.emoji_target);
         },
         [](const ChatApp&, const Doc& doc) { EXPECT_TRUE(reacted(doc, "m_open", kRocket, "u_me")); }},
        {"StartCall joins the workspace's first voice channel",
         [](ChatApp& app, Doc& doc) { command(app, doc, T::StartCall{}); },
         [](const ChatApp& app, const Doc& doc) {
             const auto me = participant(doc, "c_standup", "u_me");
             ASSERT_TRUE(me);
             // The ticket the simulated media transport hands the local user; the call view must
             // also point at the joined channel.
             EXPECT_EQ(me->ticket, "sim://local");
             EXPECT_TRUE(app.call.call_view.call_active);
             EXPECT_EQ(app.call.call_view.call_channel, "c_standup");
         }},
        {"StartCall in a workspace without voice channels creates Voice and joins it",
         [](ChatApp& app, Doc& doc) {
             app.selection.selected_workspace = "ws_jam";
             app.selection.context_workspace = "ws_jam";
             // Refreshes the view model after switching workspace so StartCall sees that ws_jam
             // has no voice channel.
             refresh_view_model(app, doc);
             command(app, doc, T::StartCall{});
         },
         [](const ChatApp& app, const Doc& doc) {
             const auto voice = channel_named(doc, "ws_jam", "Voice");
             ASSERT_TRUE(voice);
             EXPECT_EQ(voice->kind, ChannelKind::Voice);
             // The created Voice channel belongs to no category, shown by the empty category
             // string.
             EXPECT_EQ(voice->category, "");
             EXPECT_TRUE(participant(doc, voice->id, "u_me"));
             EXPECT_EQ(app.call.call_view.call_channel, voice->id);
         }},
        {"Channel on a voice channel joins instead of selecting",
         [](ChatApp& app, Doc& doc) { command(app, doc, T::Channel{"c_warroom"}); },
         [](const ChatApp& app, const Doc& doc) {
             EXPECT_TRUE(participant(doc, "c_warroom", "u_me"));
             // Joining a voice channel leaves the text selection where the demo put it.
             EXPECT_EQ(app.selection.selected_channel, "c_crit");
             EXPECT_EQ(app.selection.selected_workspace, "ws_acme");
         }},
        // A channel with messages goes once the question is answered; the refresh that ends the
        // command then repairs the selection to the first text channel.
        {"Channel menu Delete of the selected channel drops it from the selection",
         [](ChatApp& app, Doc& doc) {
             // The first run only asks the question, because c_crit has messages; the channel must
             // still exist until DeleteAnswer{true} confirms it.
             run_context_menu_command(app, MenuSubject{K::Channel, "c_crit"}, Command::DeleteChannel, doc);
             EXPECT_TRUE(channel_by_id(doc, "c_crit"));
             command(app, doc, T::DeleteAnswer{true});
         },
         [](const ChatApp& app, const Doc& doc) {
             EXPECT_FALSE(channel_by_id(doc, "c_crit"));
             EXPECT_EQ(app.selection.selected_channel, "c_general");
         }},
        {"Channel menu Move up swaps with the channel above",
         menu(K::Channel, "c_frontend", Command::MoveChannelUp),
         [](const ChatApp&, const Doc& doc) { EXPECT_LT(order_of(doc, "c_frontend"), order_of(doc, "c_crit")); }},
        {"Channel menu Move down swaps with the channel below",
         [](ChatApp& app, Doc& doc) { run_channel_menu_command(app, "c_general", Command::MoveChannelDown, doc); },
         [](const ChatApp&, const Doc& doc) { EXPECT_GT(order_of(doc, "c_general"), order_of(doc, "c_crit")); }},
        {"Channel menu Archive of the selected channel drops it from the selection",
         menu(K::Channel, "c_crit", Command::ArchiveChannel),
         [](const ChatApp& app, const Doc& doc) {
             // Archiving the selected channel keeps the channel but moves the selection to the
             // first text channel, c_general.
             EXPECT_TRUE(channel_by_id(doc, "c_crit")->archived);
             EXPECT_EQ(app.selection.selected_channel, "c_general");
         }},
        {"Channel menu Archive twice unarchives",
         [](ChatApp& app, Doc& doc) {
             run_channel_menu_command(app, "c_random", Command::ArchiveChannel, doc);
             // Commits between the two runs so the second archive works on a document that already
             // records the first.
             doc.commit();
             run_channel_menu_command(app, "c_random", Command::ArchiveChannel, doc);
         },
         [](const ChatApp&, const Doc& doc) { EXPECT_FALSE(channel_by_id(doc, "c_random")->archived); }},
        {"Category menu Delete", menu(K::Category, "cat_acme_voice", Command::DeleteCategory),
         [](const ChatApp&, const Doc& doc) { EXPECT_FALSE(category_by_id(doc, "cat_acme_voice")); }},
        {"Category menu New text channel", menu(K::Category, "cat_acme_voice", Command::NewTextChannel),
         [](const ChatApp&, const Doc& doc) {
             const auto c = channel_named(doc, "ws_acme", "new-channel");
             ASSERT_TRUE(c);
             EXPECT_EQ(c->category, "cat_acme_voice");
             EXPECT_EQ(c->kind, ChannelKind::Text);
         }},
        {"Category menu New voice channel", menu(K::Category, "cat_acme_main", Command::NewVoiceChannel),
         [](const ChatApp&, const Doc& doc) {
             const auto c = channel_named(doc, "ws_acme", "New Voice");
             ASSERT_TRUE(c);
             EXPECT_EQ(c->category, "cat_acme_main");
             EXPECT_EQ(c->kind, ChannelKind::Voice);
         }},
        {"Category menu Collapse", menu(K::Category, "cat_welm_eng", Command::CollapseCategory),
         [](const ChatApp&, const Doc& doc) { EXPECT_TRUE(category_by_id(doc, "cat_welm_eng")->collapsed); }},
        {"Message menu Pin", menu(K::Message, "m_open", Command::PinMessage),
         [](const ChatApp&, const Doc& doc) { EXPECT_TRUE(crit_message(doc, "m_open")->pinned); }},
        {"Message menu Delete", menu(K::Message, "m_me2", Command::DeleteMessage),
         [](const ChatApp&, const Doc& doc) { EXPECT_FALSE(crit_message(doc, "m_me2")); }},
        {"Workspace menu New category", menu(K::Workspace, "ws_welm", Command::NewCategory),
         [](const ChatApp&, const Doc& doc) { EXPECT_TRUE(category_named(doc, "ws_welm", "New Category")); }},
        {"A command of another subject does nothing", menu(K::Category, "cat_acme_main", Command::PinMessage), {}},
        {"A message command on a workspace does nothing", menu(K::Workspace, "ws_acme", Command::DeleteMessage),
         {}},
        {"A category's Delete on a channel does nothing", menu(K::Channel, "c_crit", Command::DeleteCategory), {}},
    };
}

// The three cases with no check send a command to the wrong kind of subject, and must leave the
// heads unchanged even after the commit below.
TEST(Commands, DocumentEffectsWithWritePermission) {
    for (const DocCase& c : doc_cases()) {
        SCOPED_TRACE(c.name);
        DemoWorld w;
        const auto heads = w.doc.heads();
        c.run(w.app, w.doc);
        w.doc.commit();
        if (c.check) {
            // A command that did its work must have produced a new change, visible as different
            // heads after the commit.
            EXPECT_NE(w.doc.heads(), heads);
            c.check(w.app, w.doc);
        } else {
            EXPECT_EQ(w.doc.heads(), heads);
        }
    }
}

TEST(Commands, ReadOnlyPermissionChangesNothingInTheDocument) {
    for (const DocCase& c : doc_cases()) {
        SCOPED_TRACE(c.name);
        DemoWorld w;
        // Permissions are lowered before the command runs, so gating happens inside the command
        // and not after it.
        w.app.identity.permissions = welm_ui::PermissionContext::read_only();
        const auto heads = w.doc.heads();
        c.run(w.app, w.doc);
        // commit() returning false means nothing was pending; the heads check below confirms no
        // change slipped in.
        EXPECT_FALSE(w.doc.commit());
        EXPECT_EQ(w.doc.heads(), heads);
        // Holds for the StartCall and voice channel cases too: a read-only user never enters a
        // call.
        EXPECT_FALSE(w.app.call.call_view.call_active);
    }
}

// These controls touch only window state, yet they are gated by permission as well, so none of
// their flags may flip.
TEST(Commands, ReadOnlyPermissionLeavesGatedWindowStateAlone) {
    DemoWorld w;
    w.app.identity.permissions = welm_ui::PermissionContext::read_only();
    command(w.app, w.doc, UiTarget::ComposerEmoji{{10, 20}});
    command(w.app, w.doc, UiTarget::Attach{});
    command(w.app, w.doc, UiTarget::CallMute{});
    command(w.app, w.doc, UiTarget::CallDeafen{});
    command(w.app, w.doc, UiTarget::CallAudioOnly{});
    EXPECT_FALSE(w.app.popups.emoji_picker_open);
    EXPECT_FALSE(w.app.attachments.attachment_popover_open);
    EXPECT_FALSE(w.app.attachments.picker_request);
    EXPECT_FALSE(w.app.call.call_view.muted);
    EXPECT_FALSE(w.app.call.call_view.deafened);
    EXPECT_FALSE(w.app.call.call_view.camera_off);
}

// Any command, here a MessageMenu, first closes an open context menu and clears reveal and
// highlight state.
TEST(Commands, EveryCommandClosesTheContextMenuAndClearsRevealAndHighlight) {
    DemoWorld w;
    w.app.popups.context_menu = OpenContextMenu{};
    w.app.selection.reveal_message = "m_open";
    w.app.selection.reveal_pending = true;
    w.app.selection.highlighted_person = "u_tarn";
    command(w.app, w.doc, UiTarget::MessageMenu{"m_open"});
    EXPECT_FALSE(w.app.popups.context_menu);
    EXPECT_FALSE(w.app.selection.reveal_message);
    EXPECT_FALSE(w.app.selection.reveal_pending);
    EXPECT_FALSE(w.app.selection.highlighted_person);
}

TEST(Commands, NavigationAndThreads) {
    DemoWorld w;
    ChatApp& app = w.app;
    // The demo opens with the thread of "m_concept", the starting point for the thread checks
    // below.
    ASSERT_EQ(app.selection.open_thread, "m_concept");

    // Inbox twice: inbox mode stays on and the thread is closed both times.
    command(app, w.doc, UiTarget::Inbox{});
    // Reopens the thread between the two Inbox commands, so the second one must close it again
    // rather than toggle inbox mode off.
    app.selection.open_thread = "m_concept";
    command(app, w.doc, UiTarget::Inbox{});
    EXPECT_TRUE(app.selection.inbox_mode);
    EXPECT_FALSE(app.selection.open_thread);

    // CurrentContext on the workspace already selected keeps the channel and the thread.
    app.selection.open_thread = "m_concept";
    // The context workspace equals the selected one here, so CurrentContext only leaves inbox mode
    // and keeps channel and thread.
    command(app, w.doc, UiTarget::CurrentContext{});
    EXPECT_FALSE(app.selection.inbox_mode);
    EXPECT_EQ(app.selection.selected_channel, "c_crit");
    EXPECT_EQ(app.selection.open_thread, "m_concept");

    // Choosing a text channel in another workspace selects both and resets the view.
    app.selection.scroll_offset = 120.0;
    app.selection.stick_to_bottom = false;
    command(app, w.doc, UiTarget::Channel{"c_kernel"});
    EXPECT_EQ(app.selection.selected_workspace, "ws_welm");
    EXPECT_EQ(app.selection.selected_channel, "c_kernel");
    EXPECT_FALSE(app.selection.open_thread);
    EXPECT_TRUE(app.selection.stick_to_bottom);
    EXPECT_EQ(app.selection.scroll_offset, 0.0);

    // CurrentContext returns to the context workspace with no channel chosen yet.
    app.selection.context_workspace = "ws_acme";
    command(app, w.doc, UiTarget::CurrentContext{});
    EXPECT_EQ(app.selection.selected_workspace, "ws_acme");

    // OpenThread opens with focus and the details panel, and toggles closed on the same message.
    app.selection.selected_channel = "c_crit";
    // Restores c_crit and refreshes the view model so OpenThread can find "m_concept" in the
    // current channel.
    refresh_view_model(app, w.doc);
    command(app, w.doc, UiTarget::OpenThread{"m_concept"});
    EXPECT_EQ(app.selection.open_thread, "m_concept");
    EXPECT_TRUE(app.selection.thread_composer_focused);
    // Opening a thread also forces the right panel open through its override.
    EXPECT_EQ(app.layout.right_panel.override_open, true);
    command(app, w.doc, UiTarget::OpenThread{"m_concept"});
    EXPECT_FALSE(app.selection.open_thread);
    EXPECT_FALSE(app.selection.thread_composer_focused);
}

// The emoji picker sits above the history popup, so the first Dismiss closes only the picker and
// its target.
TEST(Commands, DismissClosesOnlyTheTopmostPopup) {
    DemoWorld w;
    ChatApp& app = w.app;
    app.layout.narrow = true;
    app.popups.emoji_picker_open = true;
    app.selection.emoji_target = "m_open";
    app.selection.history_message = "m_kilda";
    command(app, w.doc, UiTarget::Dismiss{});
    EXPECT_FALSE(app.popups.emoji_picker_open);
    EXPECT_FALSE(app.selection.emoji_target);
    EXPECT_EQ(app.selection.history_message, "m_kilda");
    command(app, w.doc, UiTarget::Dismiss{});
    EXPECT_FALSE(app.selection.history_message);

    // Narrow with the navigation flap open: the flap closes; the details panel is next.
    app.layout.compact = true;
    command(app, w.doc, UiTarget::ToggleLeftFlap{});
    command(app, w.doc, UiTarget::ToggleRightFlap{});
    ASSERT_TRUE(panel_target(app.layout.left_panel, app.layout.narrow));
    ASSERT_TRUE(panel_target(app.layout.right_panel, app.layout.compact));
    // The left flap goes first and the right panel only on the next Dismiss, one layer per
    // command.
    command(app, w.doc, UiTarget::Dismiss{});
    EXPECT_FALSE(panel_target(app.layout.left_panel, app.layout.narrow));
    EXPECT_TRUE(panel_target(app.layout.right_panel, app.layout.compact));
    command(app, w.doc, UiTarget::Dismiss{});
    EXPECT_FALSE(panel_target(app.layout.right_panel, app.layout.compact));
}

TEST(Commands, AttachWhileAListingIsOutstandingStartsNoSecondWorker) {
    DemoWorld w;
    ChatApp& app = w.app;
    // Request 4 is still outstanding while the counter stands at 5; Attach must reopen the popover
    // without issuing a new request.
    app.attachments.picker_request = 4;
    app.attachments.picker_counter = 5;
    app.popups.emoji_picker_open = true;
    app.selection.history_message = "m_open";
    command(app, w.doc, UiTarget::Attach{});
    EXPECT_EQ(app.attachments.attachment_status, "Loading attachments\u2026");
    EXPECT_TRUE(app.attachments.attachment_popover_open);
    EXPECT_EQ(app.attachments.picker_request, 4u);
    EXPECT_EQ(app.attachments.picker_counter, 5u);
    EXPECT_FALSE(app.popups.emoji_picker_open);
    // Attach also closes the emoji picker and the history popup.
    EXPECT_FALSE(app.selection.history_message);

    app.attachments.picker_request.reset();
    app.attachments.attachment_popover_open = false;
    // With the counter at its maximum no further request id can be issued, so Attach reports the
    // exhausted counter and opens nothing.
    app.attachments.picker_counter = std::numeric_limits<std::uint64_t>::max();
    command(app, w.doc, UiTarget::Attach{});
    EXPECT_EQ(app.attachments.attachment_status, "Attachment picker unavailable: request counter exhausted");
    EXPECT_FALSE(app.attachments.attachment_popover_open);
    EXPECT_FALSE(app.attachments.picker_request);
}

// Records, after each dispatched action, where the local user stands in two channels' calls.
class CallSnapshots final : public welm_ui::bound_dispatch::Binding {
public:
    // The local user's entry in c_standup (in_a) and in c_huddle (in_b), nullopt when absent.
    struct Snapshot {
        std::optional<CallParticipant> in_a;
        std::optional<CallParticipant> in_b;
    };

    // before hands back the current heads; report ignores the heads it receives and reads both
    // participants straight from the document.
    std::optional<welm_actions::Heads> before(Doc& doc) override { return doc.heads(); }
    void report(Doc& doc, const welm_actions::Heads&, const welm_actions::Heads&) override {
        // One snapshot per report call, so the vector index gives the order of dispatched actions.
        snapshots.push_back({participant(doc, "c_standup", "u_me"), participant(doc, "c_huddle", "u_me")});
    }

    std::vector<Snapshot> snapshots;
};

const SimulatedMediaTransport& loopback(const ChatApp& app) {
    // A reference dynamic_cast throws std::bad_cast if the transport is not the simulated one,
    // failing the test instead of misreading it.
    return dynamic_cast<const SimulatedMediaTransport&>(*app.media.media_transport);
}

bool publishes(const ChatApp& app, MediaKind kind) {
    // True when the simulated transport's bookkeeping lists this media kind among the published
    // ones.
    const auto& kinds = loopback(app).bookkeeping().published_kinds();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

TEST(CallMembership, JoiningAnotherChannelLeavesTheFirstThenPublishesInOrder) {
    DemoWorld w;
    ChatApp& app = w.app;
    // This first join happens before the recorder is bound, so its actions leave no snapshots.
    join_voice_channel(app, "c_standup", w.doc);
    ASSERT_TRUE(participant(w.doc, "c_standup", "u_me"));

    app.call.call_view.muted = true;  // muted before joining: joins muted
    app.call.call_view.expanded = true;
    app.call.call_view.deafened = true;
    app.layout.relayout_requested = false;
    auto recorder = std::make_shared<CallSnapshots>();
    {
        // The binding lasts only for this block; the recorder sees just the actions of the second
        // join.
        welm_ui::bound_dispatch::ScopedBinding bound(recorder);
        join_voice_channel(app, "c_huddle", w.doc);
    }

    const auto& s = recorder->snapshots;
    // At least four actions: leave A, join B, set B's ticket, set B's call state, checked in that
    // order below.
    ASSERT_GE(s.size(), 4u);
    // LeaveCall for A
    EXPECT_FALSE(s[0].in_a);
    EXPECT_FALSE(s[0].in_b);
    // JoinCall for B, no ticket yet
    ASSERT_TRUE(s[1].in_b);
    EXPECT_EQ(s[1].in_b->ticket, "");
    // SetCallTicket for B
    ASSERT_TRUE(s[2].in_b);
    EXPECT_EQ(s[2].in_b->ticket, "sim://local");
    // The ticket step still carries the join's defaults; the muted flag reaches the document only
    // with the state step that follows.
    EXPECT_FALSE(s[2].in_b->muted);
    // SetCallState for B: talking is the opposite of muted; deafened was cleared by the join
    ASSERT_TRUE(s[3].in_b);
    EXPECT_EQ(*s[3].in_b, (CallParticipant{"u_me", "sim://local", false, true, false, false, false}));

    EXPECT_TRUE(app.call.call_view.call_active);
    EXPECT_EQ(app.call.call_view.call_channel, "c_huddle");
    // Joining collapses the call view, clears deafened, keeps the window's muted flag and requests
    // a relayout.
    EXPECT_FALSE(app.call.call_view.expanded);
    EXPECT_FALSE(app.call.call_view.deafened);
    EXPECT_TRUE(app.call.call_view.muted);
    EXPECT_TRUE(app.layout.relayout_requested);
    EXPECT_TRUE(publishes(app, MediaKind::Microphone));
}

TEST(CallMembership, RejoiningTheActiveChannelLeavesNothing) {
    DemoWorld w;
    join_voice_channel(w.app, "c_standup", w.doc);
    // Commits the first join so only the second one's actions reach the recorder.
    w.doc.commit();
    auto recorder = std::make_shared<CallSnapshots>();
    {
        welm_ui::bound_dispatch::ScopedBinding bound(recorder);
        join_voice_channel(w.app, "c_standup", w.doc);
    }
    ASSERT_FALSE(recorder->snapshots.empty());
    // Every snapshot still finds the user in c_standup, so rejoining the active channel dispatched
    // no leave.
    for (const auto& s : recorder->snapshots) EXPECT_TRUE(s.in_a);
    EXPECT_TRUE(w.app.call.call_view.call_active);
}

TEST(CallMembership, ControlsPublishTheirFlagsAndLeaveClearsTheCall) {
    DemoWorld w;
    ChatApp& app = w.app;
    command(app, w.doc, UiTarget::VoiceChannel{"c_huddle"});
    ASSERT_TRUE(app.call.call_view.call_active);

    // Deafening also mutes; unmuting also undeafens.
    command(app, w.doc, UiTarget::CallDeafen{});
    EXPECT_TRUE(app.call.call_view.deafened);
    EXPECT_TRUE(app.call.call_view.muted);
    // value() throws if the user has no entry, failing the test instead of reading a missing
    // participant.
    auto me = participant(w.doc, "c_huddle", "u_me").value();
    EXPECT_TRUE(me.deafened);
    EXPECT_TRUE(me.muted);
    EXPECT_FALSE(me.talking);
    command(app, w.doc, UiTarget::CallMute{});
    EXPECT_FALSE(app.call.call_view.muted);
    EXPECT_FALSE(app.call.call_view.deafened);
    me = participant(w.doc, "c_huddle", "u_me").value();
    EXPECT_FALSE(me.deafened);
    EXPECT_FALSE(me.muted);
    EXPECT_TRUE(me.talking);
    command(app, w.doc, UiTarget::CallAudioOnly{});
    EXPECT_TRUE(participant(w.doc, "c_huddle", "u_me")->audio_only);

    // StartCall during a call only expands the call view.
    w.doc.commit();
    auto heads = w.doc.heads();
    command(app, w.doc, UiTarget::StartCall{});
    EXPECT_TRUE(app.call.call_view.expanded);
    EXPECT_EQ(w.doc.heads(), heads);

    // Sharing when the portal yields no stream changes nothing and publishes nothing.
    app.media.screen_source_picker = [] { return std::optional<ScreenSource>{}; };
    command(app, w.doc, UiTarget::CallShareScreen{});
    EXPECT_FALSE(app.call.call_view.sharing_screen);
    EXPECT_FALSE(w.doc.commit());
    EXPECT_EQ(w.doc.heads(), heads);

    app.layout.relayout_requested = false;
    command(app, w.doc, UiTarget::CallLeave{});
    EXPECT_FALSE(participant(w.doc, "c_huddle", "u_me"));
    // Leaving removes only the local user; the other three participants of c_huddle remain.
    EXPECT_EQ(read_call_participants(w.doc, "c_huddle").size(), 3u);  // the others stay
    EXPECT_FALSE(app.call.call_view.call_active);
    EXPECT_FALSE(app.call.call_view.expanded);
    EXPECT_TRUE(app.layout.relayout_requested);
    EXPECT_FALSE(publishes(app, MediaKind::Microphone));

    // Outside a call the controls publish nothing and leave does nothing.
    w.doc.commit();
    heads = w.doc.heads();
    command(app, w.doc, UiTarget::CallMute{});
    // Calls the publishers directly as well, showing that without an active call they write
    // nothing.
    publish_call_state(app, w.doc);
    publish_screen_share(app, w.doc);
    command(app, w.doc, UiTarget::CallShareScreen{});
    command(app, w.doc, UiTarget::CallLeave{});
    // Mute still flips the window's flag outside a call; only the document stays untouched.
    EXPECT_TRUE(app.call.call_view.muted);  // the window's flag still toggles
    EXPECT_FALSE(w.doc.commit());
    EXPECT_EQ(w.doc.heads(), heads);
}

TEST(CallMembership, ReadOnlyJoinChangesNothing) {
    DemoWorld w;
    w.app.identity.permissions = welm_ui::PermissionContext::read_only();
    // Cleared first so a relayout request raised by the join would show up below.
    w.app.layout.relayout_requested = false;
    const auto heads = w.doc.heads();
    join_voice_channel(w.app, "c_huddle", w.doc);
    // A read-only join changes nothing at all: no call, no relayout, no microphone, no document
    // change.
    EXPECT_FALSE(w.app.call.call_view.call_active);
    EXPECT_FALSE(w.app.layout.relayout_requested);
    EXPECT_FALSE(publishes(w.app, MediaKind::Microphone));
    EXPECT_FALSE(w.doc.commit());
    EXPECT_EQ(w.doc.heads(), heads);
}

}  // namespace
}  // namespace chat
