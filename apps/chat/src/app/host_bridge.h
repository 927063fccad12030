// The bridge to the host's realtime session: requests queued for the host and the session state
// it reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/call_continuation.h"
#include "welm_ui/realtime_continuity.h"

namespace chat {

struct RealtimeSessionRecord {
    std::string session;
    std::string workspace_id;
    std::string channel_id;
    welm_ui::realtime_continuity::RealtimeMediaFacets media;
    welm_ui::realtime_continuity::RealtimeControlIntent controls;

    bool operator==(const RealtimeSessionRecord&) const = default;
};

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

struct HostRequest {
    std::string application_id;
    HostRequestPayload payload;
    std::uint64_t number = 0;

    bool operator==(const HostRequest&) const = default;
};

struct HostBridge {
    std::vector<HostRequest> host_requests;  // oldest first
    std::optional<std::string> session_handle;
    std::optional<ChatCallContinuation> restored_continuation;
    std::optional<RealtimeSessionRecord> session;
    std::optional<std::string> pending_leave_request;
    std::uint64_t request_counter = 0;
    bool session_requested = false;
    bool restored_session_ready = false;
    bool session_live = false;
};

}  // namespace chat
