/*
 * Checks the chat program's launch configuration: its application id, the order of its screenshot
 * scenes, which callbacks are set, its flags and its default window size. It also checks that
 * registering the chat actions lets the registry decode a chat action. Finally it opens
 * persistence once with a data directory and once without one. The persistence test makes its own
 * temporary directory and removes it at the end.
 */
#include "startup/launch_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "automerge_doc/document.h"
#include "welm_actions/registry.h"

namespace chat {
namespace {

namespace fs = std::filesystem;

TEST(LaunchConfig, ListsNamesAndCallbacks) {
    const welm_ui::launch::LaunchConfig config = chat_launch_config();
    EXPECT_EQ(config.application_id, "so.welm.chat");
    // Every list in the configuration is expected to be empty.
    for (const auto& list : config.lists) EXPECT_TRUE(list.empty());
    // An ASSERT, not an EXPECT, so that the indices 11 to 15 and back() below stay within the 21
    // scenes.
    ASSERT_EQ(config.screenshot_scenes.size(), 21u);
    EXPECT_EQ(config.screenshot_scenes.front(), "narrow");
    EXPECT_EQ(config.screenshot_scenes[11], "attach-error");
    EXPECT_EQ(config.screenshot_scenes[12], "edit");
    EXPECT_EQ(config.screenshot_scenes[13], "composer");
    EXPECT_EQ(config.screenshot_scenes[14], "call");
    EXPECT_EQ(config.screenshot_scenes[15], "share");
    EXPECT_EQ(config.screenshot_scenes.back(), "floating-call-returned");
    // All five of these callbacks must be set.
    EXPECT_TRUE(config.open_persistence && config.register_actions && config.default_window_size &&
                config.build_app && config.render_shot);
    // Each unused callback must be empty.
    for (const auto& unused : config.unused_callbacks) EXPECT_FALSE(unused);
    EXPECT_EQ(config.flags, (std::array<bool, 3>{false, true, true}));
    EXPECT_EQ(config.default_window_size(), (welm_ui::launch::WindowSize{1280, 800}));
}

TEST(LaunchConfig, RegistersTheChatActionDecoder) {
    welm_actions::ActionRegistry registry;
    welm_ui::App app(&registry);
    register_actions(app);
    // The decode succeeds only if register_actions put a decoder for "chat.action" into the
    // registry that the App was given.
    const std::string payload = R"({"PinMessage":{"channel":"c_1","msg":"m_1","pinned":true}})";
    EXPECT_TRUE(registry.decode("chat.action", std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                          payload.size())));
}

TEST(LaunchConfig, PersistenceWithAndWithoutADataDirectory) {
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("chat_startup_test_" + std::to_string(::getpid()));
    // Clears anything left from an earlier run with the same id.
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        auto store = open_persistence_in(dir, "so.welm.chat", welm_ui::PersistOptions{});
        ASSERT_TRUE(store);
        automerge_doc::Document& doc = (*store)->document();
        // The put gives the store a change to save, so the file checked below has something in it.
        ASSERT_TRUE(doc.put(automerge_doc::ObjId::root(), "seeded", automerge_doc::Scalar{true}).has_value());
        (*store)->close();
    }
    // The document file is expected directly in the data directory once the store is closed.
    EXPECT_TRUE(fs::exists(dir / "document.automerge"));
    {
        // With no data directory the store must still open and close.
        auto store = open_persistence_in(std::nullopt, "so.welm.chat", welm_ui::PersistOptions{});
        ASSERT_TRUE(store);
        (*store)->close();
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace chat
