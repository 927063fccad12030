// The OpenH264 encoder and decoder cores and the camera codec built on them.
#include <wels/codec_api.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "welm_callstream/callstream.h"
#include "welm_callstream/codec_core.h"

namespace welm_callstream {

namespace detail {

// Uninitialize runs before the library destroys the object; both deleters keep this order.
void EncoderHandleDeleter::operator()(ISVCEncoder* encoder) const noexcept {
    encoder->Uninitialize();  // a no-op for an encoder that never initialised
    WelsDestroySVCEncoder(encoder);
}

void DecoderHandleDeleter::operator()(ISVCDecoder* decoder) const noexcept {
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
}

namespace {

// The code is the encoder's return value, or -1 when the encoder reported an invalid frame type.
FrameError codec_failure(int code) {
    return FrameError{FrameError::Kind::Codec, "h264 encoder failed: " + std::to_string(code)};
}

// Bits per second for this picture: about 0.1 bit per pixel for camera pictures; screens change
// little between frames and get 0.08 with a cap of twice that for the bursts (keyframes, scrolling).
struct Bitrates {
    int target;
    // Zero means no cap; create passes UNSPECIFIED_BIT_RATE to the encoder in that case.
    int max;
};
// The arithmetic is done in 64 bits so large sizes cannot overflow, then clamped into [64 kbit/s,
// 20 Mbit/s]. For example, 640x480 at 30 fps gives a pixel rate of 9,216,000: camera 921,600;
// screen 737,280 with a cap of 1,474,560. At 64x48, camera gives 9,216, which is raised to 64,000.
// The clamp keeps twice the target within int.
Bitrates bitrates_for(std::uint32_t coded_width, std::uint32_t coded_height, std::uint32_t fps, Content content) {
    const std::uint64_t pixel_rate = std::uint64_t{coded_width} * coded_height * fps;
    const std::uint64_t target = content == Content::Camera ? pixel_rate / 10 : pixel_rate * 2 / 25;
    const auto clamped = static_cast<int>(std::clamp<std::uint64_t>(target, 64'000, 20'000'000));
    return content == Content::Camera ? Bitrates{clamped, 0} : Bitrates{clamped, clamped * 2};
}

}  // namespace

// Keeps the caller's dimensions, not the coded ones; encode checks input size against these.
EncoderCore::EncoderCore(EncoderHandle handle, std::uint32_t width, std::uint32_t height)
    : handle_(std::move(handle)), width_(width), height_(height) {}

// Validates the size and frame rate before any codec object exists, so bad arguments never create
// an encoder.
Result<EncoderCore> EncoderCore::create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                        Content content) {
    if (auto size = check_frame_size(width, height); !size) return welm::unexpected(size.error());
    if (fps == 0 || fps > kMaxFrameRate) {
        return welm::unexpected(
            Error{Error::Kind::InvalidFrameRate, "frame rate " + std::to_string(fps) + " is out of range"});
    }
    ISVCEncoder* raw = nullptr;
    if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr) {
        return welm::unexpected(Error{Error::Kind::Codec, "h264 encoder could not be created"});
    }
    // From here the handle owns the encoder, so every early return below destroys it through
    // EncoderHandleDeleter.
    EncoderHandle handle(raw);
    int quiet = WELS_LOG_QUIET;
    handle->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

    // The encoder works at the coded size; encode pads each input picture out to it with
    // convert_padded.
    const std::uint32_t coded_width = coded_dimension(width);
    const std::uint32_t coded_height = coded_dimension(height);
    const Bitrates rates = bitrates_for(coded_width, coded_height, fps, content);
    SEncParamExt params{};
    // The defaults are loaded first and then overridden; doing this the other way round would
    // discard the settings below.
    handle->GetDefaultParams(&params);
    params.iUsageType = content == Content::Camera ? CAMERA_VIDEO_REAL_TIME : SCREEN_CONTENT_REAL_TIME;
    params.iPicWidth = static_cast<int>(coded_width);
    params.iPicHeight = static_cast<int>(coded_height);
    params.fMaxFrameRate = static_cast<float>(fps);
    params.iRCMode = RC_BITRATE_MODE;
    params.iTargetBitrate = rates.target;
    params.iMaxBitrate = rates.max == 0 ? UNSPECIFIED_BIT_RATE : rates.max;
    // With frame skip enabled, rate control may drop a frame; encode then returns an empty
    // optional rather than an error.
    params.bEnableFrameSkip = true;
    params.uiIntraPeriod = 2 * fps;  // a keyframe every 2 s
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.bPrefixNalAddingCtrl = false;
    params.iEntropyCodingModeFlag = 0;
    params.iMultipleThreadIdc = 1;
    params.iSpatialLayerNum = 1;
    params.iTemporalLayerNum = 1;
    // The single spatial layer repeats the picture-level size, rate and bitrates; the encoder
    // reads both.
    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = params.iPicWidth;
    layer.iVideoHeight = params.iPicHeight;
    layer.fFrameRate = params.fMaxFrameRate;
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.iMaxSpatialBitrate = params.iMaxBitrate;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (const int rc = handle->InitializeExt(&params); rc != cmResultSuccess) {
        return welm::unexpected(
            Error{Error::Kind::Codec, "h264 encoder refused its settings: " + std::to_string(rc)});
    }
    // The input format is set after initialisation; encode always passes I420 planes taken from
    // scratch_.
    int format = videoFormatI420;
    handle->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return EncoderCore(std::move(handle), width, height);
}

// Rejects input whose size does not match the caller's dimensions, converts it into scratch_,
// which is reused between calls, and encodes it. The bytes of all output layers are joined into
// one buffer.
welm::Expected<std::optional<EncodedFrame>, FrameError> EncoderCore::encode(std::span<const std::uint8_t> rgba,
                                                                            std::int64_t timestamp_ms) {
    const std::size_t expected = std::size_t{width_} * height_ * 4;
    if (rgba.size() != expected) {
        return welm::unexpected(FrameError{FrameError::Kind::SizeMismatch,
                                           "frame size mismatch: expected " + std::to_string(expected) +
                                               " bytes, got " + std::to_string(rgba.size())});
    }
    convert_padded(rgba, width_, height_, PixelFormat::Rgba, coded_dimension(width_), coded_dimension(height_),
                   scratch_);

    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = static_cast<int>(scratch_.width);
    picture.iPicHeight = static_cast<int>(scratch_.height);
    picture.iStride[0] = static_cast<int>(scratch_.width);
    // The chroma planes are half the width, rounded up: a coded width of 34 gives a stride of 17.
    picture.iStride[1] = picture.iStride[2] = static_cast<int>((scratch_.width + 1) / 2);
    picture.pData[0] = scratch_.y.data();
    picture.pData[1] = scratch_.u.data();
    picture.pData[2] = scratch_.v.data();
    // The encoder takes an unsigned timestamp, so negative values are clamped to 0.
    picture.uiTimeStamp = std::max<std::int64_t>(0, timestamp_ms);

    SFrameBSInfo info{};
    if (const int rc = handle_->EncodeFrame(&picture, &info); rc != cmResultSuccess) {
        return welm::unexpected(codec_failure(rc));
    }
    if (info.eFrameType == videoFrameTypeInvalid) return welm::unexpected(codec_failure(-1));
    // A skipped frame is not an error: the caller gets an empty optional and can keep going.
    if (info.eFrameType == videoFrameTypeSkip) return std::optional<EncodedFrame>{};

    EncodedFrame frame;
    frame.keyframe = info.eFrameType == videoFrameTypeIDR;
    // Each layer's NAL lengths are summed, and that many bytes are copied from pBsBuf as one run;
    // layers are appended in order.
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer_info = info.sLayerInfo[l];
        std::size_t size = 0;
        for (int n = 0; n < layer_info.iNalCount; ++n) size += static_cast<std::size_t>(layer_info.pNalLengthInByte[n]);
        frame.data.insert(frame.data.end(), layer_info.pBsBuf, layer_info.pBsBuf + size);
    }
    if (frame.data.empty()) return std::optional<EncodedFrame>{};
    return std::optional<EncodedFrame>(std::move(frame));
}

// The decoder is created on first use, so constructing a DecoderCore costs nothing. If creation or
// Initialize fails, handle_ stays empty, the partial handle is destroyed, and the next call tries
// again.
bool DecoderCore::ensure_created() {
    if (handle_) return true;
    ISVCDecoder* raw = nullptr;
    if (WelsCreateDecoder(&raw) != 0 || raw == nullptr) return false;
    DecoderHandle handle(raw);
    int quiet = WELS_LOG_QUIET;
    handle->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam params{};
    params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    params.eEcActiveIdc = ERROR_CON_DISABLE;  // a damaged picture is dropped, never shown concealed
    if (handle->Initialize(&params) != cmResultSuccess) return false;
    handle_ = std::move(handle);
    return true;
}

DecodeStatus DecoderCore::decode(std::span<const std::uint8_t> packet, PixelFormat format,
                                 std::optional<std::pair<std::uint32_t, std::uint32_t>> crop, Picture& out) {
    // An empty packet returns before the decoder is created; packets over INT_MAX bytes are
    // refused because the decode call takes an int length.
    if (packet.empty()) return DecodeStatus::NoPicture;
    if (packet.size() > static_cast<std::size_t>(INT_MAX)) return DecodeStatus::Failed;
    if (!ensure_created()) return DecodeStatus::Failed;

    std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    const DECODING_STATE state =
        handle_->DecodeFrameNoDelay(packet.data(), static_cast<int>(packet.size()), planes, &info);
    // dsFramePending alone still counts as success; any other state bit means Failed.
    if ((state & ~dsFramePending) != dsErrorFree) return DecodeStatus::Failed;
    // Only a buffer status of 1 carries a picture; any other value is a packet that decoded
    // cleanly but produced no picture.
    if (info.iBufferStatus != 1) return DecodeStatus::NoPicture;

    const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
    // Sizes and strides are checked before the unsigned casts below, where a negative value would
    // turn into a huge size.
    if (buffer.iWidth <= 0 || buffer.iHeight <= 0 || buffer.iStride[0] <= 0 || buffer.iStride[1] <= 0 ||
        planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) {
        return DecodeStatus::Failed;
    }
    const auto width = static_cast<std::uint32_t>(buffer.iWidth);
    const auto height = static_cast<std::uint32_t>(buffer.iHeight);
    const auto y_stride = static_cast<std::size_t>(buffer.iStride[0]);
    const auto uv_stride = static_cast<std::size_t>(buffer.iStride[1]);
    // Chroma has half the rows, rounded up: a height of 17 gives 9.
    const std::size_t chroma_rows = (std::size_t{height} + 1) / 2;

    I420View view{{planes[0], y_stride * height},
                  {planes[1], uv_stride * chroma_rows},
                  {planes[2], uv_stride * chroma_rows},
                  y_stride,
                  uv_stride,
                  width,
                  height};
    // A crop must be non-zero and fit inside the decoded picture. It only narrows width and height
    // and keeps the strides, so from_i420 reads the top-left region, for example 33x17 out of a
    // larger coded picture.
    if (crop) {
        if (crop->first == 0 || crop->second == 0 || crop->first > width || crop->second > height) {
            return DecodeStatus::Failed;
        }
        view.width = crop->first;
        view.height = crop->second;
    }
    auto pixels = from_i420(view, format);
    if (!pixels) return DecodeStatus::Failed;  // larger than this library ever codes
    out.pixels = std::move(*pixels);
    out.width = view.width;
    out.height = view.height;
    out.format = format;
    return DecodeStatus::Picture;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

struct H264Encoder::Impl {
    detail::EncoderCore core;
    std::uint32_t fps;
    // Counts every successful encode call, including skipped frames, and sets the next
    // presentation time.
    std::uint64_t frames = 0;
};

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

Result<H264Encoder> H264Encoder::create(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    auto core = detail::EncoderCore::create(width, height, fps, detail::Content::Camera);
    if (!core) return welm::unexpected(std::move(core).error());
    return H264Encoder(std::make_unique<Impl>(Impl{std::move(*core), fps}));
}

// Timestamps are frames*1000/fps in milliseconds: at 30 fps, the fourth frame (frames = 3) gets
// 100 ms. The counter advances only after a call succeeds, so an error does not move time forward.
welm::Expected<std::optional<Bytes>, FrameError> H264Encoder::encode(std::span<const std::uint8_t> rgba) {
    if (!impl_) return welm::unexpected(FrameError{FrameError::Kind::Codec, "h264 encoder was moved away"});
    // Presentation times step by the nominal frame interval.
    const auto timestamp = static_cast<std::int64_t>(impl_->frames * 1000 / impl_->fps);
    auto frame = impl_->core.encode(rgba, timestamp);
    if (!frame) return welm::unexpected(std::move(frame).error());
    ++impl_->frames;
    if (!*frame) return std::optional<Bytes>{};
    return std::optional<Bytes>(std::move((*frame)->data));
}

std::uint32_t H264Encoder::width() const { return impl_->core.width(); }
std::uint32_t H264Encoder::height() const { return impl_->core.height(); }

struct H264Decoder::Impl {
    detail::DecoderCore core;
    PixelFormat format;
};

// Decodes to RGBA unless another format is given.
H264Decoder::H264Decoder() : H264Decoder(PixelFormat::Rgba) {}
H264Decoder::H264Decoder(PixelFormat output) : impl_(std::make_unique<Impl>(Impl{{}, output})) {}
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

// Failed and NoPicture both come back as nullopt, as does a call on a moved-from decoder.
std::optional<Picture> H264Decoder::decode(std::span<const std::uint8_t> packet) {
    Picture picture;
    if (!impl_ || impl_->core.decode(packet, impl_->format, std::nullopt, picture) != detail::DecodeStatus::Picture) {
        return std::nullopt;
    }
    return picture;
}

}  // namespace welm_callstream
