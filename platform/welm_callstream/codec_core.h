// The library's own pieces shared by the camera codec and the screen stream: the owned OpenH264
// handles and the encoder and decoder cores. Not for use outside welm_callstream.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "welm_callstream/callstream.h"

namespace welm_callstream::detail {

struct EncoderHandleDeleter {
    void operator()(ISVCEncoder* encoder) const noexcept;
};
struct DecoderHandleDeleter {
    void operator()(ISVCDecoder* decoder) const noexcept;
};
using EncoderHandle = std::unique_ptr<ISVCEncoder, EncoderHandleDeleter>;
using DecoderHandle = std::unique_ptr<ISVCDecoder, DecoderHandleDeleter>;

// Checks a frame size against the limits; the message names the size.
Result<void> check_frame_size(std::uint32_t width, std::uint32_t height);

// Converts width x height pixels into an I420 picture of coded_width x coded_height (each at least
// the frame's side), repeating the last column and row into the padding. `pixels` must hold
// width x height x 4 bytes.
void convert_padded(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                    PixelFormat format, std::uint32_t coded_width, std::uint32_t coded_height, I420Image& out);

enum class Content { Camera, Screen };

struct EncodedFrame {
    Bytes data;  // Annex B access unit, never empty
    bool keyframe = false;
};

class EncoderCore {
public:
    static Result<EncoderCore> create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                      Content content);

    // One width x height x 4 RGBA frame with its presentation time in milliseconds.
    welm::Expected<std::optional<EncodedFrame>, FrameError> encode(std::span<const std::uint8_t> rgba,
                                                                   std::int64_t timestamp_ms);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    EncoderCore(EncoderHandle handle, std::uint32_t width, std::uint32_t height);

    EncoderHandle handle_;
    std::uint32_t width_;
    std::uint32_t height_;
    I420Image scratch_;
};

enum class DecodeStatus {
    Picture,    // `out` holds a new picture
    NoPicture,  // the packet was taken but completes no picture
    Failed,     // damaged, unusable or missing references; pictures resume at a keyframe
};

class DecoderCore {
public:
    // Decodes one packet. On `Picture`, `out` holds the picture cropped to `crop` when given
    // (which must not exceed the decoded size: a larger crop is `Failed`).
    DecodeStatus decode(std::span<const std::uint8_t> packet, PixelFormat format,
                        std::optional<std::pair<std::uint32_t, std::uint32_t>> crop, Picture& out);

private:
    bool ensure_created();

    DecoderHandle handle_;
};

}  // namespace welm_callstream::detail
