/*
 * Exercises how ChatApp answers encoded chat operations, each given with an operation type byte
 * and the document. An answer either carries a value, true when the operation was handled and
 * false when it was declined, or an error text when it was refused. The fixture seeds the demo
 * document and leaves the view in the middle of something, so that both resets and untouched
 * fields show; ViewState snapshots every field the handler may write, so refusals can be shown to
 * change nothing. Attachment imports use a temporary directory named by WELM_CHAT_ATTACH_DIR and a
 * worker whose result is awaited, and the last test checks the same answers through the widget
 * interface.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "actions/chat_operation.h"
#include "app/chat_app.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "doc/structure.h"
#include "ostra/blobstore.h"
#include "welm_actions/context.h"
#include "welm_actions/resource.h"

namespace chat {
namespace {

using namespace chat::testing;
using Op = ChatOperation;
using welm_actions::OperationType;

// The type bytes passed with each payload; the cases below show which types each kind of operation
// accepts.
constexpr std::uint8_t kChange = OperationType::Change;
constexpr std::uint8_t kEffect = OperationType::Effect;
constexpr std::uint8_t kView = OperationType::View;

// On an encoding failure the test is marked failed and an empty action is returned, so the test
// still runs to its end.
welm_actions::EncodedAction encoded(const ChatOperation& op, std::string kind = "chat.operation") {
    auto e = encode_chat_operation(std::move(kind), op);
    EXPECT_TRUE(e.has_value());
    return e.has_value() ? *e : welm_actions::EncodedAction{};
}

// Wraps raw JSON bytes under the operation kind without the encoder, so payloads the encoder would
// never produce can be sent.
welm_actions::EncodedAction raw(std::string_view json) {
    return {"chat.operation", std::vector<std::uint8_t>(json.begin(), json.end())};
}

// Every field the handler may write, to show what changed and what did not.
struct ViewState {
    std::string workspace, channel;
    bool inbox_mode;
    std::optional<std::string> open_thread, reveal_message, highlighted_person;
    bool reveal_pending, thread_composer_focused, stick_to_bottom;
    double scroll_offset, list_content_height;
    std::optional<bool> right_panel_override;
    std::optional<PendingImport> pending_import;
    std::optional<std::string> attachment_status;
    bool operator==(const ViewState&) const = default;
};

// The initializer order must follow the struct's field order, since the fields are filled by
// position.
ViewState view_state(const ChatApp& app) {
    return {app.selection.selected_workspace, app.selection.selected_channel,        app.selection.inbox_mode,
            app.selection.open_thread,        app.selection.reveal_message,          app.selection.highlighted_person,
            app.selection.reveal_pending,     app.selection.thread_composer_focused, app.selection.stick_to_bottom,
            app.selection.scroll_offset,      app.selection.list_content_height,     app.layout.right_panel.override_open,
            app.attachments.pending_import,     app.attachments.attachment_status};
}

class ChatOperationTest : public ::testing::Test {
  protected:
    // Every selection field gets a value other than the one a navigation reset gives it, including
    // an open thread, a pending reveal and a scroll offset of 120.
    void SetUp() override {
        ASSERT_TRUE(seed_demo_data(doc).has_value());
        app = demo_live_app(doc);
        // The demo app starts in c_crit, which several cases below rely on.
        ASSERT_EQ(app.selection.selected_channel, "c_crit");
        // A view left in the middle of something, so that every reset shows.
        app.selection.inbox_mode = true;
        app.selection.open_thread = "m_concept";
        app.selection.reveal_message = "m_me1";
        app.selection.reveal_pending = true;
        app.selection.highlighted_person = "u_pell";
        app.selection.thread_composer_focused = true;
        app.selection.stick_to_bottom = false;
        app.selection.scroll_offset = 120.0;
        app.selection.list_content_height = 900.0;
    }

    ChatOperationAnswer run(const ChatOperation& op, std::uint8_t type) {
        return app.handle_chat_operation(encoded(op), type, doc);
    }

    // Returns the first message in c_crit whose parent is m_concept; if none exists, the test
    // fails and an empty id is returned.
    std::string thread_reply_id() {
        for (const Message& m : read_messages(doc, "c_crit"))
            if (m.parent == "m_concept") return m.id;
        ADD_FAILURE() << "no reply under m_concept";
        return {};
    }

    automerge_doc::Document doc = make_doc();
    ChatApp app;
};

// The values every successful structure navigation leaves in the selection.
void expect_common_reset(const ChatApp& app) {
    EXPECT_FALSE(app.selection.inbox_mode);
    EXPECT_EQ(app.selection.open_thread, std::nullopt);
    EXPECT_EQ(app.selection.reveal_message, std::nullopt);
    EXPECT_FALSE(app.selection.reveal_pending);
    EXPECT_EQ(app.selection.highlighted_person, std::nullopt);
    EXPECT_FALSE(app.selection.thread_composer_focused);
    EXPECT_TRUE(app.selection.stick_to_bottom);
    EXPECT_EQ(app.selection.scroll_offset, 0.0);
    EXPECT_EQ(app.selection.list_content_height, 0.0);
}

TEST_F(ChatOperationTest, RefusalsAndFailuresLeaveEverythingAsItWas) {
    struct Case {
        const char* name;
        welm_actions::EncodedAction payload;
        std::uint8_t type;
        // With no error text the case expects a value of false: not handled, and not refused.
        std::optional<std::string> error;  // none: not handled
    };
    // An OpenChannel that carries only a workspace; the expected error is read from the decoder
    // itself so the case does not restate its wording.
    const std::string bad_json = R"({"OpenChannel":{"workspace":"ws_acme"}})";
    const auto decoded = decode_chat_operation("chat.operation", raw(bad_json).payload);
    ASSERT_TRUE(std::holds_alternative<ChatOperationDecodeError>(decoded));
    const std::string decoder_text = std::get<ChatOperationDecodeError>(decoded).text;

    // Navigation is declined with a Change type and refused with an Effect type; imports are
    // refused with both View and Change. With a View type and an empty path the type error wins,
    // so the type is checked before the path.
    const std::vector<Case> cases = {
        {"another payload kind",
         encoded(Op::OpenChannel{"ws_welm", "c_kernel"}, "chat.action"),
         kView,
         {}},
        {"not JSON of an operation", raw(bad_json), kView, decoder_text},
        {"navigation with type 0", encoded(Op::OpenChannel{"ws_welm", "c_kernel"}), kChange, {}},
        {"person with type 0", encoded(Op::OpenPerson{"u_vessa"}), kChange, {}},
        {"navigation with Effect", encoded(Op::OpenWorkspace{"ws_welm"}), kEffect,
         "Chat navigation requires a View operation"},
        {"unknown workspace", encoded(Op::OpenWorkspace{"ws_gone"}), kView,
         "workspace no longer exists"},
        {"unknown channel", encoded(Op::OpenChannel{"ws_acme", "c_gone"}), kView,
         "conversation no longer exists"},
        {"channel of another workspace", encoded(Op::OpenChannel{"ws_welm", "c_general"}), kView,
         "conversation no longer exists"},
        {"category of another workspace", encoded(Op::OpenCategory{"ws_welm", "cat_acme_main"}),
         kView, "category no longer exists"},
        {"unknown category", encoded(Op::OpenCategory{"ws_acme", "cat_gone"}), kView,
         "category no longer exists"},
        {"reveal in another workspace",
         encoded(Op::RevealMessage{"ws_welm", "c_crit", "m_open", {}}), kView,
         "conversation no longer exists"},
        {"reveal of a message elsewhere",
         encoded(Op::RevealMessage{"ws_acme", "c_general", "m_open", {}}), kView,
         "message no longer exists"},
        {"reveal of an unknown message",
         encoded(Op::RevealMessage{"ws_acme", "c_crit", "m_gone", {}}), kView,
         "message no longer exists"},
        {"unknown person", encoded(Op::OpenPerson{"u_gone"}), kView, "person no longer exists"},
        {"import with View, empty path", encoded(Op::ImportAttachment{"c_crit", ""}), kView,
         "attachment import requires an Effect operation"},
        {"import with type 0", encoded(Op::ImportAttachment{"c_crit", "/tmp/x.png"}), kChange,
         "attachment import requires an Effect operation"},
        {"import of an empty path", encoded(Op::ImportAttachment{"c_crit", ""}), kEffect,
         "attachment path is empty"},
        {"import into an unknown channel", encoded(Op::ImportAttachment{"c_gone", "/tmp/x.png"}),
         kEffect, "conversation no longer exists"},
    };
    // One snapshot taken before every case, so no case, whether declined or refused, may change
    // any field.
    const ViewState before = view_state(app);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatOperationAnswer answer = app.handle_chat_operation(c.payload, c.type, doc);
        if (c.error) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), *c.error);
        } else {
            ASSERT_TRUE(answer.has_value());
            EXPECT_FALSE(*answer);
        }
        EXPECT_EQ(view_state(app), before);
    }
}

TEST_F(ChatOperationTest, StructureNavigationSelectsAndResetsTheView) {
    struct Case {
        ChatOperation op;
        std::string workspace, channel;
    };
    const std::vector<Case> cases = {
        {Op::OpenWorkspace{"ws_welm"}, "ws_welm", ""},
        {Op::OpenChannel{"ws_welm", "c_compositor"}, "ws_welm", "c_compositor"},
        {Op::OpenCategory{"ws_acme", "cat_acme_main"}, "ws_acme", "c_general"},  // smallest order
        {Op::OpenCategory{"ws_acme", "cat_acme_voice"}, "ws_acme", ""},  // voice channels only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(chat_operation_debug_text(c.op));
        // SetUp runs again, so each case starts from the same mid-something view.
        SetUp();
        const ChatOperationAnswer answer = run(c.op, kView);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(*answer);
        EXPECT_EQ(app.selection.selected_workspace, c.workspace);
        // The rail's workspace follows the selected workspace.
        EXPECT_EQ(app.selection.context_workspace, c.workspace);  // the rail's tile follows
        EXPECT_EQ(app.selection.selected_channel, c.channel);
        // Structure navigation clears any right-panel override.
        EXPECT_EQ(app.layout.right_panel.override_open, std::nullopt);
        expect_common_reset(app);
    }
}

// A voice channel opened from search is joined, as a click on its sidebar row does, in its
// workspace; it is never shown as a conversation to read.
TEST_F(ChatOperationTest, OpenChannelOfAVoiceChannelJoinsItsCall) {
    // value_or(false) requires the operation to be handled, not refused; the call state is checked
    // after app.sync(doc).
    ASSERT_TRUE(run(Op::OpenChannel{"ws_welm", "c_warroom"}, kView).value_or(false));
    app.sync(doc);
    EXPECT_TRUE(app.call.call_view.call_active);
    EXPECT_EQ(app.call.call_view.call_channel, "c_warroom");
    EXPECT_EQ(app.selection.selected_workspace, "ws_welm");
    EXPECT_EQ(app.selection.context_workspace, "ws_welm");
    EXPECT_EQ(app.selection.selected_channel, "c_kernel");  // the workspace's first text channel
    const std::vector<CallParticipant> call = read_call_participants(doc, "c_warroom");
    // The local user must be among the call's participants in the document.
    EXPECT_TRUE(std::any_of(call.begin(), call.end(), [&](const CallParticipant& p) { return p.user == app.identity.local_user.id; }));
}

TEST_F(ChatOperationTest, OpenWorkspaceLeavesTheChannelToTheNextRefresh) {
    ASSERT_TRUE(run(Op::OpenWorkspace{"ws_welm"}, kView).value_or(false));
    // OpenWorkspace leaves the channel empty, as the navigation cases show; the refresh then picks
    // c_kernel.
    refresh_view_model(app, doc);
    EXPECT_EQ(app.selection.selected_workspace, "ws_welm");
    EXPECT_EQ(app.selection.selected_channel, "c_kernel");
}

TEST_F(ChatOperationTest, OpenCategoryCountsArchivedChannelsAndKeepsListOrderOnTies) {
    // c_general is archived yet is still chosen below, so archived channels count.
    set_archived(doc, "c_general", true);
    ASSERT_TRUE(
        write_channel(doc, "c_aaa", "ws_acme", "cat_acme_main", "tie", "", false, 1).has_value());
    ASSERT_TRUE(
        write_channel(doc, "c_zzz", "ws_acme", "cat_acme_main", "tie", "", false, 1).has_value());
    // The refresh brings the two new channels into the view model before the category is opened.
    refresh_view_model(app, doc);
    ASSERT_TRUE(run(Op::OpenCategory{"ws_acme", "cat_acme_main"}, kView).value_or(false));
    EXPECT_EQ(app.selection.selected_channel, "c_general");

    // Moving c_general to order 5 leaves c_aaa, c_crit and c_zzz tied at the smallest order; c_aaa
    // is chosen.
    ASSERT_TRUE(write_channel(doc, "c_general", "ws_acme", "cat_acme_main", "general", "", false, 5)
                    .has_value());
    refresh_view_model(app, doc);
    ASSERT_TRUE(run(Op::OpenCategory{"ws_acme", "cat_acme_main"}, kView).value_or(false));
    EXPECT_EQ(app.selection.selected_channel, "c_aaa");  // before c_crit and c_zzz of the same order
}

TEST_F(ChatOperationTest, RevealMessageOfAReplyOpensItsThread) {
    const std::string reply = thread_reply_id();
    // The thread is closed, focus cleared and another conversation selected, so that opening the
    // thread, focusing its composer and moving to c_crit all show.
    app.selection.open_thread.reset();
    app.selection.thread_composer_focused = false;
    app.selection.selected_workspace = "ws_welm";
    app.selection.selected_channel = "c_kernel";
    ASSERT_TRUE(
        run(Op::RevealMessage{"ws_acme", "c_crit", reply, "m_concept"}, kView).value_or(false));
    EXPECT_EQ(app.selection.selected_workspace, "ws_acme");
    EXPECT_EQ(app.selection.selected_channel, "c_crit");
    EXPECT_FALSE(app.selection.inbox_mode);
    EXPECT_EQ(app.selection.open_thread, "m_concept");
    EXPECT_EQ(app.selection.reveal_message, reply);
    EXPECT_TRUE(app.selection.reveal_pending);
    EXPECT_EQ(app.selection.highlighted_person, std::nullopt);
    EXPECT_TRUE(app.selection.thread_composer_focused);
    EXPECT_FALSE(app.selection.stick_to_bottom);
    // The content height is reset, but the scroll offset keeps its 120.
    EXPECT_EQ(app.selection.list_content_height, 0.0);
    EXPECT_EQ(app.selection.scroll_offset, 120.0);  // the next frame centres the message
    EXPECT_EQ(app.layout.right_panel.override_open, true);
}

TEST_F(ChatOperationTest, RevealMessageOfARootClosesTheThread) {
    // stick_to_bottom starts true, so its clearing by the reveal shows.
    app.selection.stick_to_bottom = true;
    ASSERT_TRUE(run(Op::RevealMessage{"ws_acme", "c_crit", "m_open", {}}, kView).value_or(false));
    EXPECT_EQ(app.selection.open_thread, std::nullopt);
    EXPECT_EQ(app.selection.reveal_message, "m_open");
    EXPECT_TRUE(app.selection.reveal_pending);
    EXPECT_FALSE(app.selection.thread_composer_focused);
    EXPECT_FALSE(app.selection.stick_to_bottom);
    EXPECT_EQ(app.selection.highlighted_person, std::nullopt);
    EXPECT_EQ(app.layout.right_panel.override_open, std::nullopt);
}

// The selection fields every OpenPerson answer sets.
void expect_person_shown(const ChatApp& app, std::string_view user) {
    EXPECT_FALSE(app.selection.inbox_mode);
    EXPECT_EQ(app.selection.open_thread, std::nullopt);
    EXPECT_EQ(app.selection.reveal_message, std::nullopt);
    EXPECT_EQ(app.selection.highlighted_person, std::string(user));
    EXPECT_FALSE(app.selection.thread_composer_focused);
    EXPECT_EQ(app.layout.right_panel.override_open, true);
}

TEST_F(ChatOperationTest, OpenPersonOfTheCurrentContextKeepsTheConversation) {
    ASSERT_NE(lookup_person(app.view, "u_vessa"), nullptr);
    ASSERT_TRUE(run(Op::OpenPerson{"u_vessa"}, kView).value_or(false));
    EXPECT_EQ(app.selection.selected_workspace, "ws_acme");
    EXPECT_EQ(app.selection.selected_channel, "c_crit");
    expect_person_shown(app, "u_vessa");
}

TEST_F(ChatOperationTest, OpenPersonKnownElsewhereMovesToTheFirstConversationInvolvingThem) {
    // u_sol and u_mute exist only in the document, so they are absent from the view's people until
    // they appear in a conversation.
    ASSERT_TRUE(write_user(doc, "u_sol", "Sol Vantry", "SV", 2, Presence::Online).has_value());
    ASSERT_TRUE(write_user(doc, "u_mute", "Quiet One", "QO", 2, Presence::Online).has_value());
    Message wrote;
    wrote.author = "u_sol";
    wrote.ts = 10;
    wrote.text = "late night ideas";
    ASSERT_TRUE(insert_message(doc, "c_music", "m_sol_wrote", wrote).has_value());
    Message reacted;
    reacted.author = "u_tarn";
    reacted.ts = 11;
    reacted.text = "kernel bump";
    reacted.reactions = {Reaction{"\U0001F44D", {"u_sol"}}};
    // u_sol wrote in c_music but only reacted in c_kernel; choosing c_kernel shows that a reaction
    // counts as taking part.
    ASSERT_TRUE(insert_message(doc, "c_kernel", "m_sol_reacted", reacted).has_value());
    Message mentioned;
    mentioned.author = "u_tarn";
    mentioned.ts = 12;
    mentioned.text = "@Quiet";
    mentioned.mentions = {Mention{"u_mute", 0, 6, false}};
    ASSERT_TRUE(insert_message(doc, "c_releases", "m_mention", mentioned).has_value());
    refresh_view_model(app, doc);
    ASSERT_EQ(lookup_person(app.view, "u_sol"), nullptr);

    // c_kernel (order 0) comes before c_music (order 1) in channel order.
    ASSERT_TRUE(run(Op::OpenPerson{"u_sol"}, kView).value_or(false));
    EXPECT_EQ(app.selection.selected_workspace, "ws_welm");
    EXPECT_EQ(app.selection.selected_channel, "c_kernel");
    expect_person_shown(app, "u_sol");

    // u_mute appears only as a mention in c_releases, so a mention counts too.
    ASSERT_TRUE(run(Op::OpenPerson{"u_mute"}, kView).value_or(false));
    EXPECT_EQ(app.selection.selected_channel, "c_releases");

    // Known, but in no conversation: the selection stays.
    ASSERT_TRUE(write_user(doc, "u_idle", "Idle", "I", 1, Presence::Offline).has_value());
    // u_idle is in no conversation, so the selection stays on c_releases from the previous
    // operation.
    ASSERT_TRUE(run(Op::OpenPerson{"u_idle"}, kView).value_or(false));
    EXPECT_EQ(app.selection.selected_channel, "c_releases");
    expect_person_shown(app, "u_idle");
}

TEST_F(ChatOperationTest, ImportAttachmentStartsAnImportWithoutMovingTheSelection) {
    namespace fs = std::filesystem;
    // The directory is named by process id, and any leftover from an earlier run is removed first.
    const fs::path dir =
        fs::temp_directory_path() / ("chat-op-start-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "report.pdf") << "%PDF-1.7";
    // The attachment directory is taken from this environment variable, so the file must lie under
    // it.
    ASSERT_EQ(::setenv("WELM_CHAT_ATTACH_DIR", dir.c_str(), 1), 0);
    const std::string report = (dir / "report.pdf").string();
    const std::string missing = (dir / "missing.pdf").string();

    // What can be told at once is refused at once, and nothing starts.
    const ViewState before = view_state(app);
    // A missing file is refused at once, with the path in the error.
    const ChatOperationAnswer gone = run(Op::ImportAttachment{"c_general", missing}, kEffect);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "cannot attach " + missing + ": file is unavailable");
    EXPECT_EQ(view_state(app), before);

    const ChatOperationAnswer answer = run(Op::ImportAttachment{"c_general", report}, kEffect);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(*answer);
    ASSERT_TRUE(app.attachments.pending_import.has_value());
    EXPECT_EQ(app.attachments.pending_import->channel, "c_general");
    EXPECT_EQ(app.attachments.pending_import->author, "u_me");
    // A successful start sets only the pending import and attachment status; copying those two
    // over from the snapshot must leave every other field as it was.
    ViewState after = view_state(app);
    after.pending_import = before.pending_import;
    after.attachment_status = before.attachment_status;
    EXPECT_EQ(after, before);
    // The worker answers.
    EXPECT_TRUE(app.attachments.import_results.recv_for(std::chrono::seconds(10)).has_value());

    // One import at a time, and none without the write permission.
    for (bool read_only : {false, true}) {
        if (read_only) {
            app.attachments.pending_import.reset();
            app.identity.permissions = welm_ui::PermissionContext::read_only();
        }
        const ViewState now = view_state(app);
        const ChatOperationAnswer refused = run(Op::ImportAttachment{"c_general", report}, kEffect);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "attachment import was not accepted");
        EXPECT_EQ(view_state(app), now);
    }
    ::unsetenv("WELM_CHAT_ATTACH_DIR");
    fs::remove_all(dir);
}

TEST_F(ChatOperationTest, ImportAttachmentTakesOnlyFilesOfTheAttachmentDirectory) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("chat-op-import-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // notes.txt lies inside the attachment directory; private.txt lies outside it and is reached
    // through a symlink inside it and through a .. path.
    fs::create_directories(dir / "workspace");
    std::ofstream(dir / "workspace" / "notes.txt") << "notes";
    std::ofstream(dir / "private.txt") << "private";
    fs::create_symlink(dir / "private.txt", dir / "workspace" / "private.txt");
    ASSERT_EQ(::setenv("WELM_CHAT_ATTACH_DIR", (dir / "workspace").c_str(), 1), 0);
    // A file-system blob store under the test directory is installed for the import's worker.
    ostra::blobstore::set_store(std::make_shared<ostra::FsBlobStore>(dir / "blobs", 33'554'432,
                                                                     268'435'456, 8'192, 16'384));

    // The pending import is cleared first, since only one import may be pending at a time; the
    // result is a refusal, no result within ten seconds, the imported file's name or the worker's
    // error.
    const auto import = [&](const fs::path& path) -> std::string {
        app.attachments.pending_import.reset();
        const ChatOperationAnswer answer =
            run(Op::ImportAttachment{"c_general", path.string()}, kEffect);
        if (!answer) return "not started: " + answer.error();
        const auto result = app.attachments.import_results.recv_for(std::chrono::seconds(10));
        if (!result) return "no result";
        return result->file ? "imported " + result->file->name : result->file.error();
    };
    EXPECT_EQ(import(dir / "workspace" / "notes.txt"), "imported notes.txt");
    // Refused before a worker starts, with the reason.
    for (const fs::path& outside :
         {fs::path("/etc/passwd"), dir / "workspace" / "private.txt",
          dir / "workspace" / ".." / "private.txt"}) {
        // Each outside path is refused before a worker starts, with the path written as it was
        // given.
        EXPECT_EQ(import(outside), "not started: cannot attach " + outside.string() +
                                       ": file is outside the attachment directory");
    }

    // The global store is cleared so later tests do not write into the removed directory.
    ostra::blobstore::set_store(nullptr);
    ::unsetenv("WELM_CHAT_ATTACH_DIR");
    fs::remove_all(dir);
}

TEST_F(ChatOperationTest, WidgetOperationsWrapTheAnswer) {
    using Kind = welm_ui::widget::OperationResult::Kind;
    // The app is used through its widget base, which offers only the chat.operation kind.
    welm_ui::widget::Widget& widget = app;
    EXPECT_EQ(widget.operation_kinds(), std::vector<std::string>{"chat.operation"});

    // An error answer becomes failed with the same text, and a declined answer becomes
    // not_handled.
    EXPECT_EQ(widget.chat_operation_result(encoded(Op::OpenWorkspace{"ws_gone"}), kView, doc),
              welm_ui::widget::OperationResult::failed("workspace no longer exists"));
    EXPECT_EQ(widget.chat_operation_result(encoded(Op::OpenWorkspace{"ws_welm"}), kChange, doc),
              welm_ui::widget::OperationResult::not_handled());

    const welm_ui::widget::OperationOutcome failed =
        widget.operation_outcome_without_context(encoded(Op::OpenPerson{"u_gone"}), kView, doc);
    EXPECT_EQ(failed.kind, Kind::Failed);
    EXPECT_EQ(failed.error, "person no longer exists");
    const welm_ui::widget::OperationOutcome declined =
        widget.operation_outcome(encoded(Op::OpenWorkspace{"ws_welm"}, "chat.action"), kView, doc,
                                 welm_actions::ActionContext{});
    // A payload of another kind gives a default-constructed outcome.
    EXPECT_EQ(declined, welm_ui::widget::OperationOutcome{});
    const welm_ui::widget::OperationOutcome handled =
        widget.operation_outcome_without_context(encoded(Op::OpenWorkspace{"ws_welm"}), kView, doc);
    EXPECT_EQ(handled.kind, Kind::Handled);
    EXPECT_TRUE(handled.error.empty() && handled.reports.empty());
    // The handled outcome has no error or reports, and the navigation still took effect.
    EXPECT_EQ(app.selection.selected_workspace, "ws_welm");
}

}  // namespace
}  // namespace chat
