/*
 * Exercises the loopback transport (its fixed address, accepting any connect, a queue of 128
 * frames drained 64 at a time oldest first, refusal of invalid frames), the deduplicating
 * bookkeeping lists, and the choice `create_media_transport` makes between the loopback and a
 * started peer transport. The start tests swap in a recording starter and control the two session
 * variables through a fixture that clears them before each test and restores them after.
 */
#include "media/transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "media/peer_transport.h"
#include "media/transport_start.h"

namespace chat {
namespace {

// Builds a valid microphone frame whose timestamp is `seq` times 20 ms (seq 9 gives 180 ms), so
// frames compare equal only when their seq and sender match; passing an empty sender gives a frame
// the loopback is expected to refuse.
MediaFrame frame_with_seq(std::uint64_t seq, std::string sender = "u_me") {
    return MediaFrame{.kind = MediaKind::Microphone,
                      .seq = seq,
                      .timestamp = MediaTimestamp::from_millis(seq * 20),
                      .sender = std::move(sender),
                      .payload = {0x01}};
}

TEST(SimulatedMediaTransport, IsAnAlwaysConnectedLocalLoopback) {
    auto transport = simulated_media_transport();
    EXPECT_FALSE(transport->is_live());
    EXPECT_EQ(transport->address(), std::optional<std::string>("sim://local"));
    // Connect succeeds whatever the string is, whether it is the loopback's own address, a JSON
    // form with an id, or plain text.
    EXPECT_TRUE(transport->connect("sim://local"));
    EXPECT_TRUE(transport->connect("{\"id\":\"x\",\"addrs\":[]}"));
    EXPECT_TRUE(transport->connect("not a ticket"));

    ASSERT_TRUE(transport->send_frame(frame_with_seq(9)));
    auto back = transport->drain_frames();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].frame, frame_with_seq(9));
    // The loopback hands frames back with no endpoint identity, unlike a live transport.
    EXPECT_EQ(back[0].endpoint_id, std::nullopt);
}

TEST(SimulatedMediaTransport, HoldsAtMost128FramesUntilDrained) {
    SimulatedMediaTransport transport;
    for (std::uint64_t i = 0; i < 128; ++i) ASSERT_TRUE(transport.send_frame(frame_with_seq(i))) << i;
    // The queue is full at 128, so the 129th send is refused without blocking and nothing already
    // queued is displaced.
    EXPECT_FALSE(transport.send_frame(frame_with_seq(128)));
    EXPECT_EQ(transport.queued(), 128u);

    // One drain takes only 64 of the 128, which leaves room for exactly 64 more sends.
    EXPECT_EQ(transport.drain_frames().size(), 64u);
    EXPECT_TRUE(transport.send_frame(frame_with_seq(129)));
}

TEST(SimulatedMediaTransport, RefusesAnInvalidFrameEvenWhenEmpty) {
    SimulatedMediaTransport transport;
    // Validation runs before the capacity check, so an invalid frame is refused even into an empty
    // queue.
    EXPECT_FALSE(transport.send_frame(frame_with_seq(0, "")));
    MediaFrame oversized = frame_with_seq(1);
    oversized.payload.resize(kMaxMediaPayloadBytes + 1);
    EXPECT_FALSE(transport.send_frame(std::move(oversized)));
    EXPECT_EQ(transport.queued(), 0u);
    EXPECT_TRUE(transport.drain_frames().empty());
}

TEST(SimulatedMediaTransport, DrainsAtMost64OldestFirst) {
    SimulatedMediaTransport transport;
    for (std::uint64_t i = 0; i < 100; ++i) ASSERT_TRUE(transport.send_frame(frame_with_seq(i)));

    std::uint64_t next = 0;
    // 100 queued frames come out as 64, then the remaining 36, then nothing, with seq running on
    // from 0 to 99 across the drains.
    for (std::size_t expected : {64u, 36u, 0u}) {
        auto drained = transport.drain_frames();
        ASSERT_EQ(drained.size(), expected);
        for (const auto& received : drained) EXPECT_EQ(received.frame.seq, next++);
    }
}

TEST(TransportBookkeeping, KeepsEachKindAndPeerOnce) {
    SimulatedMediaTransport transport;
    transport.publish_kind(MediaKind::Screen);
    transport.publish_kind(MediaKind::Camera);
    transport.publish_kind(MediaKind::Screen);
    EXPECT_EQ(transport.bookkeeping().published_kinds(),
              (std::vector<MediaKind>{MediaKind::Screen, MediaKind::Camera}));
    transport.unpublish_kind(MediaKind::Screen);
    // Unpublishing an absent kind is a no-op rather than an error.
    transport.unpublish_kind(MediaKind::Microphone);  // not there: nothing changes
    EXPECT_EQ(transport.bookkeeping().published_kinds(), std::vector<MediaKind>{MediaKind::Camera});
    transport.unpublish_kind(MediaKind::Camera);
    EXPECT_TRUE(transport.bookkeeping().published_kinds().empty());

    transport.add_peer("u_bob");
    transport.add_peer("u_carol");
    transport.add_peer("u_bob");
    // The repeated "u_bob" is not appended again, and the first insertion order is kept.
    EXPECT_EQ(transport.bookkeeping().peers(), (std::vector<std::string>{"u_bob", "u_carol"}));
}

// ---------------------------------------------------------------------------------------------
// Start decision

// Stands in for the live transport: it drains the incoming queue it was started with.
class StartedTransport final : public MediaTransport {
public:
    explicit StartedTransport(PeerTransportStart start) : start_(std::move(start)) {}

    bool is_live() const override { return true; }
    std::optional<std::string> address() const override { return "{\"id\":\"peer\",\"addrs\":[]}"; }
    bool connect(std::string_view) override { return false; }
    void keep_peers(std::span<const std::string>) override {}
    void publish_kind(MediaKind) override {}
    void unpublish_kind(MediaKind) override {}
    void add_peer(std::string) override {}
    bool send_frame(MediaFrame) override { return false; }
    // Follows the loopback's drain rule on the real incoming queue: non-blocking receives stop
    // either at MAX_DRAINED_EVENTS or as soon as the queue is empty.
    std::vector<ReceivedFrame> drain_frames() override {
        std::vector<ReceivedFrame> drained;
        while (drained.size() < MAX_DRAINED_EVENTS) {
            auto received = start_.incoming.try_recv();
            if (!received) break;
            drained.push_back(std::move(*received));
        }
        return drained;
    }

    const PeerTransportStart& start() const { return start_; }

private:
    PeerTransportStart start_;
};

// Each test starts with neither session variable set, so a test opts into a session only by
// setting one itself.
class TransportStart : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"};

    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The saved values are pushed in the same order as kVariables, which is what lets
            // TearDown pair them up by index; a null saved value means the variable was unset and
            // is unset again.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            set_or_unset(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        }
    }

    // A start that records its call and either succeeds or fails.
    PeerTransportStarter starter(bool succeeds) {
        // Counts every call and records the worker count it was handed; when it fails, the nullptr
        // it returns makes `create_media_transport` fall back to the loopback.
        return [this, succeeds](PeerTransportStart start) -> std::unique_ptr<MediaTransport> {
            ++starts_;
            // A missing runtime is recorded as zero workers instead of being dereferenced.
            workers_seen_ = start.runtime ? start.runtime->workers() : 0;
            if (!succeeds) return nullptr;
            return std::make_unique<StartedTransport>(std::move(start));
        };
    }

    static void set_or_unset(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    std::vector<std::optional<std::string>> saved_;
    int starts_ = 0;
    std::size_t workers_seen_ = 0;
};

// `getenv` returns non-null for a variable set to the empty string, so an empty value still counts
// as a session and still triggers the start.
TEST_F(TransportStart, ADesktopSessionIsAnyOfTheTwoVariablesEvenEmpty) {
    struct Case {
        const char* dbus;
        const char* wayland;
        bool session;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"unix:path=/run/user/1000/bus", nullptr, true},
        {nullptr, "wayland-0", true},
        {nullptr, "", true},
        {"", nullptr, true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        set_or_unset("DBUS_SESSION_BUS_ADDRESS", c.dbus);
        set_or_unset("WAYLAND_DISPLAY", c.wayland);
        const std::string label = std::string(c.dbus ? c.dbus : "(unset)") + " / " +
                                  (c.wayland ? c.wayland : "(unset)");
        EXPECT_EQ(desktop_session_present(), c.session) << label;

        starts_ = 0;
        auto transport = create_media_transport(starter(true));
        // The starter runs only when a session is present; without one, the loopback is built and
        // the starter is never called.
        EXPECT_EQ(starts_, c.session ? 1 : 0) << label;
        EXPECT_EQ(transport->is_live(), c.session) << label;
    }
}

TEST_F(TransportStart, WithoutASessionTheLoopbackPublishesTheSimulatedTicket) {
    auto transport = create_media_transport(starter(true));
    EXPECT_EQ(starts_, 0);
    EXPECT_FALSE(transport->is_live());
    EXPECT_EQ(transport->address(), std::optional<std::string>("sim://local"));
}

TEST_F(TransportStart, AFailedStartFallsBackToTheLoopback) {
    setenv("WAYLAND_DISPLAY", "", 1);
    auto transport = create_media_transport(starter(false));
    EXPECT_EQ(starts_, 1);
    EXPECT_FALSE(transport->is_live());
    EXPECT_EQ(transport->address(), std::optional<std::string>("sim://local"));

    // The program's own start binds a real endpoint and publishes its address.
    auto live = create_media_transport();
    EXPECT_TRUE(live->is_live());
    ASSERT_TRUE(live->address());
    EXPECT_TRUE(ticket_endpoint_id(*live->address()));
}

TEST_F(TransportStart, TheStartGetsTwoWorkersAndBothSidesOfTheIncomingQueue) {
    // Any non-null value will do here, because only the variable's presence is checked and nothing
    // connects to the path.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    auto transport = create_media_transport(starter(true));
    ASSERT_TRUE(transport->is_live());
    EXPECT_EQ(workers_seen_, 2u);

    // The cast is valid only because the starter that succeeded built a StartedTransport and the
    // assertion above ruled out the loopback, which is not live.
    auto& started = static_cast<StartedTransport&>(*transport);
    auto sender = started.start().incoming_sender;
    int sent = 0;
    for (std::uint64_t i = 0; i < 200; ++i) {
        ReceivedFrame received{frame_with_seq(i, "u_peer"), "peer-identity"};
        // `try_send` never waits, so of the 200 frames the queue takes 128 and the remaining 72
        // are refused.
        if (sender.try_send(std::move(received)) == async_runtime::TrySend::Sent) ++sent;
    }
    EXPECT_EQ(sent, 128);  // the incoming queue's capacity

    auto first = transport->drain_frames();
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first[0].frame.seq, 0u);
    EXPECT_EQ(first[0].endpoint_id, std::optional<std::string>("peer-identity"));
    // The 128 frames held in the queue come out as 64 and 64, and a third drain finds the queue
    // empty.
    EXPECT_EQ(transport->drain_frames().size(), 64u);
    EXPECT_TRUE(transport->drain_frames().empty());
}

}  // namespace
}  // namespace chat
