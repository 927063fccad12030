// The layer's own realtime host, local to this machine. It grants the application's session
// requests at once, follows the call through the application's continuity (asked after every
// frame), keeps the running call in the data directory so that a process that ends without
// closing its window leaves a trace, hands a call over when the window closes during it, and at
// the next start gives that call back and announces it as restored, so that the application
// rejoins. A call that cannot be carried over (the process ended without closing, the
// application refused it or did not rejoin) is reported as stale, so that the local user's
// entry in it can be cleared; and when no call is carried over at all (none was kept, or the
// file could not be read), every call entry of the local user left in the document is stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "welm_ui/kept_state.h"
#include "welm_ui/realtime.h"

namespace welm_actions {
class ActionRegistry;
}

namespace welm_ui {
namespace widget {
class Widget;
}

namespace realtime {

// The fields of a call state saved as JSON: {"workspace_id": text, "channel_id": text,
// "media": {"microphone", "camera", "screen_share", "share_audio"}, "controls":
// {"microphone_muted", "camera_muted", "screen_share_paused", "share_audio_muted"}}, the flags
// booleans; other keys are passed over.
struct CallFields {
    std::string workspace_id;
    std::string channel_id;
    RealtimeMediaFacets media;
    RealtimeControlIntent controls;

    bool operator==(const CallFields&) const = default;
};

// None unless `state` is marked JSON and holds such an object.
std::optional<CallFields> read_call_fields(const SavedState& state);

class LocalSessionHost {
  public:
    explicit LocalSessionHost(kept::KeptFiles& files) : files_(files) {}

    // Once, before the first frame: takes the kept call. One handed over at a clean close goes
    // back to `continuity` and, when accepted, is announced as a restored session (the events
    // reach the application at the start of the first frame); any other kept call is stale.
    void start(RealtimeContinuity* continuity, automerge_doc::Document& doc);

    // The events for the application, oldest first, moved out.
    std::vector<HostEvent> take_events();

    // After every frame: answers the requests the application queued, and follows the call:
    // `current` is what the application's continuity saves now (none outside a call).
    void after_frame(std::vector<HostRequest> requests, std::optional<SavedState> current);

    // The channel of a stale call whose entry of the local user is to be cleared, once.
    std::optional<std::string> take_stale_channel();
    // True once after a start that carried no call over: whatever call the document still lists
    // the local user in was left by an earlier run and is to be cleared.
    bool take_stale_everywhere();

    // When the window closes: keeps `current` for the next start, or forgets the kept call.
    void close(std::optional<SavedState> current);

    // The session granted last, while the call lasts.
    const std::optional<std::string>& live_handle() const { return live_handle_; }

  private:
    struct Written {
        std::string application;
        std::vector<std::uint8_t> bytes;
        bool operator==(const Written&) const = default;
    };

    std::string next_handle();
    void grant(const SessionStart& start);
    void withdraw();
    std::string application() const;

    kept::KeptFiles& files_;
    std::vector<HostEvent> events_;
    std::uint64_t handles_ = 0;
    std::optional<std::string> live_handle_;
    std::optional<RealtimeSessionRecord> live_record_;  // with the application as its session text
    std::optional<std::string> expect_rejoin_;          // the channel of a restored call
    std::optional<std::string> stale_channel_;
    bool stale_everywhere_ = false;
    std::optional<Written> written_;  // what the running-call file holds
};

// Clears the local user's entry in the call of a voice channel: runs the "leave" action of the
// application's call resource ("chat.call:{channel}") through the action registry. False when
// the application offers no such action (the user is not in that call) or the dispatch failed.
bool leave_stale_call(widget::Widget& app, automerge_doc::Document& doc,
                      const welm_actions::ActionRegistry& registry, const std::string& channel);

}  // namespace realtime
}  // namespace welm_ui
