// The realtime call interfaces between the UI framework and an application: continuity (the
// framework asks for the state of the current call, keeps it across a restart and hands it
// back) and the realtime host (the application queues session requests; the framework reports
// what became of them and of the session).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "welm_ui/realtime_continuity.h"

namespace automerge_doc {
class Document;
}

namespace welm_ui::realtime {

using realtime_continuity::RealtimeControlIntent;
using realtime_continuity::RealtimeMediaFacets;

// A call state kept by the framework: opaque bytes with a mark of their format.
struct SavedState {
    enum class Format : std::uint8_t { Binary = 0, Json = 1 };
    Format format = Format::Binary;
    std::vector<std::uint8_t> bytes;

    bool operator==(const SavedState&) const = default;
};

// A realtime session as the application describes it: the session text, where the call lives
// and which media and control choices it has.
struct RealtimeSessionRecord {
    std::string session;
    std::string workspace_id;
    std::string channel_id;
    RealtimeMediaFacets media;
    RealtimeControlIntent controls;

    bool operator==(const RealtimeSessionRecord&) const = default;
};

// The payloads of a realtime session request, in this order.
struct SessionStart {
    RealtimeSessionRecord record;
    bool operator==(const SessionStart&) const = default;
};
struct SessionAnswer {
    std::string session;
    std::vector<std::string> texts;
    bool operator==(const SessionAnswer&) const = default;
};
struct SessionLiveNotice {
    std::string session;
    bool operator==(const SessionLiveNotice&) const = default;
};
struct RestoreFailureNotice {
    std::string session;
    bool operator==(const RestoreFailureNotice&) const = default;
};

using HostRequestPayload = std::variant<SessionStart, SessionAnswer, SessionLiveNotice, RestoreFailureNotice>;

enum class HostRequestKind : std::uint8_t { RealtimeSession = 0 };

// One request for the framework, numbered by the application.
struct HostRequest {
    HostRequestKind kind = HostRequestKind::RealtimeSession;
    std::string application_id;
    HostRequestPayload payload;
    std::uint64_t number = 0;

    bool operator==(const HostRequest&) const = default;
};

// Event kinds.
inline constexpr std::uint8_t kRequestOutcomeEvent = 16;
inline constexpr std::uint8_t kSessionLifecycleEvent = 18;

// Kind 16: what became of a session request.
struct RequestOutcome {
    enum class Kind : std::uint8_t { Granted, Restored, Refused, Withdrawn, Other };
    Kind kind = Kind::Other;
    std::string handle;  // for Granted

    bool operator==(const RequestOutcome&) const = default;
};

// Kind 18: the session's lifecycle.
struct SessionAnnounced {
    std::string application;  // the realtime application the session belongs to
    std::string session;
    std::string workspace_id;
    std::string channel_id;
    RealtimeMediaFacets media;
    RealtimeControlIntent controls;
    bool operator==(const SessionAnnounced&) const = default;
};
struct SessionUpdated {
    std::string session;
    std::vector<std::string> texts;
    bool operator==(const SessionUpdated&) const = default;
};
struct SessionEnded {
    std::string session;
    bool operator==(const SessionEnded&) const = default;
};
struct SessionRecordWithdrawn {
    std::string session;
    bool operator==(const SessionRecordWithdrawn&) const = default;
};
struct SessionHandleWithdrawn {
    std::string session;
    bool operator==(const SessionHandleWithdrawn&) const = default;
};
using SessionLifecycle =
    std::variant<SessionAnnounced, SessionUpdated, SessionEnded, SessionRecordWithdrawn, SessionHandleWithdrawn>;

// An event of the realtime host. `detail` holds the outcome for kind 16 and the lifecycle for
// kind 18; other kinds carry nothing the application reads.
struct HostEvent {
    std::uint8_t kind = 0;
    std::variant<std::monostate, RequestOutcome, SessionLifecycle> detail;

    bool operator==(const HostEvent&) const = default;
};

class RealtimeContinuity {
  public:
    virtual ~RealtimeContinuity() = default;
    // The state of the current call; none outside a call.
    virtual std::optional<SavedState> save_call_continuation() const = 0;
    // Takes back a state saved earlier; true when it was accepted.
    virtual bool restore_call_continuation(const SavedState& state, automerge_doc::Document& doc) = 0;
    // The channels whose call lists the local user in `doc`, whether or not this run joined it.
    virtual std::vector<std::string> local_user_calls(const automerge_doc::Document& doc) const {
        (void)doc;
        return {};
    }
};

class RealtimeHost {
  public:
    virtual ~RealtimeHost() = default;
    // The queued requests, oldest first, handed over once.
    virtual std::vector<HostRequest> realtime_session() = 0;
    virtual void handle_realtime_host_event(const HostEvent& event) = 0;
};

}  // namespace welm_ui::realtime
