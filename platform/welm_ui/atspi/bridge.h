// The bridge to the desktop's assistive technology (AT-SPI over D-Bus). While the session says
// accessibility is wanted (org.a11y.Status: IsEnabled or ScreenReaderEnabled), the bridge joins
// the accessibility bus, registers the application with the registry and publishes the
// window's access tree: names, roles, states, children, extents, the node's actions (which run
// the application's semantic actions) and the text inputs' text, readable and editable. It
// emits focus, name, state, text and children events as frames change, while a client listens.
//
// The tree is built on the UI thread only for clients: between frames when a query finds the
// last snapshot older than the last frame, and after frames (a few times a second) while a
// client listens for events. The bus thread answers queries from the last snapshot and hands
// everything that acts on the application to the UI thread (serve).
#pragma once

#include <memory>

#include "welm_ui/loop_service.h"

namespace welm_ui::atspi {

class AtspiBridge final : public launch::LoopService {
  public:
    // Does nothing without a session bus (DBUS_SESSION_BUS_ADDRESS).
    explicit AtspiBridge(const launch::ServiceSetup& setup);
    ~AtspiBridge() override;
    AtspiBridge(const AtspiBridge&) = delete;
    AtspiBridge& operator=(const AtspiBridge&) = delete;

    bool serve(launch::ServiceContext& context) override;
    void after_frame(launch::ServiceContext& context) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace welm_ui::atspi
