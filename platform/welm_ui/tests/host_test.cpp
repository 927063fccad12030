// The layer's kept files and its local realtime host, without a window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_actions/registry.h"
#include "welm_actions/resource.h"
#include "welm_ui/kept_state.h"
#include "welm_ui/session_host.h"
#include "welm_ui/widget.h"

namespace {

namespace fs = std::filesystem;
using namespace welm_ui;
using namespace welm_ui::realtime;
using kept::KeptCall;
using kept::KeptFiles;
using kept::WindowPlace;

// Makes a fresh directory under the system temporary directory with mkdtemp, and removes it with
// everything in it on destruction, ignoring removal errors.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "welm_ui_host_test.XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Opens the file in binary mode, replacing any content, so the text is written byte for byte;
// through a symlink it writes the link's target.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Copies the characters of `s` as bytes, so they can serve as SavedState contents.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

SavedState json_state(std::string_view text) {
    return SavedState{SavedState::Format::Json, bytes(text)};
}

// Saved call state for channel "c_huddle" with the microphone on but muted. kStandup is the same
// workspace on "c_standup" with camera use and no mutes, so moving from one to the other changes
// the call's channel.
const std::string kHuddle =
    R"({"workspace_id":"ws_a","channel_id":"c_huddle","media":{"microphone":true,"camera":false,)"
    R"("screen_share":false,"share_audio":false},"controls":{"microphone_muted":true,"camera_muted":true,)"
    R"("screen_share_paused":false,"share_audio_muted":true}})";
const std::string kStandup =
    R"({"workspace_id":"ws_a","channel_id":"c_standup","media":{"microphone":true,"camera":true,)"
    R"("screen_share":false,"share_audio":false},"controls":{"microphone_muted":false,"camera_muted":false,)"
    R"("screen_share_paused":false,"share_audio_muted":true}})";

// Encoding and then decoding must give back an equal value. The binary call carries a zero byte, a
// newline and 0xFF, so the state bytes after the header are read raw, and an empty application
// name also survives the round trip.
TEST(KeptState, CallsAndWindowPlacesReadBackAsWritten) {
    for (const KeptCall& call :
         {KeptCall{true, "welm.chat", json_state(kHuddle)},
          KeptCall{false, "", SavedState{SavedState::Format::Binary, {0, '\n', 0xFF}}}}) {
        EXPECT_EQ(kept::decode_call(kept::encode_call(call)), call);
    }
    // An application name that could break the form is not kept.
    const KeptCall odd{true, "two words\n", json_state("{}")};
    EXPECT_EQ(kept::decode_call(kept::encode_call(odd))->application, "");

    // Negative and far-off positions, a width of 1 and a height of 16384 all round-trip; 16385 is
    // refused in the next test.
    for (const WindowPlace& place :
         {WindowPlace{0, 0, 1280, 800}, WindowPlace{-40, 1200, 1, 16384}}) {
        EXPECT_EQ(kept::decode_window(kept::encode_window(place)), place);
    }
}

// A kept call is the lines "welm-call 1", a state word such as "clean", "application NAME" and
// "format json" or "format binary", followed by the state bytes; each damaged text breaks one of
// these.
TEST(KeptState, DamagedFilesAreRefused) {
    const std::string calls[] = {
        "",
        "welm-call 1\nclean\napplication welm.chat\n",                 // no format line
        "welm-call 2\nclean\napplication welm.chat\nformat json\n{}",  // unknown version
        "welm-call 1\nmaybe\napplication welm.chat\nformat json\n{}",  // unknown state
        "welm-call 1\nclean\napp welm.chat\nformat json\n{}",          // no application line
        "welm-call 1\nclean\napplication a b\nformat json\n{}",        // a blank in the name
        "welm-call 1\nclean\napplication x\nformat yaml\n{}",          // unknown format
    };
    for (const std::string& text : calls) EXPECT_FALSE(kept::decode_call(bytes(text))) << text;
    // A well-formed header padded to one byte past kMaxFileBytes is refused for its size alone.
    std::string huge = "welm-call 1\nclean\napplication x\nformat binary\n";
    huge.resize(kept::kMaxFileBytes + 1, 'x');
    EXPECT_FALSE(kept::decode_call(bytes(huge)));

    // A window place is "welm-window 1" and then "X Y W H" separated by single spaces, ending in a
    // newline with nothing after it. The cases also refuse a width of 0, a width of 16385, an x of
    // 100001, a leading "+", a trailing letter, a double space and a number too large for its
    // type.
    const std::string windows[] = {
        "",
        "welm-window 1\n0 0 1280\n",
        "welm-window 1\n0 0 1280 800",          // cut short
        "welm-window 1\n0 0 1280 800\nmore\n",  // trailing text
        "welm-window 1\n0 0 0 800\n",           // no width
        "welm-window 1\n0 0 16385 800\n",
        "welm-window 1\n100001 0 1280 800\n",
        "welm-window 1\n0 0 +1280 800\n",
        "welm-window 1\n0 0 1280x 800\n",
        "welm-window 1\n0  0 1280 800\n",
        "welm-window 1\n0 0 99999999999 800\n",
    };
    for (const std::string& text : windows) EXPECT_FALSE(kept::decode_window(text)) << text;
}

// Uses one directory for keeping and reading, and collects every report the files make through the
// callback.
TEST(KeptState, FilesAreTheOwnersAloneAndACallIsHandedBackOnce) {
    TempDir dir;
    std::vector<std::string> reports;
    KeptFiles files(dir.path(), [&](const std::string& m) { reports.push_back(m); });
    const KeptCall call{true, "welm.chat", json_state(kHuddle)};
    ASSERT_TRUE(files.keep_call(call));
    ASSERT_TRUE(files.keep_window_place({10, 20, 900, 600}));
    // Both files are expected to be created readable and writable by their owner only, with no
    // group or other bits set.
    for (const auto* name : {kept::kCallFile.data(), kept::kWindowFile.data()}) {
        EXPECT_EQ(fs::status(dir.path() / name).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    // take_call gives the kept call once and nothing on the second call, while window_place can be
    // read again and again.
    EXPECT_EQ(files.take_call(), call);
    EXPECT_EQ(files.take_call(), std::nullopt);
    EXPECT_EQ(files.window_place(), (WindowPlace{10, 20, 900, 600}));
    EXPECT_EQ(files.window_place(), (WindowPlace{10, 20, 900, 600}));
    EXPECT_TRUE(reports.empty());

    // A damaged call is reported and dropped; a damaged window place is reported and left.
    write_file(dir.path() / kept::kCallFile, "garbage");
    write_file(dir.path() / kept::kWindowFile, "garbage");
    // The damaged call file comes back as nothing and is deleted; the damaged window file also
    // reads as nothing but is left in place. Each makes one report, the call's first, and it names
    // "not a kept call".
    EXPECT_EQ(files.take_call(), std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path() / kept::kCallFile));
    EXPECT_EQ(files.window_place(), std::nullopt);
    EXPECT_TRUE(fs::exists(dir.path() / kept::kWindowFile));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("not a kept call"), std::string::npos) << reports[0];

    // Without a directory nothing is kept.
    KeptFiles none(std::nullopt);
    // Built with no directory, keeping a call reports failure and taking one finds nothing.
    EXPECT_FALSE(none.keep_call(call));
    EXPECT_EQ(none.take_call(), std::nullopt);
}

// Kept files are read only when they are regular files (through a link too) within the limit;
// anything else is reported once with what it is and read no further.
TEST(KeptState, OnlyRegularFilesWithinTheLimitAreRead) {
    // The same window text is written into both files, so each case checks both files under one
    // condition.
    const std::string place = kept::encode_window({10, 20, 900, 600});
    const struct {
        const char* name;
        std::function<void(const fs::path&, const fs::path&)> make;  // (the file, a scratch dir)
        bool read;
        const char* says;
    } cases[] = {
        {"a regular file", [&](const fs::path& p, const fs::path&) { write_file(p, place); }, true, ""},
        {"a link to a regular file",
         [&](const fs::path& p, const fs::path& scratch) {
             write_file(scratch / "elsewhere", place);
             fs::create_symlink(scratch / "elsewhere", p);
         },
         true, ""},
        {"a directory", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, false,
         "it is a directory, not a regular file"},
        {"a FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         false, "it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); },
         false, "it is a character device, not a regular file"},
        {"too large",
         [&](const fs::path& p, const fs::path&) { write_file(p, place + std::string(kept::kMaxFileBytes, '\n')); },
         false, "it is larger than 65536 bytes"},
    };
    // Each case gets fresh directories and reports, and builds the window file and the call file
    // the same way. The window place is read twice, yet only two reports are expected, one per
    // file, so a refused file is reported on the first look only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir scratch;
        std::vector<std::string> reports;
        KeptFiles files(dir.path(), [&](const std::string& m) { reports.push_back(m); });
        c.make(dir.path() / kept::kWindowFile, scratch.path());
        c.make(dir.path() / kept::kCallFile, scratch.path());
        const auto window = files.window_place();
        (void)files.take_call();
        (void)files.window_place();
        if (c.read) {
            EXPECT_EQ(window, (WindowPlace{10, 20, 900, 600}));
            continue;
        }
        EXPECT_EQ(window, std::nullopt);
        ASSERT_EQ(reports.size(), 2u);  // once for each file
        // A report reads "ignoring", the file's full path, ": " and the reason; the window file
        // comes first because it is read first.
        EXPECT_EQ(reports[0], "ignoring " + (dir.path() / kept::kWindowFile).string() + ": " + c.says);
        EXPECT_EQ(reports[1], "ignoring " + (dir.path() / kept::kCallFile).string() + ": " + c.says);
    }
}

// A kept window opens on the screen that shows most of it, within that screen's usable part.
TEST(KeptState, AWindowPlaceIsFittedToItsScreen) {
    using kept::Screen;
    // Two screens side by side; the first has a 30 px panel at its top.
    const std::vector<Screen> screens = {{{0, 0, 1280, 800}, {0, 30, 1280, 770}},
                                         {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}}};
    // Traced example, "half off the right edge": the place spans x 1600 to 2400 on the second
    // screen but its bottom at 1300 passes 1080, so it moves up to y 1080 - 700 = 380. A place
    // overlapping both screens goes to the one with more of it (720 px against 80), and its x is
    // moved to 1280. When a place is larger than its screen's usable area in either direction, it
    // takes the 1000 by 700 default size and keeps its position where that still fits. A place
    // with only 50 px showing, or lying on no screen, opens nowhere.
    const struct {
        const char* name;
        WindowPlace kept;
        std::optional<WindowPlace> opens;
    } cases[] = {
        {"fits as it is", {100, 100, 900, 600}, WindowPlace{100, 100, 900, 600}},
        {"under the panel", {100, 0, 900, 600}, WindowPlace{100, 30, 900, 600}},
        {"half off the right edge", {1600, 600, 800, 700}, WindowPlace{1600, 380, 800, 700}},
        {"mostly on the second screen", {1200, 100, 800, 600}, WindowPlace{1280, 100, 800, 600}},
        {"larger than every screen", {0, 0, 16384, 16384}, WindowPlace{1280, 0, 1000, 700}},
        {"too tall for the first screen", {50, 40, 1000, 790}, WindowPlace{50, 40, 1000, 700}},
        {"too wide for the second", {1300, 0, 1930, 500}, WindowPlace{1300, 0, 1000, 700}},
        {"barely visible", {-950, 100, 1000, 600}, std::nullopt},
        {"on no screen", {90000, 90000, 800, 600}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kept::fit_to_screen(c.kept, screens, 1000, 700), c.opens) << c.name;
    }
    // With no screens there is nothing to fit the place to.
    EXPECT_EQ(kept::fit_to_screen({0, 0, 900, 600}, {}, 1000, 700), std::nullopt);
    // A screen smaller than the default size holds the window all the same.
    const std::vector<Screen> small = {{{0, 0, 800, 600}, {0, 0, 800, 600}}};
    // When the default 1000 by 700 is larger than the screen, the window takes the whole usable
    // area, 800 by 600 at its origin.
    EXPECT_EQ(kept::fit_to_screen({0, 0, 16384, 16384}, small, 1000, 700), (WindowPlace{0, 0, 800, 600}));
}

// read_call_fields reads the workspace, channel, media and controls from a JSON saved state.
TEST(CallFields, ReadFromTheSavedJson) {
    const auto fields = read_call_fields(json_state(kHuddle));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->workspace_id, "ws_a");
    EXPECT_EQ(fields->channel_id, "c_huddle");
    EXPECT_TRUE(fields->media.microphone);
    EXPECT_TRUE(fields->controls.microphone_muted);
    EXPECT_FALSE(fields->controls.screen_share_paused);
    // Unknown keys are passed over.
    EXPECT_TRUE(
        read_call_fields(json_state(kHuddle.substr(0, kHuddle.size() - 1) + R"(,"extra":[1]})")));
    // Refused inputs: an object with no fields, an array, trailing text, text cut at its start,
    // and a workspace id that is a number even though media and controls are present.
    for (const std::string& text :
         {std::string("{}"), std::string("[]"), kHuddle + " x", kHuddle.substr(1),
          std::string(R"({"workspace_id":1,"channel_id":"c","media":{},"controls":{}})")}) {
        EXPECT_FALSE(read_call_fields(json_state(text))) << text;
    }
    // Bytes that would parse as JSON are still refused when the state is marked Binary.
    EXPECT_FALSE(read_call_fields(SavedState{SavedState::Format::Binary, bytes(kHuddle)}));
}

// A continuity that accepts what `accept` says and remembers what it was given.
class FakeContinuity : public RealtimeContinuity {
  public:
    // Returns `current`, which starts empty.
    std::optional<SavedState> save_call_continuation() const override { return current; }
    // Records each state offered for restore and answers `accept`, leaving the document untouched.
    bool restore_call_continuation(const SavedState& state, automerge_doc::Document&) override {
        restored.push_back(state);
        return accept;
    }
    std::optional<SavedState> current;
    bool accept = true;
    std::vector<SavedState> restored;
};

// A realtime session request for "welm.chat" in workspace "ws_a" on the given channel.
HostRequest start_request(std::string_view channel) {
    RealtimeSessionRecord record;
    record.session = "welm.chat";
    record.workspace_id = "ws_a";
    record.channel_id = std::string(channel);
    return HostRequest{HostRequestKind::RealtimeSession, "so.welm.chat", SessionStart{record}, 1};
}

// The members are built in declaration order: `files` needs `dir` first, and `host` is given
// `files`.
struct HostFixture {
    TempDir dir;
    KeptFiles files{dir.path()};
    LocalSessionHost host{files};
    FakeContinuity app;
    automerge_doc::Document doc = automerge_doc::Document::create();

    // Reads the call file through a second KeptFiles. take_call removes the file, so the call is
    // kept again to leave the file as it was found, with the same clean flag.
    std::optional<KeptCall> kept() {
        KeptFiles reader(dir.path());
        std::optional<KeptCall> call = reader.take_call();
        if (call) {
            EXPECT_TRUE(reader.keep_call(*call));  // put back
        }
        return call;
    }
};

TEST(LocalSessionHost, GrantsSessionsFollowsTheCallAndKeepsItWhileItRuns) {
    HostFixture f;
    // With no call file at start, no events are produced and no call is kept.
    f.host.start(&f.app, f.doc);
    EXPECT_TRUE(f.host.take_events().empty());
    EXPECT_FALSE(f.kept());

    // The first frame of a call: the request is granted, the running call is kept.
    f.host.after_frame({start_request("c_huddle")}, json_state(kHuddle));
    // One Granted outcome with handle "local-1", and the running call is kept with its clean flag
    // false.
    std::vector<HostEvent> events = f.host.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (HostEvent{kRequestOutcomeEvent,
                                    RequestOutcome{RequestOutcome::Kind::Granted, "local-1"}}));
    EXPECT_EQ(f.kept(), (KeptCall{false, "welm.chat", json_state(kHuddle)}));

    // Steady frames write nothing new; the call moving to another channel withdraws the session.
    f.host.after_frame({}, json_state(kHuddle));
    // The same state and no request produce no events.
    EXPECT_TRUE(f.host.take_events().empty());
    f.host.after_frame({}, json_state(kStandup));
    events = f.host.take_events();
    // Only the second event, the withdrawal of "local-1", is checked; the call file now holds the
    // standup state.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (HostEvent{kSessionLifecycleEvent,
                                    SessionLifecycle{SessionHandleWithdrawn{"local-1"}}}));
    EXPECT_EQ(f.kept()->state, json_state(kStandup));
    f.host.after_frame({start_request("c_standup")}, json_state(kStandup));
    // A new grant gets the next handle, "local-2".
    EXPECT_EQ(f.host.live_handle(), "local-2");
    f.host.take_events();

    // The call ends: the session is withdrawn and nothing is kept.
    f.host.after_frame({}, std::nullopt);
    // Ending the call gives two events, leaves no live handle, removes the call file and marks
    // nothing stale.
    EXPECT_EQ(f.host.take_events().size(), 2u);
    EXPECT_EQ(f.host.live_handle(), std::nullopt);
    EXPECT_FALSE(f.kept());
    EXPECT_EQ(f.host.take_stale_channel(), std::nullopt);
}

TEST(LocalSessionHost, ACallHandedOverAtCloseIsRestoredAtTheNextStart) {
    HostFixture f;
    // No start is needed before after_frame. Closing with the call still running keeps it with the
    // clean flag true.
    f.host.after_frame({start_request("c_huddle")}, json_state(kHuddle));
    f.host.close(json_state(kHuddle));
    EXPECT_EQ(f.kept(), (KeptCall{true, "welm.chat", json_state(kHuddle)}));

    // A new host on the same files finds the clean call at start, hands it to the application to
    // restore once, and removes the file. It announces the session with its handle numbering
    // started afresh at "local-1", and takes channel and controls from the saved JSON. A Restored
    // outcome with an empty handle follows.
    LocalSessionHost next(f.files);
    next.start(&f.app, f.doc);
    ASSERT_EQ(f.app.restored.size(), 1u);
    EXPECT_EQ(f.app.restored[0], json_state(kHuddle));
    EXPECT_FALSE(f.kept()) << "handed back once";
    const std::vector<HostEvent> events = next.take_events();
    ASSERT_EQ(events.size(), 2u);
    const auto& lifecycle = std::get<SessionLifecycle>(events[0].detail);
    const auto& announced = std::get<SessionAnnounced>(lifecycle);
    EXPECT_EQ(announced.application, "welm.chat");
    EXPECT_EQ(announced.session, "local-1");
    EXPECT_EQ(announced.channel_id, "c_huddle");
    EXPECT_TRUE(announced.controls.microphone_muted);
    EXPECT_EQ(events[1], (HostEvent{kRequestOutcomeEvent,
                                    RequestOutcome{RequestOutcome::Kind::Restored, {}}}));

    // The application rejoined in the first frame: nothing is stale.
    next.after_frame({}, json_state(kHuddle));
    // The first frame carries the call again, so nothing is stale and "local-1" stays live.
    EXPECT_EQ(next.take_stale_channel(), std::nullopt);
    EXPECT_EQ(next.live_handle(), "local-1");
}

TEST(LocalSessionHost, CallsThatCannotBeCarriedOverAreStale) {
    // What the running-call file holds at the start.
    enum class Kept { Nothing, Damaged, Running, Clean };
    // `stale` is the channel take_stale_channel is expected to give. In these cases it is
    // "c_huddle" when a call was kept but not carried on, and nothing when no call was kept or it
    // was restored and rejoined.
    const struct {
        const char* name;
        Kept kept;
        bool accept;
        bool rejoins;
        std::optional<std::string> stale;
        bool everywhere;  // whatever calls the document lists the local user in are stale too
    } cases[] = {
        {"nothing kept (an earlier version, a removed file)", Kept::Nothing, true, true, std::nullopt, true},
        {"a damaged file", Kept::Damaged, true, true, std::nullopt, true},
        {"the process ended without closing", Kept::Running, true, true, "c_huddle", true},
        {"the application refuses the call", Kept::Clean, false, true, "c_huddle", true},
        {"the application does not rejoin", Kept::Clean, true, false, "c_huddle", false},
        {"restored and rejoined", Kept::Clean, true, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostFixture f;
        // A header with no format line and a stray brace, so decoding fails.
        if (c.kept == Kept::Damaged) {
            write_file(f.dir.path() / kept::kCallFile, "welm-call 1\nclean\napplication welm.chat\n{");
        } else if (c.kept != Kept::Nothing) {
            // Kept::Running keeps the call with clean false, as a process that ended without close
            // would leave it.
            ASSERT_TRUE(f.files.keep_call(KeptCall{c.kept == Kept::Clean, "welm.chat", json_state(kHuddle)}));
        }
        f.app.accept = c.accept;
        f.host.start(&f.app, f.doc);
        // A restore is offered only for a clean kept call; a running or damaged one is not handed
        // to the application.
        EXPECT_EQ(f.app.restored.size(), c.kept == Kept::Clean ? 1u : 0u);
        const bool carried = c.kept == Kept::Clean && c.accept;
        // The first frame carries the call state only when the call was restored and the
        // application rejoins.
        f.host.after_frame({}, c.rejoins && carried ? std::optional(json_state(kHuddle)) : std::nullopt);
        EXPECT_EQ(f.host.take_stale_channel(), c.stale);
        // Once taken, the stale channel is cleared.
        EXPECT_EQ(f.host.take_stale_channel(), std::nullopt);
        EXPECT_EQ(f.host.take_stale_everywhere(), c.everywhere);
        EXPECT_FALSE(f.host.take_stale_everywhere()) << "reported once";
    }
}

// An application whose call resource offers "leave" while `in_call`, and a registry whose
// decoder writes the payload under "left" in the document.
class CallApp : public widget::Widget {
  public:
    // Nothing to sync, lay out, draw or handle.
    void sync(automerge_doc::Document&) override {}
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree&, NodeId, Point) override {}
    void draw(State&, Painter&) override {}
    void handle_event(const Event&, const EventContext&, automerge_doc::Document&, bool&, double,
                      const LayoutContext&) override {}
    // Records each address asked for and describes a "chat.call" resource at it. While `in_call`,
    // it adds a "leave" action whose handler encodes "test.leave" with the bytes 'c','1'. It
    // reports true for every address.
    bool resource_at(automerge_doc::Document&, std::string_view address,
                     welm_actions::Resource& out) override {
        asked.emplace_back(address);
        out = welm_actions::Resource(std::string(address), "chat.call", "Call");
        if (in_call) {
            out = std::move(out).with_action(welm_actions::ActionSpec(
                "leave", "Leave call", welm_actions::OperationType::Change,
                welm_actions::make_handler([](const welm_actions::ActionArgs&) {
                    return welm_actions::EncodedAction{"test.leave", {'c', '1'}};
                })));
        }
        return true;
    }
    bool in_call = true;
    std::vector<std::string> asked;
};

// An action decoded from a payload; applying it writes the payload text under "left" at the
// document root, ignoring the put's result.
class PutLeft : public welm_actions::TypedAction {
  public:
    explicit PutLeft(std::string v) : value(std::move(v)) {}
    std::string debug_text() const override { return "PutLeft"; }
    welm_actions::Result<void> apply(automerge_doc::Document& doc) const override {
        (void)doc.put(automerge_doc::ObjId::root(), "left", value);
        return {};
    }
    bool needs_network() const override { return false; }
    std::string value;
};

// The registry maps "test.leave" to a decoder that turns the payload bytes into a PutLeft.
TEST(LeaveStaleCall, RunsTheCallResourcesLeaveAction) {
    welm_actions::ActionRegistry registry;
    registry.insert(
        "test.leave",
        [](std::span<const std::uint8_t> payload)
            -> welm_actions::Result<std::unique_ptr<welm_actions::TypedAction>> {
            return std::make_unique<PutLeft>(std::string(payload.begin(), payload.end()));
        });
    automerge_doc::Document doc = automerge_doc::Document::create();
    CallApp app;
    // leave_stale_call asks the application for "chat.call:" plus the channel, and here reports
    // success. The only resource address asked for is the one checked next, and afterwards "left"
    // holds a value in the document.
    EXPECT_TRUE(leave_stale_call(app, doc, registry, "c_huddle"));
    EXPECT_EQ(app.asked, (std::vector<std::string>{"chat.call:c_huddle"}));
    const auto left = doc.get(automerge_doc::ObjId::root(), "left");
    ASSERT_TRUE(left && *left);

    app.in_call = false;
    // Without a leave action on the resource, nothing is done and false is returned.
    EXPECT_FALSE(leave_stale_call(app, doc, registry, "c_huddle"));
    app.in_call = true;
    // With no decoder registered for "test.leave", the action cannot be run and false is returned.
    EXPECT_FALSE(
        leave_stale_call(app, doc, welm_actions::ActionRegistry{}, "c_huddle"));  // no decoder
}

}  // namespace
