// The bridge to the host's realtime session: requests queued for the host and the session state
// it reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/call_continuation.h"
#include "welm_ui/realtime.h"

namespace chat {

// The framework's records, under the program's names.
using RealtimeSessionRecord = welm_ui::realtime::RealtimeSessionRecord;
using SessionStart = welm_ui::realtime::SessionStart;
using SessionAnswer = welm_ui::realtime::SessionAnswer;
using SessionLiveNotice = welm_ui::realtime::SessionLiveNotice;
using RestoreFailureNotice = welm_ui::realtime::RestoreFailureNotice;
using HostRequestPayload = welm_ui::realtime::HostRequestPayload;
using HostRequest = welm_ui::realtime::HostRequest;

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
