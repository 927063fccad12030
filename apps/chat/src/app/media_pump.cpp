/*
 * Runs a call's media once per frame: while a call is active it reads the call's participants from
 * the document and connects to those with tickets. It then captures and publishes microphone,
 * camera and screen frames, and drains received frames into audio playback or per-sender pictures.
 * Every outgoing frame takes the next value of one shared counter, media_sequence, which also
 * yields its timestamp. A received frame is used only if its sender is a participant whose ticket
 * names the delivering endpoint and its sequence is newer; refusals are counted in media_drops.
 * Leaving the call tears all of this down, and changes to shown pictures bump visible_revision.
 */
#include "app/media_pump.h"

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/call_media.h"
#include "app/commands.h"
#include "audio/playback.h"
#include "doc/readers.h"
#include "media/peer_transport.h"
#include "media/pipelines.h"
#include "media/screen_share.h"
#include "media/transport.h"

namespace chat {

namespace {

// The highest sequence value: media_timestamp_ms saturates to it, and publish_media_frame stops
// sending when media_sequence reaches it, so the post-increment never wraps back to 0.
constexpr std::uint64_t kSequenceLimit = std::numeric_limits<std::uint64_t>::max();

// The largest pictures a remote sender can make us keep: the sizes this program sends.
constexpr std::uint32_t kMaxCameraPictureWidth = kCameraWidth;
constexpr std::uint32_t kMaxCameraPictureHeight = kCameraHeight;
// Screen chunks are checked against these before decoding, using the size their header announces.
constexpr std::uint32_t kMaxScreenPictureWidth = kScreenShareWidth;
constexpr std::uint32_t kMaxScreenPictureHeight = kScreenShareHeight;

// Reads the participants recorded for the call's channel; each pump reads them afresh.
std::vector<CallParticipant> call_participants(const ChatState& app, const automerge_doc::Document& doc) {
    return read_call_participants(doc, app.call.call_view.call_channel);
}

// Connects to every other participant with a ticket and lets go of everyone else: participants
// who left, and those of a call we left for this one.
void connect_participants(ChatState& app, const std::vector<CallParticipant>& participants) {
    // Only tickets of peers added here go to keep_peers. connect's result is ignored, and since
    // this runs on every pump, connect is called again on the next frame.
    std::vector<std::string> tickets;
    for (const CallParticipant& participant : participants) {
        // Our own entry and ticketless participants are skipped, so their tickets are absent from
        // the kept list.
        if (participant.user == app.identity.local_user.id || participant.ticket.empty()) continue;
        (void)app.media.media_transport->connect(participant.ticket);
        app.media.media_transport->add_peer(participant.user);
        tickets.push_back(participant.ticket);
    }
    app.media.media_transport->keep_peers(tickets);
}

void stop_sharing(ChatState& app) {
    app.call.call_view.sharing_screen = false;
    stop_screen_share(app.media);
    // Marks the change of sharing_screen as still to be published.
    app.startup.screen_share_publish_pending = true;
}

// ---- sending ----

void microphone_step(ChatState& app) {
    // Muted, deafened or without write permission, the microphone is released. The retry time is
    // cleared so that once allowed it opens at once.
    if (app.call.call_view.muted || app.call.call_view.deafened || !check_write_permission(app.identity)) {
        app.media.call_media->microphone_capture.reset();
        app.media.microphone_retry_at = {};
        return;
    }
    if (!app.media.call_media->microphone_capture) {
        const auto now = std::chrono::steady_clock::now();
        // After a failed open, the next attempt waits kDeviceRetry instead of happening every
        // frame.
        if (now < app.media.microphone_retry_at) return;
        app.media.call_media->microphone_capture = open_audio_capture(app.media.capture_stand_ins);
        if (!app.media.call_media->microphone_capture) {
            app.media.microphone_retry_at = now + kDeviceRetry;
            return;
        }
    }
    // Each packet is stamped with the current shared sequence times kMicrophoneStepMs; for
    // example, sequence 50 with a 20 ms step gives 1000.
    for (const std::vector<std::uint8_t>& packet : pull_audio_packets(*app.media.call_media->microphone_capture)) {
        const std::uint64_t timestamp = media_timestamp_ms(app.media.media_sequence, kMicrophoneStepMs);
        // A refused publish (oversized frame or sequence limit) ends the loop, and the remaining
        // pulled packets are dropped.
        if (!publish_media_frame(app, app.identity.local_user.id, MediaKind::Microphone, timestamp, packet)) break;
    }
}

// Stops the camera and takes its last picture out of the self view, which shows the
// "Camera off" tile from the next frame on.
void stop_camera(ChatState& app) {
    app.media.call_media->camera_capture.reset();
    app.media.call_media->camera_encoder.reset();
    // The redraw is counted only when the player held a picture, so repeated calls while the
    // camera is off do not redraw.
    if (app.framework.video_player.has_media()) {
        app.framework.video_player.clear();
        ++app.memory.visible_revision;
    }
}

void camera_step(ChatState& app) {
    if (app.call.call_view.camera_off || !check_write_permission(app.identity)) {
        stop_camera(app);
        app.media.camera_retry_at = {};
        return;
    }
    if (!app.media.call_media->camera_capture) {
        const auto now = std::chrono::steady_clock::now();
        if (now < app.media.camera_retry_at) return;
        // A new capture starts with no encoder, so an encoder from an earlier capture is never
        // reused.
        app.media.call_media->camera_encoder.reset();
        app.media.call_media->camera_capture =
            open_camera_capture(kCameraWidth, kCameraHeight, app.media.capture_stand_ins);
        if (!app.media.call_media->camera_capture) app.media.camera_retry_at = now + kDeviceRetry;
        // The encoder only matters with a capture; without one this is tried again next frame.
        if (app.media.call_media->camera_capture) {
            auto encoder = welm_callstream::H264Encoder::create(kCameraWidth, kCameraHeight, kCameraFrameRate);
            if (encoder) app.media.call_media->camera_encoder = std::move(*encoder);
        }
    }
    if (!app.media.call_media->camera_capture || !app.media.call_media->camera_encoder) return;
    // Only the newest captured frame is taken.
    const std::optional<std::vector<std::uint8_t>> picture = pull_latest_video_frame(*app.media.call_media->camera_capture);
    if (!picture) return;
    auto packet = app.media.call_media->camera_encoder->encode(*picture);
    // Skips an encoder failure, an encoder that gave no packet yet, and an empty packet.
    if (!packet || !*packet || (*packet)->empty()) return;
    // Our own encoded packet feeds the self view before it is published. If publishing refuses it
    // for size, publish_media_frame stops the camera itself.
    app.framework.video_player.feed_frame(**packet);
    ++app.memory.visible_revision;  // the self view
    (void)publish_media_frame(app, app.identity.local_user.id, MediaKind::Camera,
                              media_timestamp_ms(app.media.media_sequence, kVideoStepMs), **packet);
}

void screen_step(ChatState& app) {
    // Runs only after sharing has started, i.e. when both capture and sender exist.
    if (!app.media.call_media->screen_capture || !app.media.call_media->screen_sender) return;
    const std::optional<std::vector<std::uint8_t>> picture = pull_latest_video_frame(*app.media.call_media->screen_capture);
    if (!picture) return;
    // An error ends sharing and leaves its text for the user; success without a chunk means
    // nothing is sent this frame.
    auto chunk = app.media.call_media->screen_sender->offer_frame(*picture, std::chrono::steady_clock::now());
    if (!chunk) {
        app.media.media_stop_message = "Screen sharing stopped: " + chunk.error().text;
        stop_sharing(app);
        return;
    }
    if (!*chunk) return;
    (void)publish_media_frame(app, app.identity.local_user.id, MediaKind::Screen,
                              media_timestamp_ms(app.media.media_sequence, kVideoStepMs), **chunk);
}

// ---- receiving ----

// Forgets what is kept for senders that are no longer verified participants of the call, their
// voices in the playback included.
void forget_departed_senders(ChatState& app,
                             const std::map<std::string, std::string, std::less<>>& verified) {
    // A sender has departed when its user id is not a key of `verified`.
    PeerMedia& media = app.media.peer_media;
    const auto departed = [&](const auto& entry) { return !verified.contains(entry.first); };
    std::erase_if(media.last_sequence, departed);
    std::erase_if(media.decoders, departed);
    std::erase_if(media.screen_receivers, departed);
    // The two erasures are added rather than joined with ||, so both always run. A redraw is
    // counted only if a picture was removed.
    if (std::erase_if(media.camera_images, departed) +
            std::erase_if(media.screen_images, departed) >
        0)
        ++app.memory.visible_revision;
    if (!app.media.call_media->audio_playback) return;
    // Names are gathered before any is dropped, keeping the loop over senders apart from the
    // drops.
    std::vector<std::string> silent;
    for (const auto& entry : app.media.call_media->audio_playback->senders) {
        if (departed(entry)) silent.push_back(entry.first);
    }
    for (const std::string& sender : silent) drop_sender_audio(*app.media.call_media->audio_playback, sender);
}

// The sequence rule, per sender across all kinds; records the accepted number.
bool accept_sequence(ChatState& app, const MediaFrame& frame) {
    auto& records = app.media.peer_media.last_sequence;
    const auto recorded = records.find(frame.sender);
    // A sender that rejoins starts again from sequence 0 with timestamp 0, as tear_down_call_media
    // resets media_sequence. That pair is accepted even after higher numbers.
    const bool restarted = frame.seq == 0 && frame.timestamp == MediaTimestamp{};
    if (recorded == records.end()) {
        // New senders are recorded only here, so kMaxMediaSenders bounds the map; one more is
        // refused and counted.
        if (records.size() >= kMaxMediaSenders) {
            ++app.media.media_drops.sender_limit;
            return false;
        }
        records.emplace(frame.sender, frame.seq);
        return true;
    }
    // With 7 recorded, sequences 7 and 5 are stale and 8 is accepted. The rule spans all kinds,
    // matching the one counter a sender uses for all of them.
    if (!restarted && frame.seq <= recorded->second) {
        ++app.media.media_drops.stale_sequence;
        return false;
    }
    recorded->second = frame.seq;
    return true;
}

void play_audio(ChatState& app, const MediaFrame& frame) {
    // While deafened, incoming audio is discarded without opening playback.
    if (app.call.call_view.deafened) return;
    // Playback opens on the first frame heard; if opening fails, the next frame tries again.
    if (!app.media.call_media->audio_playback) app.media.call_media->audio_playback = open_audio_playback();
    if (!app.media.call_media->audio_playback) return;
    // Each sender plays on its own timeline, which runs at most a bounded time ahead of the clock.
    if (!frame.payload.empty() &&
        !push_opus_packet(*app.media.call_media->audio_playback, frame.sender, frame.payload)) {
        // Empty payloads are skipped without being counted.
        ++app.media.media_drops.playback_full;
    }
}

void show_camera(ChatState& app, const MediaFrame& frame) {
    // operator[] creates a fresh decoder for a sender's first camera frame.
    welm_callstream::H264Decoder& decoder = app.media.peer_media.decoders[frame.sender];
    std::optional<welm_callstream::Picture> picture = decoder.decode(frame.payload);
    if (!picture) return;
    if (picture->width > kMaxCameraPictureWidth || picture->height > kMaxCameraPictureHeight) {
        // A fresh decoder lets go of the buffers the oversized stream made it hold.
        ++app.media.media_drops.oversized_picture;
        app.media.peer_media.decoders.erase(frame.sender);
        return;
    }
    // Only the latest decoded picture per sender is kept.
    app.media.peer_media.camera_images[frame.sender] = peer_picture(*picture);
    ++app.memory.visible_revision;
}

void show_screen(ChatState& app, const MediaFrame& frame) {
    // The chunk announces the size it decodes to; refuse large ones before decoding.
    const std::optional<welm_callstream::ChunkHeader> header = welm_callstream::parse_chunk_header(frame.payload);
    // A chunk whose header does not parse is passed on for the receiver to handle.
    if (header && (header->width > kMaxScreenPictureWidth || header->height > kMaxScreenPictureHeight)) {
        ++app.media.media_drops.oversized_picture;
        app.media.peer_media.screen_receivers.erase(frame.sender);
        return;
    }
    welm_callstream::VideoStreamReceiver& receiver = app.media.peer_media.screen_receivers[frame.sender];
    std::vector<welm_callstream::Picture> pictures = receiver.push(frame.payload);
    if (!pictures.empty()) {
        // Of several completed pictures, only the last is kept.
        app.media.peer_media.screen_images[frame.sender] = peer_picture(pictures.back());
        ++app.memory.visible_revision;
    }
}

void receive_step(ChatState& app, const std::vector<CallParticipant>& participants) {
    // Each other participant with a ticket, by user id, with the endpoint id its ticket names.
    std::map<std::string, std::string, std::less<>> verified;
    for (const CallParticipant& participant : participants) {
        if (participant.user == app.identity.local_user.id || participant.ticket.empty()) continue;
        // A ticket that names no endpoint id leaves its user unverified.
        if (std::optional<std::string> id = ticket_endpoint_id(participant.ticket)) {
            verified.emplace(participant.user, std::move(*id));
        }
    }
    // Runs before draining, so frames from departed senders fail verification instead of
    // recreating their state.
    forget_departed_senders(app, verified);

    for (ReceivedFrame& received : app.media.media_transport->drain_frames()) {
        const MediaFrame& frame = received.frame;
        // Our own frames are skipped without being counted as drops.
        if (frame.sender == app.identity.local_user.id) continue;
        const auto claimed = verified.find(frame.sender);
        // Refuses a frame unless it arrived from the endpoint named by the claimed sender's
        // ticket.
        if (claimed == verified.end() || !received.endpoint_id || *received.endpoint_id != claimed->second) {
            ++app.media.media_drops.unverified_sender;
            continue;
        }
        // The sequence check comes after verification, so unverified frames never take a sender
        // slot.
        if (!accept_sequence(app, frame)) continue;
        switch (frame.kind) {
            case MediaKind::Microphone:
                play_audio(app, frame);
                break;
            case MediaKind::Camera:
                show_camera(app, frame);
                break;
            case MediaKind::Screen:
                show_screen(app, frame);
                break;
        }
    }
}

}  // namespace

// Saturating multiply: when seq exceeds the limit divided by step_ms, seq * step_ms would
// overflow, so the limit is returned. A step of 0 yields 0.
std::uint64_t media_timestamp_ms(std::uint64_t seq, std::uint64_t step_ms) {
    if (step_ms != 0 && seq > kSequenceLimit / step_ms) return kSequenceLimit;
    return seq * step_ms;
}

void tear_down_call_media(ChatState& app) {
    // A redraw is counted only if remote pictures were on show.
    if (!app.media.peer_media.camera_images.empty() || !app.media.peer_media.screen_images.empty())
        ++app.memory.visible_revision;
    app.media.call_media->microphone_capture.reset();
    app.media.call_media->audio_playback.reset();
    stop_camera(app);
    app.media.call_media->screen_capture.reset();
    app.media.call_media->screen_sender.reset();
    // All per-sender state goes; with media_sequence at 0, the next call's first frame is a
    // restart for receivers.
    app.media.peer_media = PeerMedia{};
    app.media.media_sequence = 0;
    app.media.media_stop_message.reset();
    app.media.camera_retry_at = {};
    app.media.microphone_retry_at = {};
    // Out of a call nobody gets our media.
    app.media.media_transport->keep_peers({});
}

void pump_call_media(ChatState& app, automerge_doc::Document& doc) {
    if (!app.call.call_view.call_active) {
        tear_down_call_media(app);
        return;
    }
    const std::vector<CallParticipant> participants = call_participants(app, doc);
    connect_participants(app, participants);
    if (!app.call.call_view.call_active) {
        tear_down_call_media(app);
        return;
    }
    // Sending steps run before receiving, each at most once per pump.
    microphone_step(app);
    camera_step(app);
    screen_step(app);
    receive_step(app, participants);
}

// Connects peers without capturing or receiving; out of a call it does nothing.
void connect_call_peers(ChatState& app, automerge_doc::Document& doc) {
    if (!app.call.call_view.call_active) return;
    connect_participants(app, call_participants(app, doc));
}

bool publish_media_frame(ChatState& app, std::string_view sender_id, MediaKind kind, std::uint64_t timestamp,
                         std::span<const std::uint8_t> payload) {
    // An oversized frame is not sent. That kind is unpublished and its source stopped, with a
    // message naming the size and the limit.
    if (payload.size() > kMaxMediaPayloadBytes) {
        app.media.media_stop_message = std::string(media_kind_label(kind)) + " stopped: encoded frame (" +
                                 std::to_string(payload.size()) + " bytes) exceeds Chat's " +
                                 std::to_string(kMaxMediaPayloadBytes) + " byte media limit";
        app.media.media_transport->unpublish_kind(kind);
        switch (kind) {
            case MediaKind::Screen:
                stop_sharing(app);
                break;
            case MediaKind::Camera:
                stop_camera(app);
                break;
            case MediaKind::Microphone:
                app.media.call_media->microphone_capture.reset();
                break;
        }
        return false;
    }
    // At the limit every kind is unpublished and screen sharing ends; the frame is not sent.
    if (app.media.media_sequence == kSequenceLimit) {
        app.media.media_stop_message = "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.";
        for (const MediaKind each : kMediaKinds) app.media.media_transport->unpublish_kind(each);
        if (app.call.call_view.sharing_screen) stop_sharing(app);
        return false;
    }
    // The post-increment gives each frame a distinct sequence. send_frame's result is ignored, so
    // true means only that the frame was handed over.
    MediaFrame frame{.kind = kind,
                     .seq = app.media.media_sequence++,
                     .timestamp = MediaTimestamp::from_millis(timestamp),
                     .sender = std::string(sender_id),
                     .payload = Bytes(payload.begin(), payload.end())};
    (void)app.media.media_transport->send_frame(std::move(frame));
    return true;
}

// Uses the application's own screen source picker.
bool start_screen_share(ChatState& app) { return start_screen_share(app, app.media.screen_source_picker); }

bool start_screen_share(ChatState& app, const ScreenSourcePicker& picker) {
    // Bundles write permission, the picker, the capture opener and the capture, sender and
    // transport slots for the generic start routine.
    return start_screen_share(ScreenShareContext<VideoCapture>{
        .write_permitted = app.identity.permissions.check(welm_ui::AccessRequest::Write),
        .pick_source = picker,
        .open_capture = app.media.call_media->screen_capture_opener,
        .capture = app.media.call_media->screen_capture,
        .sender = app.media.call_media->screen_sender,
        .transport = *app.media.media_transport,
    });
}

void stop_screen_share(CallMediaState& media) {
    // stop_sharing reaches the capture, sender and transport through this.
    stop_screen_share(media.call_media->screen_capture, media.call_media->screen_sender, *media.media_transport);
}

}  // namespace chat
