// Playback of received Opus audio: every remote sender has a decoding branch and a timeline of
// its own, and the branches are mixed into one output pipeline fed from the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gst_media/handles.h"

namespace chat {

// The output: a silent live source keeps the mixer and the clock running while no one speaks, and
// every sender's branch is linked into "mix" as it first speaks.
inline constexpr std::string_view kPlaybackPipeline =
    "audiotestsrc is-live=true wave=silence ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
    "audiomixer name=mix ! audioconvert ! audioresample ! autoaudiosink";
// One sender's branch, ending in the mixer's format. Its source may hold any amount ahead of the
// clock as far as the mixer's latency is concerned; the sender's timeline is what bounds it.
inline constexpr std::string_view kPlaybackSenderBranch =
    "appsrc name=src is-live=true format=time min-latency=0 max-latency=-1 ! opusdec ! "
    "audioconvert ! audioresample ! capsfilter caps=audio/x-raw,format=S16LE,rate=48000,channels=1";

// Every packet lasts this long.
inline constexpr std::uint64_t kOpusPacketMs = 20;
// Where a sender's packets are placed on the output's clock: a stream that starts, or restarts
// after its packets fell behind the clock, begins this far ahead of the clock, absorbing the
// unevenness of the network and of the frames that deliver it.
inline constexpr std::uint64_t kJitterLeadMs = 60;
// A sender's audio may run at most this far ahead of the clock; packets beyond are dropped, so
// a sender that sends faster than it speaks cannot build up delay or memory.
inline constexpr std::uint64_t kJitterMaxMs = 200;

// One sender's timeline on the output clock (nanoseconds of the pipeline's running time).
class SenderTimeline {
  public:
    // The presentation time of a packet arriving at running time `now`, advancing the timeline by
    // one packet; none when the sender is already kJitterMaxMs ahead (the packet is dropped).
    std::optional<std::uint64_t> place(std::uint64_t now);
    // Whether the packet placed last began a new run (the first one, or one after a gap).
    bool restarted() const { return restarted_; }
    // Where the next packet would go; none before the first.
    std::optional<std::uint64_t> next() const { return next_; }

  private:
    std::optional<std::uint64_t> next_;
    bool restarted_ = false;
};

// One sender's branch in the output pipeline.
struct SenderAudio {
    gst_media::ElementPtr branch;
    gst_media::AppSrcPtr src;
    gst_media::PadPtr mixer_pad;
    SenderTimeline timeline;
    std::uint64_t packets = 0;  // pushed so far
};

// The output pipeline and the branches of the senders heard so far. A sender that goes leaves its
// branch in the mix, idle, for the next new sender: a running pipeline does not let go of a branch
// taken out of it before the pipeline stops, so branches are reused instead, and there are never
// more than senders were heard at once. Dropping the playback ends every branch's stream, then
// stops the pipeline.
struct AudioPlayback {
    gst_media::Pipeline pipeline;
    gst_media::ElementPtr mixer;
    std::map<std::string, SenderAudio, std::less<>> senders;
    std::vector<SenderAudio> idle;

    AudioPlayback(gst_media::Pipeline pipeline_in, gst_media::ElementPtr mixer_in);
    ~AudioPlayback();
    AudioPlayback(AudioPlayback&& other) noexcept = default;
    AudioPlayback& operator=(AudioPlayback&& other) noexcept;
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

private:
    void close() noexcept;
};

// Initialises GStreamer and starts the output pipeline `description`, which must hold an audio
// mixer named "mix"; none on any failure, the start included. Tests hand an output of their own.
std::optional<AudioPlayback> open_audio_playback(std::string_view description = kPlaybackPipeline);

// Pushes a copy of one Opus packet of `sender`, giving the sender a branch at its first packet (an
// idle one when there is one) and placing the packet on the sender's timeline. False when nothing
// was pushed: an empty packet, a branch that could not be made, or a sender too far ahead. Never
// waits.
bool push_opus_packet(AudioPlayback& playback, std::string_view sender,
                      std::span<const std::uint8_t> packet);

// Leaves `sender`'s branch idle for another sender; nothing when it has none.
void drop_sender_audio(AudioPlayback& playback, std::string_view sender);

}  // namespace chat
