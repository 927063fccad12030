// The automation interface: the application's resources, actions, operations and search, for
// scripts and agents on the session bus (protocol.h). Served only to callers of the session's
// own user; every call runs on the UI thread between frames, through the same widget
// operations, action registry and typed dispatch as the window itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "result/result.h"
#include "welm_ui/loop_service.h"

namespace welm_ui::automation {

class AutomationService final : public launch::LoopService {
  public:
    // Does nothing without a session bus (DBUS_SESSION_BUS_ADDRESS) or without an application
    // id. When the bus name is taken, says so once on standard error and serves nothing.
    explicit AutomationService(const launch::ServiceSetup& setup);
    ~AutomationService() override;
    AutomationService(const AutomationService&) = delete;
    AutomationService& operator=(const AutomationService&) = delete;

    bool serve(launch::ServiceContext& context) override;
    // Signals the document's changes (protocol.h, Changed).
    void after_frame(launch::ServiceContext& context) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// For a second start of the program: asks the window of process `pid`, which serves
// `application_id` on the session bus, to show itself (org.freedesktop.Application.Activate, the
// desktop's convention for single-instance applications), and waits a few seconds for it. An
// error says why it cannot be done: no session bus, the name served by no process or by another
// one, no answer.
welm::Expected<void, std::string> present_running(const std::string& application_id, pid_t pid);

}  // namespace welm_ui::automation
