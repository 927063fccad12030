#include "app/screen_pick.h"

#include <thread>
#include <utility>

namespace chat {

PendingScreenPick start_screen_pick(ScreenSourcePicker picker, std::string session,
                                    std::string channel) {
    auto [tx, rx] = welm::bounded_channel<std::optional<ScreenSource>>(1);
    std::thread([picker = std::move(picker), tx = std::move(tx)]() mutable {
        // Nobody may be waiting any more (the call was left): the answer is then dropped.
        (void)tx.send(picker ? picker() : std::nullopt);
    }).detach();
    return PendingScreenPick{std::move(session), std::move(channel), std::move(rx)};
}

}  // namespace chat
