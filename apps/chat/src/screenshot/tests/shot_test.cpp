/*
 * Tests the screenshot module through its public calls. It checks that the scene name table and
 * name lookup agree, that each scene and the floating-call staging leave the expected application
 * state, and how the theme is chosen from two environment values. It also checks that write_shot
 * writes a PNG of the requested size, refuses outputs that are not regular files, and leaves no
 * temporary file. State tests build their app with scene_app; file tests work in a temporary
 * directory named after the process id and remove it at the end.
 */
#include "screenshot/shot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "app/call_media.h"
#include "app/call_view.h"
#include "app/chat_app.h"
#include "automerge_doc/document.h"
#include "startup/launch_config.h"

namespace chat {
namespace {

namespace fs = std::filesystem;

// Starts from the fresh shot state and applies the named scenario on top; the first test shows
// that a name with no scenario leaves that fresh state unchanged.
ChatApp scene_app(std::string_view scene) {
    ChatApp app = new_shot_app_state();
    apply_shot_scenario(app, scene);
    return app;
}

TEST(Screenshot, EveryListedSceneIsKnown) {
    std::set<ShotScene> seen;
    for (std::string_view name : kScreenshotScenes) {
        const std::optional<ShotScene> scene = shot_scene_named(name);
        ASSERT_TRUE(scene.has_value()) << name;
        seen.insert(*scene);
    }
    // The set drops duplicates, so equal sizes mean no two listed names resolve to the same scene.
    EXPECT_EQ(seen.size(), kScreenshotScenes.size());
    // Lookup is exact: the empty name, a capitalised name, a trailing space and a suffixed
    // floating-call name all fail, so suffixed names are not table entries and are read only by
    // stage_floating_call_shot.
    for (std::string_view name : {"", "Narrow", "narrow ", "floating-call-collapse-250", "no-such-scene"}) {
        EXPECT_EQ(shot_scene_named(name), std::nullopt) << name;
    }

    // A name outside the table shows the default view.
    const ChatApp unknown = scene_app("no-such-scene");
    EXPECT_EQ(unknown.selection.open_thread, std::nullopt);
    EXPECT_EQ(unknown.layout.right_panel.override_open, false);
    EXPECT_EQ(unknown.layout.right_panel.value, 0.0);
    EXPECT_FALSE(unknown.call.call_view.call_active);
    EXPECT_FALSE(unknown.popups.context_menu.has_value());
}

TEST(Screenshot, ScenesSetTheirState) {
    const ChatApp people = scene_app("people");
    EXPECT_EQ(people.layout.right_panel.override_open, true);
    EXPECT_EQ(people.layout.right_panel.value, 1.0);

    const ChatApp collaboration = scene_app("collaboration");
    EXPECT_EQ(collaboration.selection.open_thread, "m_concept");
    EXPECT_TRUE(collaboration.call.call_view.call_active && !collaboration.call.call_view.expanded);
    EXPECT_EQ(collaboration.call.call_view.call_channel, "c_huddle");

    const ChatApp share = scene_app("share");
    EXPECT_TRUE(share.call.call_view.call_active && share.call.call_view.expanded && share.call.call_view.sharing_screen);

    const ChatApp context = scene_app("context");
    ASSERT_TRUE(context.popups.context_menu.has_value());
    EXPECT_EQ(context.popups.context_menu->subject, (MenuSubject{MenuSubject::Kind::Channel, "c_frontend"}));
    EXPECT_EQ(context.popups.context_menu->items,
              (std::vector<Command>{Command::DeleteChannel, Command::ArchiveChannel, Command::RenameChannel,
                                    Command::MoveChannelUp, Command::MoveChannelDown}));
    // The five menu items follow the order of the command list checked just above.
    ASSERT_EQ(context.popups.context_menu->menu.items.size(), 5u);
    EXPECT_EQ(context.popups.context_menu->menu.items[0].label, "Delete");
    EXPECT_TRUE(context.popups.context_menu->menu.items[0].destructive);
    EXPECT_EQ(context.popups.context_menu->menu.items[1].label, "Archive / unarchive");
    // The menu opens at a fixed point, so the picture does not depend on any pointer position.
    EXPECT_EQ(context.popups.context_menu->menu.position, (welm_ui::Point{240.0, 230.0}));

    const ChatApp loading = scene_app("attach-loading");
    EXPECT_TRUE(loading.attachments.attachment_popover_open && loading.attachments.picker_entries.empty());
    EXPECT_EQ(loading.attachments.picker_request, 0u);
    EXPECT_EQ(loading.attachments.attachment_status, "Loading attachments\u2026");
    const ChatApp error = scene_app("attach-error");
    ASSERT_EQ(error.attachments.picker_entries.size(), 2u);
    EXPECT_EQ(error.attachments.picker_entries[1].name, "design-handoff.png");
    EXPECT_EQ(error.attachments.picker_entries[1].size, 132'480u);
    EXPECT_EQ(error.attachments.attachment_status, "Attachment import failed: file is unavailable");

    const ChatApp edit = scene_app("edit");
    EXPECT_EQ(edit.selection.editing_message, "m_me2");
    // The cursor equals the text's size, so it sits after the last character of the edited
    // message.
    EXPECT_EQ(edit.inputs.edit_input.text().size(), 125u);
    EXPECT_EQ(edit.inputs.edit_input.cursor(), 125u);

    const ChatApp composer = scene_app("composer");
    ASSERT_TRUE(composer.selection.pending_composer_text.has_value());
    // The misspellings are part of the expected text and must be kept as written.
    EXPECT_TRUE(composer.selection.pending_composer_text->ends_with("for a new line.\nPlease check teh adress"));
}

TEST(Screenshot, FloatingCallCollapse) {
    // The suffix after "floating-call-collapse-" is only read by stage_floating_call_shot; with
    // 250 the participants are hidden and the panel is held still at 0.75 while the call stays
    // detached.
    ChatApp collapsed = scene_app("floating-call-collapse-250");
    stage_floating_call_shot(collapsed, "floating-call-collapse-250");
    EXPECT_FALSE(collapsed.call.call_view.participants_shown);
    EXPECT_EQ(collapsed.call.participants_panel.fixed_value, 0.75);
    EXPECT_FALSE(collapsed.call.participants_panel.animating);
    EXPECT_TRUE(collapsed.call.call_view.placement.detached);

    // Each of these suffixes leaves the panel as it was, with participants shown and no fixed
    // value: a non-number, an empty suffix, 70000 and -1.
    for (std::string_view ignored : {"floating-call-collapse-x", "floating-call-collapse-", "floating-call-collapse-70000",
                                     "floating-call-collapse--1"}) {
        ChatApp app = scene_app(ignored);
        stage_floating_call_shot(app, ignored);
        EXPECT_TRUE(app.call.call_view.participants_shown) << ignored;
        EXPECT_EQ(app.call.participants_panel.fixed_value, std::nullopt) << ignored;
    }
    // A leading plus sign is accepted, and 5000 gives a fixed value of 0.0 where 70000 above is
    // refused outright.
    ChatApp full = scene_app("floating-call-collapse-+5000");
    stage_floating_call_shot(full, "floating-call-collapse-+5000");
    EXPECT_EQ(full.call.participants_panel.fixed_value, 0.0);

    ChatApp hover = scene_app("floating-call-hover");
    stage_floating_call_shot(hover, "floating-call-hover");
    EXPECT_EQ(hover.popups.hovered_target, UiTarget(UiTargets::CallLeave{}));
    EXPECT_TRUE(hover.call.call_view.call_active);
}

TEST(Screenshot, ThemeFromTheEnvironment) {
    struct Case {
        std::optional<std::string> theme;
        std::optional<std::string> reduce;
        welm_ui::Theme expected;
        bool reduced;
    };
    // Theme names match only in exact lowercase, so "Light" and the empty string fall back to
    // dark; reduced motion is on only for "1", "true" and "yes" exactly, so "TRUE", "yes " and "0"
    // leave it off.
    const Case cases[] = {
        {std::nullopt, std::nullopt, welm_ui::Theme::dark(), false},
        {"light", "1", welm_ui::Theme::light(), true},
        {"high-contrast", "true", welm_ui::Theme::high_contrast(), true},
        {"Light", "yes", welm_ui::Theme::dark(), true},
        {"dark", "TRUE", welm_ui::Theme::dark(), false},
        {"", "yes ", welm_ui::Theme::dark(), false},
        {"light", "0", welm_ui::Theme::light(), false},
    };
    for (const Case& c : cases) {
        const welm_ui::Theme theme = shot_theme_from(c.theme, c.reduce);
        EXPECT_EQ(theme.window_background, c.expected.window_background) << c.theme.value_or("(unset)");
        EXPECT_EQ(theme.reduced_motion, c.reduced) << c.reduce.value_or("(unset)");
    }

    // The last argument 1 overwrites any value already set; both variables are cleared before the
    // expectations, so a failed check cannot leave them set for later tests.
    ASSERT_EQ(::setenv("WELM_SHOTS_THEME", "light", 1), 0);
    ASSERT_EQ(::setenv("WELM_SHOTS_REDUCE_MOTION", "yes", 1), 0);
    const welm_ui::Theme from_env = shot_theme();
    ::unsetenv("WELM_SHOTS_THEME");
    ::unsetenv("WELM_SHOTS_REDUCE_MOTION");
    EXPECT_EQ(from_env.window_background, welm_ui::Theme::light().window_background);
    EXPECT_TRUE(from_env.reduced_motion);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector, which the
// size assertion then catches.
std::vector<unsigned char> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG stores its integers most significant byte first; bytes 00 00 01 40 give 320. The caller must
// make sure at + 3 lies inside the vector.
std::uint32_t big_endian(const std::vector<unsigned char>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

TEST(Screenshot, WritesAPngOfTheRequestedSize) {
    const fs::path dir = fs::temp_directory_path() / ("chat-shot-" + std::to_string(::getpid()));
    fs::remove_all(dir);

    welm_ui::launch::ScreenshotRequest request;
    request.scene = "people";
    // A request with a scene but no output path fails with this message before anything is drawn.
    EXPECT_EQ(write_shot(request).error(), "missing screenshot output");

    // The "nested" directory does not exist after the removal above, so write_shot has to create
    // the parent directories.
    request.output = dir / "nested" / "people.png";
    request.size = welm_ui::launch::WindowSize{320, 200};
    ASSERT_TRUE(write_shot(request).has_value());
    const std::vector<unsigned char> png = read_bytes(*request.output);
    // 24 bytes cover the 8-byte signature, the 4-byte chunk length, the "IHDR" type at offset 12,
    // and the width and height at offsets 16 and 20.
    ASSERT_GE(png.size(), 24u);
    const std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(big_endian(png, 16), 320u);
    EXPECT_EQ(big_endian(png, 20), 200u);
    // The only entry allowed in the directory is the finished file.
    for (const auto& entry : fs::directory_iterator(dir / "nested")) {
        EXPECT_EQ(entry.path().filename(), "people.png");  // no temporary file left
    }
    fs::remove_all(dir);
}

// A path that names something other than a regular file is left alone: the shot never replaces a
// device node, a pipe or a directory.
TEST(Screenshot, AnOutputThatIsNotARegularFileIsRefused) {
    const fs::path dir =
        fs::temp_directory_path() / ("chat-shot-out-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "a-directory");
    // 0600 limits the fifo to its owner; the link made next points at it, so refusal cannot rest
    // on the link's own type alone.
    ASSERT_EQ(::mkfifo((dir / "a-pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "a-pipe", dir / "link-to-pipe");
    for (const char* name : {"a-directory", "a-pipe", "link-to-pipe"}) {
        welm_ui::launch::ScreenshotRequest request;
        request.scene = "narrow";
        request.output = dir / name;
        request.size = welm_ui::launch::WindowSize{64, 48};
        const auto shot = write_shot(request);
        ASSERT_FALSE(shot.has_value()) << name;
        EXPECT_EQ(shot.error(), "screenshot output exists and is not a regular file") << name;
    }
    // The refused paths must still exist with their original kinds after the attempts.
    EXPECT_TRUE(fs::is_directory(dir / "a-directory"));
    EXPECT_TRUE(fs::is_fifo(dir / "a-pipe"));
    EXPECT_TRUE(fs::is_symlink(dir / "link-to-pipe"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    // The three entries are the directory, the pipe and the link.
    EXPECT_EQ(entries, 3u) << "no temporary file is left";

    // An existing regular file is replaced.
    std::ofstream(dir / "old.png") << "old";
    welm_ui::launch::ScreenshotRequest request;
    request.output = dir / "old.png";
    request.size = welm_ui::launch::WindowSize{64, 48};
    ASSERT_TRUE(write_shot(request).has_value());
    EXPECT_GT(fs::file_size(dir / "old.png"), 3u);
    fs::remove_all(dir);
}

// A screenshot shows the call scenes from demo data: it never opens a microphone or a camera.
TEST(Screenshot, CallScenesOpenNoCaptureDevices) {
    for (std::string_view name : {"call", "share", "collaboration", "floating-call"}) {
        ChatApp app = scene_app(name);
        ASSERT_TRUE(app.call.call_view.call_active) << name;
        automerge_doc::Document doc = automerge_doc::Document::create();
        // Three sync rounds against a fresh document give the call scene time to act; any capture
        // device or playback it opened would show in call_media.
        for (int frame = 0; frame < 3; ++frame) app.sync(doc);
        EXPECT_FALSE(app.media.call_media->microphone_capture || app.media.call_media->camera_capture || app.media.call_media->camera_encoder) << name;
        EXPECT_FALSE(app.media.call_media->audio_playback) << name;
    }
}

TEST(Screenshot, EverySceneRenders) {
    const fs::path dir = fs::temp_directory_path() / ("chat-scenes-" + std::to_string(::getpid()));
    for (std::string_view name : kScreenshotScenes) {
        welm_ui::launch::ScreenshotRequest request;
        request.scene = std::string(name);
        request.output = dir / (std::string(name) + ".png");
        // Every listed scene is written at 480 by 320 with text scale 1.25, and the error message
        // is printed when one fails.
        request.size = welm_ui::launch::WindowSize{480, 320};
        request.text_scale = 1.25f;
        const auto shot = write_shot(request);
        EXPECT_TRUE(shot.has_value()) << name << ": " << (shot ? "" : shot.error());
        EXPECT_TRUE(fs::exists(*request.output)) << name;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace chat
