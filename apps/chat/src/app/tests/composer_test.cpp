// The composer over the demo document: keys write the local draft, sending with mentions and threads,
// message edits and the rename field.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/chat_app.h"
#include "app/composer.h"
#include "app/input.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "directories/local_identity.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "welm_ui/context.h"

namespace chat {
namespace {

using namespace chat::testing;
using welm_ui::NamedKey;

// Fixture holding a document seeded with the demo data and a live app over it with "c_crit"
// selected. Its helpers push key events through handle_input_event as the window does, then read
// the channel back from the document.
class ComposerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed seed or another selected channel stops the test here, since every draft key
        // below ("u_me::c_crit") depends on both.
        ASSERT_TRUE(seed_demo_data(doc).has_value());
        app = demo_live_app(doc);
        ASSERT_EQ(app.selection.selected_channel, "c_crit");
        messages_ = messages();
    }

    // Returns the handled flag that handle_input_event sets, so tests can tell a key the app took
    // from one it left alone; the modifiers travel in the EventContext.
    bool key(welm_ui::KeyEvent k, std::uint32_t modifiers = 0) {
        bool handled = false;
        handle_input_event(app, welm_ui::Event{std::move(k)}, welm_ui::EventContext{modifiers, 0}, doc, handled, 1.0);
        return handled;
    }
    bool named(NamedKey k, std::uint32_t modifiers = 0) { return key(welm_ui::KeyEvent{k, false}, modifiers); }
    // Sends one key event per byte of text, and each must be handled; a refused byte records a
    // fatal failure and ends the helper early.
    void type(std::string_view text) {
        for (char c : text) ASSERT_TRUE(key(welm_ui::KeyEvent{std::string(1, c), false}));
    }

    // Reads the channel from the document on every call, so the result includes sends and edits
    // made since the last read.
    std::vector<Message> messages() { return read_messages(doc, "c_crit"); }
    // Linear search by id that returns nullptr when the id is absent; the pointer refers into
    // list, so it is only valid while that vector lives.
    const Message* find(const std::vector<Message>& list, std::string_view id) {
        for (const Message& m : list)
            if (m.id == id) return &m;
        return nullptr;
    }

    automerge_doc::Document doc = make_doc();
    ChatApp app;
    std::vector<Message> messages_;  // the channel's messages as last read
};

TEST_F(ComposerTest, EveryKeystrokeIsSavedAsTheDraftAndEnterSendsIt) {
    const std::size_t before = messages().size();
    // What is typed stays out of the shared document until it is sent.
    const auto heads = doc.heads();
    type("Hi");
    // Unchanged heads mean typing committed nothing to the document.
    EXPECT_EQ(doc.heads(), heads);
    // Drafts are keyed by user and channel; a thread draft adds "::t::" and the root id to this
    // key.
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "Hi");
    EXPECT_EQ(app.inputs.composer.text(), "Hi");
    ASSERT_TRUE(named(NamedKey::Backspace));
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "H");

    // Scrolled away and unstuck on purpose, so the checks after Enter show that sending brings the
    // list back to the bottom.
    app.selection.scroll_offset = 50.0;
    app.selection.stick_to_bottom = false;
    ASSERT_TRUE(named(NamedKey::Enter));
    const std::vector<Message> after = messages();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().text, "H");
    EXPECT_EQ(after.back().author, "u_me");
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "");
    EXPECT_EQ(app.inputs.composer.text(), "");
    EXPECT_EQ(app.selection.scroll_offset, 0.0);
    EXPECT_TRUE(app.selection.stick_to_bottom);
}

TEST_F(ComposerTest, ShiftEnterBreaksTheLineInsteadOfSending) {
    const std::size_t before = messages().size();
    type("a");
    // With the shift modifier Enter puts a newline into the draft, and the message count stays the
    // same.
    ASSERT_TRUE(named(NamedKey::Enter, welm_ui::modifiers::shift));
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "a\n");
    EXPECT_EQ(messages().size(), before);
}

TEST_F(ComposerTest, BlankDraftSendsNothingAndStays) {
    const std::size_t before = messages().size();
    // Written straight into the draft store without typing; spaces and a newline count as blank.
    app.inputs.drafts.set("u_me::c_crit", "   \n");
    send_composer_message(app, doc);
    EXPECT_EQ(messages().size(), before);
    // A blank draft is kept as it was, not cleared.
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "   \n");
}

TEST_F(ComposerTest, DraftIsSentAsTypedWithMentionsCountingLeadingBlanks) {
    // Longer names win, case does not matter, a name running on into letters is no mention.
    app.inputs.drafts.set("u_me::c_crit", "  hi @vessa tormel! @Kilda Myrr @JOREN BLATT");
    send_composer_message(app, doc);
    const std::vector<Message> list = messages();
    const Message& sent = list.back();
    EXPECT_EQ(sent.text, "  hi @vessa tormel! @Kilda Myrr @JOREN BLATT");
    EXPECT_EQ(sent.parent, std::nullopt);
    // Offsets are byte positions in the untrimmed text: two spaces and "hi " put the first @ at 5,
    // and "@vessa tormel" is 13 bytes. "@Kilda Myrr" fills 20 to 30, so "@JOREN BLATT" starts at
    // 32 and runs 12. "@Kilda Myrr" gives no entry.
    const std::vector<Mention> expected{{"u_vessa", 5, 13, false}, {"u_joren", 32, 12, false}};
    EXPECT_EQ(sent.mentions, expected);
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "");
}

TEST_F(ComposerTest, ThreadReplyHasTheRootAsParentAndClearsOnlyTheThreadDraft) {
    // Opening the thread and focusing its composer sends the typed keys to the thread draft; the
    // view model is refreshed before any key arrives.
    app.selection.open_thread = "m_concept";
    app.selection.thread_composer_focused = true;
    app.selection.scroll_offset = 40.0;
    app.inputs.drafts.set("u_me::c_crit", "main text");
    refresh_view_model(app, doc);
    type("re");
    // The thread draft key is the channel draft key plus "::t::" and the root message id.
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit::t::m_concept"), "re");
    ASSERT_TRUE(named(NamedKey::Enter));

    const std::vector<Message> list = messages();
    const Message& sent = list.back();
    EXPECT_EQ(sent.text, "re");
    EXPECT_EQ(sent.parent, "m_concept");
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit::t::m_concept"), "");
    // The main draft set earlier is untouched by the thread send.
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "main text");
    EXPECT_EQ(app.selection.scroll_offset, 40.0);  // a reply leaves the list where it is
}

TEST_F(ComposerTest, WithoutWritePermissionNothingIsSentOrEdited) {
    // Read-only: Enter is still reported as handled but neither sends nor clears the draft, no
    // edit starts, and a typed character comes back unhandled.
    app.identity.permissions = welm_ui::PermissionContext::read_only();
    const std::size_t before = messages().size();
    app.inputs.drafts.set("u_me::c_crit", "hello");
    EXPECT_TRUE(named(NamedKey::Enter));
    EXPECT_EQ(messages().size(), before);
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "hello");
    start_message_edit(app, "m_me2");
    EXPECT_EQ(app.selection.editing_message, std::nullopt);
    EXPECT_FALSE(key(welm_ui::KeyEvent{std::string("x"), false}));  // a character is not taken
}

TEST_F(ComposerTest, ArrowUpEditsTheNewestOwnMessageOfTheComposersLevel) {
    // With the main composer empty, ArrowUp loads the chosen message's text into the edit input
    // and focuses it.
    ASSERT_TRUE(named(NamedKey::ArrowUp));
    EXPECT_EQ(app.selection.editing_message, "m_me2");  // not the newer own reply in the thread
    EXPECT_EQ(app.inputs.edit_input.text(), find(messages_, "m_me2")->text);
    EXPECT_TRUE(app.inputs.edit_input.focused());

    cancel_message_edit(app);
    app.selection.open_thread = "m_concept";
    app.selection.thread_composer_focused = true;
    // Applies the changed selection flags to the inputs before the key, so the same ArrowUp now
    // picks an own reply under m_concept.
    sync_input_focus(app);
    ASSERT_TRUE(named(NamedKey::ArrowUp));
    ASSERT_TRUE(app.selection.editing_message.has_value());
    const std::vector<Message> list = messages();
    const Message* reply = find(list, *app.selection.editing_message);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->parent, "m_concept");
    EXPECT_EQ(reply->author, "u_me");
}

TEST_F(ComposerTest, ArrowUpWithTextInTheComposerDoesNotEdit) {
    type("x");
    // The key is still handled, but any text in the composer keeps it from starting an edit.
    ASSERT_TRUE(named(NamedKey::ArrowUp));
    EXPECT_EQ(app.selection.editing_message, std::nullopt);
}

TEST_F(ComposerTest, SavedEditKeepsTheOldTextInTheHistory) {
    const std::string old_text = find(messages_, "m_me2")->text;
    start_message_edit(app, "m_me2");
    ASSERT_EQ(app.selection.editing_message, "m_me2");
    type("!");
    // messages_ is read again in place. The edit input holds the typed "!" while the stored text
    // is unchanged.
    EXPECT_EQ(find(messages_ = messages(), "m_me2")->text, old_text);  // nothing saved before Enter
    ASSERT_TRUE(named(NamedKey::Enter));

    const std::vector<Message> list = messages();
    const Message* edited = find(list, "m_me2");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->text, old_text + "!");
    EXPECT_TRUE(edited->edited);
    ASSERT_FALSE(edited->history.empty());
    // The previous text becomes the last history entry, and the message is flagged as edited.
    EXPECT_EQ(edited->history.back().text, old_text);
    EXPECT_EQ(app.selection.editing_message, std::nullopt);
    EXPECT_EQ(app.inputs.edit_input.text(), "");
}

TEST_F(ComposerTest, BlankEditEndsEditModeAndLeavesTheMessage) {
    const Message before = *find(messages_, "m_me2");
    start_message_edit(app, "m_me2");
    app.inputs.edit_input.set_text("   ");
    // A whitespace-only edit ends edit mode, and the stored message then compares equal to its
    // earlier copy.
    save_message_edit(app, doc);
    EXPECT_EQ(app.selection.editing_message, std::nullopt);
    EXPECT_EQ(*find(messages_ = messages(), "m_me2"), before);
}

TEST_F(ComposerTest, EscapeCancelsAnEditAndOthersMessagesAreNotEditable) {
    // Editing another author's message is refused. Starting an edit on an own message also closes
    // the emoji picker and clears its target, and Escape hands focus back to the main composer.
    start_message_edit(app, "m_joren");
    EXPECT_EQ(app.selection.editing_message, std::nullopt);

    app.popups.emoji_picker_open = true;
    app.selection.emoji_target = "m_joren";
    start_message_edit(app, "m_me1");
    EXPECT_EQ(app.selection.editing_message, "m_me1");
    EXPECT_FALSE(app.popups.emoji_picker_open);
    EXPECT_EQ(app.selection.emoji_target, std::nullopt);
    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_EQ(app.selection.editing_message, std::nullopt);
    EXPECT_TRUE(app.inputs.composer.focused());
}

TEST_F(ComposerTest, RenameFieldRenamesToTheTrimmedNameAndBlankRenamesNothing) {
    const Channel* channel = lookup_channel(app.view, "c_crit");
    ASSERT_NE(channel, nullptr);
    const std::string old_name = channel->name;

    // Rename fills the field with the current name and focuses it. The name read after Enter comes
    // from app.view, so the change shows there without a manual refresh.
    start_rename(app, MenuSubject{MenuSubject::Kind::Channel, "c_crit"});
    EXPECT_EQ(app.inputs.rename_input.text(), old_name);
    EXPECT_TRUE(app.inputs.rename_input.focused());
    app.inputs.rename_input.set_text("   ");
    ASSERT_TRUE(named(NamedKey::Enter));
    EXPECT_EQ(app.selection.rename_target, std::nullopt);
    EXPECT_EQ(lookup_channel(app.view, "c_crit")->name, old_name);

    start_rename(app, MenuSubject{MenuSubject::Kind::Channel, "c_crit"});
    app.inputs.rename_input.set_text("");
    // The spaces around "ops" are trimmed before the name is written.
    type(" ops ");
    ASSERT_TRUE(named(NamedKey::Enter));
    EXPECT_EQ(app.selection.rename_target, std::nullopt);
    EXPECT_EQ(app.inputs.rename_input.text(), "");
    EXPECT_EQ(lookup_channel(app.view, "c_crit")->name, "ops");
}

TEST_F(ComposerTest, InsertedEmojiGoesToTheDraftOrIntoTheEditInput) {
    type("a");
    // Without an edit the text goes in at the draft's cursor, which sits at the end after typing
    // "a".
    insert_at_composer_cursor(app, doc, "🙂");
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "a🙂");

    start_message_edit(app, "m_me2");
    const std::string text = app.inputs.edit_input.text();
    // With an edit open, insertion goes to the edit input and the main draft is left as it was.
    insert_at_composer_cursor(app, doc, "🎉");
    EXPECT_EQ(app.inputs.edit_input.text(), text + "🎉");
    EXPECT_EQ(app.inputs.drafts.get("u_me::c_crit"), "a🙂");
}

}  // namespace
}  // namespace chat
