// The call media pump with real capture pipelines (GStreamer's fallback test sources stand in for
// the camera and the microphone) and real codecs, over the in-memory loopback.
#include "app/call_media.h"
#include "app/chat_app.h"
#include "app/media_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sync.h"
#include "app/tests/app_test_support.h"
#include "doc/calls.h"
#include "doc/structure.h"
#include "media/peer_transport.h"
#include "media/pipelines.h"
#include "media/transport.h"
#include "media/transport_start.h"
#include "welm_testing/eventually.h"

namespace chat {
namespace {

using welm_testing::eventually;

// The call channel the fixture and most tests use; the last test adds a second channel beside it.
constexpr std::string_view kChannel = "c_av";

// An endpoint id made of 64 copies of one character, so participants' ids differ only by their
// digit. deliver() names it as the endpoint a frame came from, and the pump compares it with the
// id inside the sender's ticket.
std::string endpoint_id(char digit) { return std::string(64, digit); }
std::string ticket_for(char digit) { return "{\"id\":\"" + endpoint_id(digit) + "\",\"addrs\":[\"127.0.0.1:9\"]}"; }

// The loopback, keeping a copy of every frame the pump sends and handing back, after what the
// loopback returns, frames the test delivers in the name of a remote endpoint.
class TestLoopback final : public MediaTransport {
public:
    // Always answers false; the other transport calls go to the wrapped loopback.
    bool is_live() const override { return false; }
    std::optional<std::string> address() const override { return loop_.address(); }
    // Records each ticket before passing it on, so tests can see which peers the pump dialled and
    // in what order.
    bool connect(std::string_view ticket) override {
        connected.emplace_back(ticket);
        return loop_.connect(ticket);
    }
    // Only records the list; the wrapped loopback never sees it.
    void keep_peers(std::span<const std::string> tickets) override {
        kept.assign(tickets.begin(), tickets.end());
    }
    void publish_kind(MediaKind kind) override { loop_.publish_kind(kind); }
    void unpublish_kind(MediaKind kind) override { loop_.unpublish_kind(kind); }
    void add_peer(std::string user_id) override { loop_.add_peer(std::move(user_id)); }
    // Copies the frame into `sent` before moving it into the loopback, because the moved-from
    // frame is no longer usable afterwards.
    bool send_frame(MediaFrame frame) override {
        sent.push_back(frame);
        return loop_.send_frame(std::move(frame));
    }
    // The loopback's own frames come first, then hand-delivered frames until the batch holds
    // MAX_DRAINED_EVENTS. If the loopback already filled the batch, no delivered frame goes out
    // this round and they wait in order for a later drain.
    std::vector<ReceivedFrame> drain_frames() override {
        std::vector<ReceivedFrame> out = loop_.drain_frames();
        while (out.size() < MAX_DRAINED_EVENTS && !delivered.empty()) {
            out.push_back(std::move(delivered.front()));
            delivered.pop_front();
        }
        return out;
    }

    // Exposes the loopback's record of peers and published kinds for the assertions.
    const TransportBookkeeping& bookkeeping() const { return loop_.bookkeeping(); }

    // Every frame the pump sent, in sending order, of all kinds.
    std::vector<MediaFrame> sent;
    // Each ticket passed to connect, repeats included.
    std::vector<std::string> connected;
    std::vector<std::string> kept;
    // Frames queued by CallFixture::deliver, handed out first in, first out.
    std::deque<ReceivedFrame> delivered;

private:
    // Carries out all the real transport work; the public fields only observe it.
    SimulatedMediaTransport loop_;
};

// When millis is absent, the timestamp is seq × 20 ms, the microphone step; for example, seq 3
// gets 60 ms. Passing millis explicitly tells a restarted stream (seq 0 at 0 ms) apart from a
// stale seq 0 (at 20 ms).
MediaFrame frame_from(std::string sender, MediaKind kind, std::uint64_t seq, Bytes payload,
                      std::optional<std::uint64_t> millis = std::nullopt) {
    return MediaFrame{.kind = kind,
                      .seq = seq,
                      .timestamp = MediaTimestamp::from_millis(millis.value_or(seq * 20)),
                      .sender = std::move(sender),
                      .payload = std::move(payload)};
}

// A smooth RGBA test picture.
Bytes test_picture(std::uint32_t width, std::uint32_t height, std::uint8_t shift) {
    // Four bytes per pixel; for example, 640 × 480 needs 1,228,800 bytes.
    Bytes rgba(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows are laid out one after another, so the pixel at (x, y) starts at byte (y·width
            // + x)·4.
            std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            // Red moves with `shift` and wraps modulo 256, so each shift gives the encoder a
            // different picture.
            p[0] = static_cast<std::uint8_t>(x + shift);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            // Fully opaque alpha.
            p[3] = 255;
        }
    }
    return rgba;
}

// `count` camera packets of a width x height stream, the first a keyframe.
std::vector<Bytes> camera_packets(std::uint32_t width, std::uint32_t height, std::size_t count) {
    auto encoder = welm_callstream::H264Encoder::create(width, height, 30);
    // A failure is reported but the function still returns, with an empty vector; callers ASSERT
    // on the size.
    EXPECT_TRUE(encoder);
    std::vector<Bytes> packets;
    if (!encoder) return packets;
    // The encoder may give back no packet for a picture, so the loop keeps feeding new pictures.
    // It stops after 100 pictures, so an encoder that never yields cannot loop forever.
    for (std::uint8_t i = 0; packets.size() < count && i < 100; ++i) {
        auto packet = encoder->encode(test_picture(width, height, i));
        // Keeps only results that succeeded and actually carry bytes.
        if (packet && *packet && !(*packet)->empty()) packets.push_back(std::move(**packet));
    }
    EXPECT_EQ(packets.size(), count);
    return packets;
}

// A silent 20 ms Opus packet.
const Bytes kOpusSilence = {0xf8, 0xff, 0xfe};

// A live application in a call on "c_av" of a small world, with the test loopback. Ann and Bob
// joined with tickets of endpoints 'a' and 'b'; Cid joined without a ticket.
struct CallFixture {
    // Fills the document before the app is touched: u_me joins with the loopback's own ticket, Ann
    // and Bob with tickets for endpoints 'a' and 'b', and Cid without one. The transport and the
    // Accept setting are then in place before the first pump.
    CallFixture() {
        testing::small_world(doc);
        (void)join_call(doc, kChannel, "u_me");
        (void)set_call_ticket(doc, kChannel, "u_me", std::string(kSimulatedTicket));
        for (const auto& [user, digit] : {std::pair{"u_ann", 'a'}, std::pair{"u_bob", 'b'}}) {
            (void)join_call(doc, kChannel, user);
            (void)set_call_ticket(doc, kChannel, user, ticket_for(digit));
        }
        (void)join_call(doc, kChannel, "u_cid");
        // The raw pointer is taken before ownership moves into the app. It stays valid because the
        // app is a member of this same fixture.
        auto owned = std::make_unique<TestLoopback>();
        transport = owned.get();
        app.media.media_transport = std::move(owned);
        // Lets GStreamer's test sources count as a camera and a microphone, so capture works on
        // machines without devices.
        app.media.capture_stand_ins = StandIns::Accept;
        open_call_view(app.call.call_view, kChannel);
    }

    // Only what was delivered by hand is received.
    void quiet() {
        // With both flags set, the pump opens no capture, so anything received comes only from
        // deliver().
        app.call.call_view.muted = true;
        app.call.call_view.camera_off = true;
    }
    // A nullopt endpoint delivers the frame with no sending endpoint; the pump refuses such frames
    // as unverified.
    void deliver(MediaFrame frame, std::optional<std::string> endpoint) {
        transport->delivered.push_back(ReceivedFrame{std::move(frame), std::move(endpoint)});
    }
    // One pump pass, reading the call membership from `doc`.
    void pump() { pump_call_media(app, doc); }

    automerge_doc::Document doc = testing::make_doc();
    ChatApp app = testing::live_app();
    TestLoopback* transport = nullptr;
};

// Keeps only the frames of one kind, in the order they were sent.
std::vector<MediaFrame> sent_of(const std::vector<MediaFrame>& sent, MediaKind kind) {
    std::vector<MediaFrame> out;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(out),
                 [&](const MediaFrame& f) { return f.kind == kind; });
    return out;
}

TEST(MediaPump, SendsCameraAndMicrophoneNumberedFromOneCounter) {
    CallFixture call;
    // The capture pipelines start asynchronously, so pump until at least three microphone frames
    // and two camera frames have gone out.
    ASSERT_TRUE(eventually([&] {
        call.pump();
        return sent_of(call.transport->sent, MediaKind::Microphone).size() >= 3 &&
               sent_of(call.transport->sent, MediaKind::Camera).size() >= 2;
    }));
    EXPECT_TRUE(call.app.media.call_media->microphone_capture && call.app.media.call_media->camera_capture && call.app.media.call_media->camera_encoder);

    // Peers: everyone else with a ticket; Cid has none yet.
    EXPECT_EQ(call.transport->connected.size() % 2, 0u);
    // The first two dials are Ann then Bob. u_me is not dialled, and neither is Cid, who has no
    // ticket. The even total checked above allows the pair to be dialled again on later pumps.
    EXPECT_EQ(std::vector<std::string>(call.transport->connected.begin(), call.transport->connected.begin() + 2),
              (std::vector<std::string>{ticket_for('a'), ticket_for('b')}));
    // The loopback records peers by user id, not by ticket.
    EXPECT_EQ(call.transport->bookkeeping().peers(), (std::vector<std::string>{"u_ann", "u_bob"}));

    // One counter numbers every frame, whatever its kind. For example, microphone, microphone,
    // camera get 0, 1, 2.
    std::uint64_t expected_seq = 0;
    welm_callstream::H264Decoder decoder;
    std::optional<welm_callstream::Picture> decoded;
    for (const MediaFrame& f : call.transport->sent) {
        EXPECT_EQ(f.seq, expected_seq++);
        EXPECT_EQ(f.sender, "u_me");
        EXPECT_FALSE(f.payload.empty());
        // The timestamp is the frame's shared sequence number times its kind's step. For example,
        // a camera frame with seq 5 gets 5 × 33 = 165 ms, and a microphone frame with seq 5 gets
        // 100 ms.
        const std::uint64_t step = f.kind == MediaKind::Microphone ? 20 : 33;
        EXPECT_EQ(f.timestamp, MediaTimestamp::from_millis(f.seq * step)) << f.seq;
        if (f.kind == MediaKind::Camera) {
            // Every camera packet is fed in order, so a missing keyframe would leave `decoded`
            // empty; the latest picture is kept.
            if (auto picture = decoder.decode(f.payload)) decoded = std::move(picture);
        }
    }
    // media_sequence is the next number to use, so it equals the count of frames sent.
    EXPECT_EQ(call.app.media.media_sequence, expected_seq);
    ASSERT_TRUE(decoded) << "the camera packets are a decodable stream";
    EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(640u, 480u));
    ASSERT_TRUE(call.app.framework.video_player.picture()) << "the self view was fed";
    EXPECT_EQ(call.app.framework.video_player.picture()->width(), 640u);

    // The loopback hands everything back as the user's own: nothing is played or shown.
    EXPECT_FALSE(call.app.media.call_media->audio_playback);
    // The loopback hands frames back under u_me's name, and those are never accepted, so no peer
    // number is recorded.
    EXPECT_TRUE(call.app.media.peer_media.last_sequence.empty());
    // Refused own frames are not counted as drops either, so every counter stays zero.
    EXPECT_EQ(call.app.media.media_drops, MediaDropCounts{});

    // Muting and switching the camera off close their pipelines and stop their frames.
    call.app.call.call_view.muted = true;
    // A single pump closes both pipelines and the camera encoder.
    call.app.call.call_view.camera_off = true;
    call.pump();
    EXPECT_FALSE(call.app.media.call_media->microphone_capture || call.app.media.call_media->camera_capture || call.app.media.call_media->camera_encoder);
    EXPECT_FALSE(call.app.framework.video_player.picture()) << "the self view drops its last camera picture";
    const std::size_t sent = call.transport->sent.size();
    // A second pump with nothing open shows that no further frames leave.
    call.pump();
    EXPECT_EQ(call.transport->sent.size(), sent);
}

// A machine without camera or microphone: GStreamer's stand-in test sources are not taken for
// devices, so nothing is captured, encoded or sent (no colour bars in the self view), and the
// devices are probed again only now and then.
TEST(MediaPump, WithoutDevicesNothingIsCapturedAndTheyAreTriedAgainLater) {
    CallFixture call;
    // Set before the first pump, so the test sources are refused on the very first probe.
    call.app.media.capture_stand_ins = StandIns::Refuse;
    call.pump();
    EXPECT_FALSE(call.app.media.call_media->microphone_capture || call.app.media.call_media->camera_capture || call.app.media.call_media->camera_encoder);
    // The failed probe schedules the next attempt in the future for both devices.
    const auto camera_retry = call.app.media.camera_retry_at;
    const auto microphone_retry = call.app.media.microphone_retry_at;
    EXPECT_GT(camera_retry, std::chrono::steady_clock::now());
    EXPECT_GT(microphone_retry, std::chrono::steady_clock::now());
    // Five pumps inside the retry window leave both schedules untouched.
    for (int i = 0; i < 5; ++i) call.pump();
    EXPECT_EQ(call.app.media.camera_retry_at, camera_retry) << "not probed again every frame";
    EXPECT_EQ(call.app.media.microphone_retry_at, microphone_retry);
    EXPECT_TRUE(call.transport->sent.empty());
    EXPECT_FALSE(call.app.framework.video_player.has_media());

    // Turning the camera off and on again tries at once.
    call.app.call.call_view.camera_off = true;
    // Switching the camera off and then on makes the next pump probe at once, which moves
    // camera_retry_at later than before.
    call.pump();
    call.app.call.call_view.camera_off = false;
    call.pump();
    EXPECT_GT(call.app.media.camera_retry_at, camera_retry);
}

TEST(MediaPump, WithoutWritePermissionNothingIsCapturedOrSent) {
    CallFixture call;
    // With read-only permissions the pump opens no capture at all.
    call.app.identity.permissions = welm_ui::PermissionContext::read_only();
    call.pump();
    EXPECT_FALSE(call.app.media.call_media->microphone_capture || call.app.media.call_media->camera_capture || call.app.media.call_media->camera_encoder);
    EXPECT_TRUE(call.transport->sent.empty());
}

// Who may send what: the sender a frame names must be a participant whose ticket names the
// endpoint that delivered it; then each sender's numbers must rise, across all kinds.
TEST(MediaPump, AcceptsOnlyVerifiedSendersWithRisingSequenceNumbers) {
    CallFixture call;
    // Only delivered frames arrive, and none of our own are sent.
    call.quiet();
    // Four real H.264 packets, the first a keyframe, so Ann's first accepted camera frame decodes.
    const std::vector<Bytes> camera = camera_packets(640, 480, 4);
    ASSERT_EQ(camera.size(), 4u);

    // The verdict decides which expected counter moves: Accepted updates the record, Stale bumps
    // stale_sequence, Unverified bumps unverified_sender.
    enum class Verdict { Accepted, Stale, Unverified };
    struct Case {
        const char* what;
        MediaFrame frame;
        std::optional<std::string> endpoint;
        Verdict verdict;
    };
    using enum Verdict;
    // The cases run in order and share state. Ann's 5 is accepted. Her microphone 3 is then stale,
    // because numbers rise across kinds. A repeat of 5 is stale, and 6 is accepted. Seq 0 at 20 ms
    // is stale, while seq 0 at 0 ms is taken as a restart, after which 1 is accepted.
    const Case cases[] = {
        {"first camera frame", frame_from("u_ann", MediaKind::Camera, 5, camera[0]), endpoint_id('a'), Accepted},
        {"older", frame_from("u_ann", MediaKind::Microphone, 3, kOpusSilence), endpoint_id('a'), Stale},
        {"repeated", frame_from("u_ann", MediaKind::Camera, 5, camera[1]), endpoint_id('a'), Stale},
        {"newer", frame_from("u_ann", MediaKind::Camera, 6, camera[1]), endpoint_id('a'), Accepted},
        {"zero with a time", frame_from("u_ann", MediaKind::Microphone, 0, kOpusSilence, 20), endpoint_id('a'),
         Stale},
        {"restarted stream", frame_from("u_ann", MediaKind::Microphone, 0, kOpusSilence, 0), endpoint_id('a'),
         Accepted},
        {"after restart", frame_from("u_ann", MediaKind::Camera, 1, camera[2]), endpoint_id('a'), Accepted},
        {"Ann's name from Bob's endpoint", frame_from("u_ann", MediaKind::Camera, 50, camera[3]),
         endpoint_id('b'), Unverified},
        {"no endpoint", frame_from("u_bob", MediaKind::Microphone, 1, kOpusSilence), std::nullopt, Unverified},
        {"participant without ticket", frame_from("u_cid", MediaKind::Microphone, 1, kOpusSilence),
         endpoint_id('a'), Unverified},
        {"not a participant", frame_from("u_zed", MediaKind::Microphone, 1, kOpusSilence), endpoint_id('a'),
         Unverified},
        {"own frame", frame_from("u_me", MediaKind::Microphone, 1, kOpusSilence), endpoint_id('a'), Unverified},
        {"Bob", frame_from("u_bob", MediaKind::Microphone, 9, kOpusSilence), endpoint_id('b'), Accepted},
    };
    // Expected drop counters, built up alongside the cases.
    MediaDropCounts drops;
    // Expected last accepted number per sender, mirroring peer_media.last_sequence.
    std::map<std::string, std::uint64_t> records;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call.deliver(c.frame, c.endpoint);
        call.pump();
        switch (c.verdict) {
            case Accepted: records[c.frame.sender] = c.frame.seq; break;
            case Stale: ++drops.stale_sequence; break;
            // u_me's own frame is refused but not counted, as in the first test.
            case Unverified: if (c.frame.sender != "u_me") ++drops.unverified_sender; break;
        }
        // Checked after every case, so a wrong verdict shows up at the case that caused it.
        EXPECT_EQ(call.app.media.peer_media.last_sequence, records);
        EXPECT_EQ(call.app.media.media_drops, drops);
    }
    // Ann's camera frames decoded into her latest picture; her and Bob's audio is playing.
    ASSERT_TRUE(call.app.media.peer_media.camera_images.contains("u_ann"));
    EXPECT_EQ(call.app.media.peer_media.camera_images.at("u_ann").width, 640u);
    // Only Ann sent camera frames, so only one decoder exists.
    EXPECT_EQ(call.app.media.peer_media.decoders.size(), 1u);
    ASSERT_TRUE(call.app.media.call_media->audio_playback);
    // How many audio packets playback has taken for one sender.
    const auto packets_of = [&](const char* sender) {
        return call.app.media.call_media->audio_playback->senders.at(sender).packets;
    };
    EXPECT_EQ(call.app.media.call_media->audio_playback->senders.size(), 2u) << "one voice each";
    // Ann's only accepted microphone frame was the restarted seq 0; Bob's was seq 9.
    EXPECT_EQ(packets_of("u_ann"), 1u);
    EXPECT_EQ(packets_of("u_bob"), 1u);

    // Deafened: audio is not played, but it still moves the sender's number.
    call.app.call.call_view.deafened = true;
    call.deliver(frame_from("u_bob", MediaKind::Microphone, 10, kOpusSilence), endpoint_id('b'));
    call.pump();
    EXPECT_EQ(call.app.media.peer_media.last_sequence.at("u_bob"), 10u);
    EXPECT_EQ(packets_of("u_bob"), 1u);

    // Ann leaves: what was kept for her goes, her voice too; Bob's stays.
    leave_call(call.doc, kChannel, "u_ann");
    // This pump sees Ann gone from the document and drops her picture, number and playback entry,
    // while Bob's remain.
    call.pump();
    EXPECT_FALSE(call.app.media.peer_media.camera_images.contains("u_ann"));
    EXPECT_FALSE(call.app.media.peer_media.last_sequence.contains("u_ann"));
    EXPECT_TRUE(call.app.media.peer_media.last_sequence.contains("u_bob"));
    EXPECT_FALSE(call.app.media.call_media->audio_playback->senders.contains("u_ann"));
    EXPECT_TRUE(call.app.media.call_media->audio_playback->senders.contains("u_bob"));
}

TEST(MediaPump, ScreenChunksBecomeTheSendersLatestScreenPicture) {
    CallFixture call;
    call.quiet();
    // A 320 × 240 sender at 30 fps; its first chunk is used as Bob's screen frame.
    auto sender = welm_callstream::VideoStreamSender::create(320, 240, 30);
    ASSERT_TRUE(sender);
    auto chunk = sender->offer_frame(test_picture(320, 240, 0), std::chrono::steady_clock::now());
    ASSERT_TRUE(chunk && *chunk);
    // Two pumps with nothing delivered establish the revision baseline and show that it holds
    // still.
    call.pump();
    const std::uint64_t revision = call.app.memory.visible_revision;
    call.pump();
    EXPECT_EQ(call.app.memory.visible_revision, revision) << "nothing new to show";
    // Bob has no earlier number, so seq 0 is accepted.
    call.deliver(frame_from("u_bob", MediaKind::Screen, 0, **chunk), endpoint_id('b'));
    call.pump();
    // A decoded screen picture raises the visible revision.
    EXPECT_GT(call.app.memory.visible_revision, revision) << "a new picture is shown";
    ASSERT_TRUE(call.app.media.peer_media.screen_images.contains("u_bob"));
    EXPECT_EQ(call.app.media.peer_media.screen_images.at("u_bob").width, 320u);
    EXPECT_EQ(call.app.media.peer_media.screen_images.at("u_bob").height, 240u);
}

// A peer cannot make us keep pictures larger than this program sends, nor state for more senders
// than the limit.
TEST(MediaPump, BoundsWhatARemoteSenderCanMakeUsKeep) {
    CallFixture call;
    call.quiet();
    // 1280 × 720 is larger than the 640 × 480 camera this program sends.
    const std::vector<Bytes> big_camera = camera_packets(1280, 720, 1);
    ASSERT_EQ(big_camera.size(), 1u);
    call.deliver(frame_from("u_ann", MediaKind::Camera, 1, big_camera[0]), endpoint_id('a'));
    auto big_screen = welm_callstream::VideoStreamSender::create(1920, 1080, 30);
    ASSERT_TRUE(big_screen);
    auto chunk = big_screen->offer_frame(test_picture(1920, 1080, 0), std::chrono::steady_clock::now());
    ASSERT_TRUE(chunk && *chunk);
    call.deliver(frame_from("u_bob", MediaKind::Screen, 1, **chunk), endpoint_id('b'));
    // Both frames come from verified senders, but their pictures are refused before any decoder or
    // receiver is kept; each counts once as oversized.
    call.pump();
    EXPECT_TRUE(call.app.media.peer_media.camera_images.empty());
    EXPECT_TRUE(call.app.media.peer_media.screen_images.empty());
    EXPECT_TRUE(call.app.media.peer_media.decoders.empty());
    EXPECT_TRUE(call.app.media.peer_media.screen_receivers.empty());
    EXPECT_EQ(call.app.media.media_drops.oversized_picture, 2u);

    // Many participants naming one endpoint: state is kept for at most kMaxMediaSenders of them.
    std::vector<std::string> crowd;
    // Exactly kMaxMediaSenders new participants, all with tickets for endpoint 'c'.
    for (std::size_t i = 0; i < kMaxMediaSenders; ++i) crowd.push_back("u_crowd" + std::to_string(i));
    for (const std::string& user : crowd) {
        (void)join_call(call.doc, kChannel, user);
        (void)set_call_ticket(call.doc, kChannel, user, ticket_for('c'));
    }
    for (const std::string& user : crowd) {
        call.deliver(frame_from(user, MediaKind::Microphone, 1, kOpusSilence), endpoint_id('c'));
    }
    // Ann and Bob already hold two places from their verified frames above. So only
    // kMaxMediaSenders − 2 crowd members fit, and the last two delivered are refused; the total
    // stays at the limit.
    call.pump();
    EXPECT_EQ(call.app.media.peer_media.last_sequence.size(), kMaxMediaSenders);
    EXPECT_EQ(call.app.media.media_drops.sender_limit, 2u) << "two crowd members found the state full";

    // Once one of them leaves, a newcomer gets a place.
    leave_call(call.doc, kChannel, crowd.front());
    // crowd.back() was among the two refused. Crowd.front()'s departure frees a place, and its seq
    // 2 is accepted.
    call.deliver(frame_from(crowd.back(), MediaKind::Microphone, 2, kOpusSilence), endpoint_id('c'));
    call.pump();
    EXPECT_TRUE(call.app.media.peer_media.last_sequence.contains(crowd.back()));
}

TEST(MediaPump, LeavingTheCallTearsEverythingDownAndRejoiningStartsAtZero) {
    CallFixture call;
    // Wait until both captures run and at least two frames are numbered, so a reset to zero is
    // observable.
    ASSERT_TRUE(eventually([&] {
        call.pump();
        return call.app.media.call_media->camera_capture && call.app.media.call_media->microphone_capture && call.app.media.media_sequence >= 2;
    }));
    // Give the pump peer state to tear down: a decoded picture from Ann and playing audio from
    // Bob.
    const std::vector<Bytes> camera = camera_packets(640, 480, 1);
    call.deliver(frame_from("u_ann", MediaKind::Camera, 3, camera.at(0)), endpoint_id('a'));
    call.deliver(frame_from("u_bob", MediaKind::Microphone, 4, kOpusSilence), endpoint_id('b'));
    call.pump();
    ASSERT_TRUE(call.app.media.call_media->audio_playback);
    ASSERT_FALSE(call.app.media.peer_media.camera_images.empty());
    // Set by hand, only to check that leaving clears it.
    call.app.media.media_stop_message = "Camera stopped: something";

    close_call_view(call.app.call.call_view);
    // sync runs the pump, which sees the closed view and tears down every pipeline and all peer
    // state.
    call.app.sync(call.doc);
    EXPECT_FALSE(call.app.media.call_media->microphone_capture || call.app.media.call_media->audio_playback || call.app.media.call_media->camera_capture ||
                 call.app.media.call_media->camera_encoder || call.app.media.call_media->screen_capture || call.app.media.call_media->screen_sender);
    const PeerMedia& peers = call.app.media.peer_media;
    EXPECT_TRUE(peers.last_sequence.empty() && peers.decoders.empty() && peers.screen_receivers.empty() &&
                peers.camera_images.empty() && peers.screen_images.empty());
    EXPECT_EQ(call.app.media.media_sequence, 0u);
    EXPECT_FALSE(call.app.media.media_stop_message);

    // Cleared so that front() below is the first frame after rejoining.
    call.transport->sent.clear();
    open_call_view(call.app.call.call_view, kChannel);
    ASSERT_TRUE(eventually([&] {
        call.app.sync(call.doc);
        return !call.transport->sent.empty();
    }));
    EXPECT_EQ(call.transport->sent.front().seq, 0u);
}

// The screen capture is a real pipeline from GStreamer's test source.
std::optional<VideoCapture> test_screen(std::uint32_t width, std::uint32_t height) {
    // A live test source fixed to RGBA at the given size and 30 fps, feeding an appsink named
    // "sink". The sink is not clock-synced and keeps at most two buffers, dropping the oldest.
    auto launched = launch_capture_pipeline(
        "videotestsrc is-live=true ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) + ",framerate=30/1 ! appsink name=sink sync=false max-buffers=2 drop=true");
    // An empty result when the pipeline cannot be launched; callers ASSERT on it.
    if (!launched) return std::nullopt;
    // The declared size travels with the capture; the sender's own size is set separately.
    return VideoCapture{std::move(launched->pipeline), std::move(launched->sink), width, height};
}

TEST(MediaPump, SharedScreenIsSentAndASenderErrorStopsTheShare) {
    CallFixture call;
    call.quiet();
    // Installs a capture of the share size directly, with no picker involved.
    call.app.media.call_media->screen_capture = test_screen(kScreenShareWidth, kScreenShareHeight);
    ASSERT_TRUE(call.app.media.call_media->screen_capture);
    auto sender = welm_callstream::VideoStreamSender::create(kScreenShareWidth, kScreenShareHeight, 30);
    ASSERT_TRUE(sender);
    call.app.media.call_media->screen_sender = std::move(*sender);
    call.app.call.call_view.sharing_screen = true;
    // Pump until the first screen chunk leaves. Being quiet, nothing else can take seq 0.
    ASSERT_TRUE(eventually([&] {
        call.pump();
        return !call.transport->sent.empty();
    }));
    const MediaFrame& first = call.transport->sent.front();
    EXPECT_EQ(first.kind, MediaKind::Screen);
    EXPECT_EQ(first.seq, 0u);
    ASSERT_TRUE(welm_callstream::parse_chunk_header(first.payload));
    // The first chunk of a new sender is marked as a keyframe.
    EXPECT_TRUE(welm_callstream::parse_chunk_header(first.payload)->keyframe);

    // A capture of another size than the sender's makes the sender fail.
    call.app.media.call_media->screen_capture = test_screen(64, 48);
    ASSERT_TRUE(call.app.media.call_media->screen_capture);
    // Published again so the test can see that the failure unpublishes it.
    call.transport->publish_kind(MediaKind::Screen);
    // Pump until the size mismatch makes the pump drop the capture.
    ASSERT_TRUE(eventually([&] {
        call.pump();
        return !call.app.media.call_media->screen_capture;
    }));
    ASSERT_TRUE(call.app.media.media_stop_message);
    // The message is the fixed prefix followed by a non-empty reason.
    EXPECT_EQ(call.app.media.media_stop_message->rfind("Screen sharing stopped: ", 0), 0u) << *call.app.media.media_stop_message;
    EXPECT_GT(call.app.media.media_stop_message->size(), std::string_view("Screen sharing stopped: ").size());
    EXPECT_FALSE(call.app.media.call_media->screen_sender);
    EXPECT_FALSE(call.app.call.call_view.sharing_screen);
    // Stopping the share leaves a publish pending for the next share.
    EXPECT_TRUE(call.app.startup.screen_share_publish_pending);
    EXPECT_TRUE(call.transport->bookkeeping().published_kinds().empty());
}

TEST(MediaPump, PublishStopsAtTheSizeAndSequenceLimits) {
    CallFixture call;
    // An encoder is installed so the test can see the camera failure drop it.
    call.app.media.call_media->camera_encoder = welm_callstream::H264Encoder::create(640, 480, 30).value();
    // All three kinds start published, so the test can see which ones each failure removes.
    for (const MediaKind kind : {MediaKind::Microphone, MediaKind::Camera, MediaKind::Screen}) {
        call.transport->publish_kind(kind);
    }
    call.app.call.call_view.sharing_screen = true;

    // A payload of exactly kMaxMediaPayloadBytes is still sent; the message below shows that limit
    // as 2097152.
    const Bytes largest(kMaxMediaPayloadBytes);
    EXPECT_TRUE(publish_media_frame(call.app, "u_me", MediaKind::Microphone, 200, largest));
    ASSERT_EQ(call.transport->sent.size(), 1u);
    EXPECT_EQ(call.transport->sent[0].timestamp, MediaTimestamp::from_millis(200));

    const Bytes too_large(kMaxMediaPayloadBytes + 1);
    // One byte over stops the camera: the message names both sizes, the encoder is dropped, and
    // only camera is unpublished.
    EXPECT_FALSE(publish_media_frame(call.app, "u_me", MediaKind::Camera, 33, too_large));
    EXPECT_EQ(call.app.media.media_stop_message,
              "Camera stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit");
    EXPECT_FALSE(call.app.media.call_media->camera_encoder);
    EXPECT_EQ(call.transport->bookkeeping().published_kinds(),
              (std::vector<MediaKind>{MediaKind::Microphone, MediaKind::Screen}));

    // Screen over the limit ends the share and marks its publish pending.
    EXPECT_FALSE(publish_media_frame(call.app, "u_me", MediaKind::Screen, 33, too_large));
    EXPECT_EQ(call.app.media.media_stop_message,
              "Screen sharing stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit");
    EXPECT_FALSE(call.app.call.call_view.sharing_screen);
    EXPECT_TRUE(call.app.startup.screen_share_publish_pending);
    // Neither oversized frame was sent or numbered, so the counter is still 1.
    EXPECT_EQ(call.transport->sent.size(), 1u);
    EXPECT_EQ(call.app.media.media_sequence, 1u);

    // Camera is republished so the sequence failure below can be seen to unpublish everything.
    call.transport->publish_kind(MediaKind::Camera);
    // At max − 1, one more frame uses that number and moves the counter to max. The next frame is
    // refused, because max itself is never sent.
    call.app.media.media_sequence = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_TRUE(publish_media_frame(call.app, "u_me", MediaKind::Microphone, 0, kOpusSilence));
    EXPECT_FALSE(publish_media_frame(call.app, "u_me", MediaKind::Microphone, 0, kOpusSilence));
    EXPECT_EQ(call.app.media.media_stop_message,
              "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.");
    EXPECT_TRUE(call.transport->bookkeeping().published_kinds().empty());
    EXPECT_EQ(call.transport->sent.back().seq, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(call.app.media.media_sequence, std::numeric_limits<std::uint64_t>::max());

    // 10 × 20 = 200 ms and 11 × 33 = 363 ms.
    EXPECT_EQ(media_timestamp_ms(10, kMicrophoneStepMs), 200u);
    EXPECT_EQ(media_timestamp_ms(11, kVideoStepMs), 363u);
    // max/20 + 1 steps of 20 ms would overflow, so the result saturates at max.
    EXPECT_EQ(media_timestamp_ms(std::numeric_limits<std::uint64_t>::max() / 20 + 1, kMicrophoneStepMs),
              std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace chat

namespace chat {
namespace {

peer_endpoint::EndpointConfig loopback_endpoint() {
    peer_endpoint::EndpointConfig config;
    config.bind_host = "127.0.0.1";
    return config;
}

// Each transport gets its own runtime with kMediaRuntimeWorkers workers, and both halves of a
// bounded incoming-frame queue of kIncomingFrameCapacity. It returns nullptr when the runtime
// fails to start; callers ASSERT on it.
std::unique_ptr<MediaTransport> peer_transport() {
    auto runtime = async_runtime::Runtime::start(kMediaRuntimeWorkers);
    if (!runtime) return nullptr;
    auto [sender, receiver] = async_runtime::bounded_queue<ReceivedFrame>(kIncomingFrameCapacity);
    return start_peer_media_transport(PeerTransportStart{std::move(*runtime), std::move(sender), std::move(receiver)},
                                      loopback_endpoint());
}

// Two windows in one call over real QUIC: Ann's camera and microphone reach Bob, while a third
// endpoint that sends in Ann's name is refused.
TEST(MediaPump, PeersOverQuicSeeAndHearEachOtherAndRefuseImpostors) {
    automerge_doc::Document doc = testing::make_doc();
    testing::small_world(doc);
    ChatApp ann = testing::live_app();
    ann.identity.local_user.id = "u_ann";
    ChatApp bob = testing::live_app();
    bob.identity.local_user.id = "u_bob";
    // Bob neither speaks nor films, so only Ann's media flows.
    bob.call.call_view.muted = true;
    bob.call.call_view.camera_off = true;
    for (ChatApp* app : {&ann, &bob}) {
        app->media.capture_stand_ins = StandIns::Accept;
        // Each app's ticket is its own transport's address, written into the call below.
        app->media.media_transport = peer_transport();
        ASSERT_TRUE(app->media.media_transport);
        (void)join_call(doc, kChannel, app->identity.local_user.id);
        (void)set_call_ticket(doc, kChannel, app->identity.local_user.id, *app->media.media_transport->address());
        open_call_view(app->call.call_view, kChannel);
    }
    // This endpoint joins no call. It connects straight to Bob's address and sends frames in Ann's
    // name.
    std::unique_ptr<MediaTransport> impostor = peer_transport();
    ASSERT_TRUE(impostor);
    ASSERT_TRUE(impostor->connect(*bob.media.media_transport->address()));

    // The impostor numbers start far above Ann's, so any impostor frame accepted as Ann's would
    // push her record to at least 1,000,000.
    std::uint64_t seq = 1'000'000;
    // Each round pumps both apps and sends one impostor frame, until Bob has Ann's picture, plays
    // audio and has refused at least one frame.
    ASSERT_TRUE(eventually([&] {
        pump_call_media(ann, doc);
        pump_call_media(bob, doc);
        (void)impostor->send_frame(frame_from("u_ann", MediaKind::Microphone, seq++, kOpusSilence));
        return bob.media.peer_media.camera_images.contains("u_ann") && bob.media.call_media->audio_playback &&
               bob.media.media_drops.unverified_sender > 0;
    }));
    EXPECT_EQ(bob.media.peer_media.camera_images.at("u_ann").width, 640u);
    EXPECT_LT(bob.media.peer_media.last_sequence.at("u_ann"), 1'000'000u) << "only Ann's own numbers were taken";
    EXPECT_TRUE(ann.media.peer_media.last_sequence.empty()) << "Bob sent nothing";
}

// Connections Ann's endpoint holds open towards it, as the receiving endpoint counts them.
std::size_t incoming_from_others(async_runtime::Runtime& runtime, const ChatApp& app) {
    // Relies on the app holding a transport made by peer_transport().
    const auto& transport = static_cast<const PeerMediaTransport&>(*app.media.media_transport);
    // Waits on the given runtime for the endpoint's statistics; 0 when none come back.
    auto stats = runtime.block_on(transport.endpoint()->stats());
    return stats ? stats->incoming_connections : 0;
}

// Ann moves from Bob's call to Cid's and then leaves: her media follows her, and the connections
// of the call she left close.
TEST(MediaPump, MediaGoesOnlyToTheParticipantsOfTheCallWeAreIn) {
    constexpr std::string_view kOther = "c_av2";
    automerge_doc::Document doc = testing::make_doc();
    testing::small_world(doc);
    // A second channel, so Cid's call is separate from Ann and Bob's.
    ASSERT_TRUE(write_channel(doc, std::string(kOther), "ws_a", "cat_a", "Corner", "", true, 3)
                    .has_value());
    ChatApp ann = testing::live_app();
    ChatApp bob = testing::live_app();
    ChatApp cid = testing::live_app();
    const std::pair<ChatApp*, std::string_view> members[] = {
        {&ann, kChannel}, {&bob, kChannel}, {&cid, kOther}};
    // Transports are created first, because each ticket is the transport's address.
    for (const auto& [app, channel] : members) {
        app->media.capture_stand_ins = StandIns::Accept;
        app->media.media_transport = peer_transport();
        ASSERT_TRUE(app->media.media_transport);
    }
    ann.identity.local_user.id = "u_ann";
    bob.identity.local_user.id = "u_bob";
    cid.identity.local_user.id = "u_cid";
    for (const auto& [app, channel] : members) {
        (void)join_call(doc, channel, app->identity.local_user.id);
        (void)set_call_ticket(doc, channel, app->identity.local_user.id, *app->media.media_transport->address());
        open_call_view(app->call.call_view, channel);
        // Only Ann sends; Bob and Cid only receive.
        if (app != &ann) {
            app->call.call_view.muted = true;
            app->call.call_view.camera_off = true;
        }
    }
    // A separate runtime used only to wait for statistics.
    auto runtime = std::move(*async_runtime::Runtime::start(1));
    const auto& ann_transport = static_cast<const PeerMediaTransport&>(*ann.media.media_transport);
    // One round pumps every app once against the shared document.
    auto pump_all = [&] {
        for (ChatApp* app : {&ann, &bob, &cid}) pump_call_media(*app, doc);
    };

    ASSERT_TRUE(eventually([&] {
        pump_all();
        return bob.media.peer_media.camera_images.contains("u_ann");
    }));
    // Ann holds one peer, Bob. Bob's endpoint sees one incoming connection and Cid's sees none.
    EXPECT_EQ(ann_transport.peer_count(), 1u);
    EXPECT_EQ(incoming_from_others(*runtime, bob), 1u);
    EXPECT_EQ(incoming_from_others(*runtime, cid), 0u);

    // Ann leaves Bob's call for Cid's.
    leave_call(doc, kChannel, "u_ann");
    (void)join_call(doc, kOther, "u_ann");
    (void)set_call_ticket(doc, kOther, "u_ann", *ann.media.media_transport->address());
    open_call_view(ann.call.call_view, kOther);
    // Done once Cid shows Ann's picture and Bob's endpoint no longer counts her connection.
    ASSERT_TRUE(eventually([&] {
        pump_all();
        return cid.media.peer_media.camera_images.contains("u_ann") &&
               incoming_from_others(*runtime, bob) == 0;
    }));
    EXPECT_EQ(ann_transport.peer_count(), 1u) << "Cid only";
    pump_all();  // drains what arrived before the connection closed
    // Baseline of Bob's refusals, taken after the final drain.
    const std::uint64_t bob_refused = bob.media.media_drops.unverified_sender;
    // Twenty more rounds leave the count unchanged, so nothing of Ann's arrives at Bob at all.
    for (int i = 0; i < 20; ++i) pump_all();
    EXPECT_EQ(bob.media.media_drops.unverified_sender, bob_refused) << "nothing of Ann's reaches Bob";

    // Ann leaves altogether.
    leave_call(doc, kOther, "u_ann");
    // With the call inactive as well, Ann's transport drops its last peer and Cid's incoming
    // connection closes.
    ann.call.call_view.call_active = false;
    ASSERT_TRUE(eventually([&] {
        pump_all();
        return incoming_from_others(*runtime, cid) == 0;
    }));
    EXPECT_EQ(ann_transport.peer_count(), 0u);
}

}  // namespace
}  // namespace chat
