// The AAC decoder over FFmpeg's native decoder, yielding 16-bit interleaved
// stereo PCM.
#include "presentation/codec/aac.h"
#include "presentation/codec/feed.h"
#include "presentation/codec/linux/ffmpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace telvo::presentation::codec {

// One packet and one frame are reused by each decode_aac call, so two calls on the same decoder
// must not overlap.
struct AacDecoder::State {
  ffmpeg::CodecContext context;
  ffmpeg::Frame frame;
  ffmpeg::Packet packet;

  // The state behind a handle; the handle keeps it private, and only this
  // file knows its members.
  static State& of(AacDecoder& decoder) { return *decoder.state_; }
};

// Defined here, where State is complete, because unique_ptr needs the whole type to destroy it.
AacDecoder::AacDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AacDecoder::AacDecoder(AacDecoder&&) noexcept = default;
AacDecoder& AacDecoder::operator=(AacDecoder&&) noexcept = default;
AacDecoder::~AacDecoder() = default;

namespace {

// The configuration's AudioSpecificConfig: an encoder's configuration
// starts with the wave-info tail, whose first byte (the low byte of a
// payload type 0..3) would be audio object type 0 in a bare
// AudioSpecificConfig, a type that does not exist.
std::span<const std::uint8_t> audio_specific_config(std::span<const std::uint8_t> configuration) {
  // The top five bits of an AudioSpecificConfig's first byte hold the object type. A first byte of
  // 0x11 gives 2, so the bytes are kept whole; 0x00 gives 0, so 14 bytes lose 12 and leave 2. The
  // size test keeps the result from being empty for a non-empty input.
  if (configuration.size() > kWaveInfoTail && (configuration[0] >> 3) == 0) {
    return configuration.subspan(kWaveInfoTail);
  }
  return configuration;
}

std::int16_t to_s16(float sample) {
  // Full scale 1.0 would become 32768, one more than an int16_t holds, so it is clamped to 32767;
  // -1.0 gives -32768 exactly.
  float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::lrint(scaled));
}

// Interleaves the frame's first two channels (a mono frame twice) as s16.
common::Result<std::vector<std::uint8_t>> interleave(const AVFrame& frame) {
  // The casts below read each plane as floats, which holds only for planar float; a frame of zero
  // samples passes and gives an empty vector.
  if (frame.format != AV_SAMPLE_FMT_FLTP || frame.ch_layout.nb_channels < 1 || frame.nb_samples < 0) {
    return common::fail("Codec cannot produce the needed format");
  }
  const auto* left = reinterpret_cast<const float*>(frame.extended_data[0]);
  const auto* right = reinterpret_cast<const float*>(frame.extended_data[frame.ch_layout.nb_channels > 1 ? 1 : 0]);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(frame.nb_samples) * kBytesPerFrame);
  for (int i = 0; i < frame.nb_samples; ++i) {
    std::int16_t pair[2] = {to_s16(left[i]), to_s16(right[i])};
    std::memcpy(out.data() + static_cast<std::size_t>(i) * kBytesPerFrame, pair, sizeof pair);
  }
  return out;
}

}  // namespace

common::Result<AacDecoder> create_aac_decoder(std::span<const std::uint8_t> configuration) {
  if (configuration.empty() || configuration.size() > kMaxAudioConfiguration) {
    return common::fail("Invalid audio configuration");
  }
  auto asc = audio_specific_config(configuration);
  const AVCodec* codec = avcodec_find_decoder_by_name("aac");
  auto context = ffmpeg::allocate_context(codec, "AAC decoder");
  if (!context) return std::unexpected(context.error());
  AVCodecContext* c = context->get();
  // FFmpeg frees extradata with the context, so it must come from its own allocator. The zeroed
  // padding is required because its bit readers may run past the end, and the bytes must be in
  // place before avcodec_open2 reads them.
  c->extradata = static_cast<std::uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (c->extradata == nullptr) return common::fail("Out of memory");
  std::memcpy(c->extradata, asc.data(), asc.size());
  c->extradata_size = static_cast<int>(asc.size());
  c->thread_count = 1;
  if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) return std::unexpected(ffmpeg::error("AAC decoder input", rc));
  auto frame = ffmpeg::allocate_frame();
  if (!frame) return std::unexpected(frame.error());
  auto packet = ffmpeg::allocate_packet();
  if (!packet) return std::unexpected(packet.error());
  auto state = std::make_unique<AacDecoder::State>();
  state->context = std::move(*context);
  state->frame = std::move(*frame);
  state->packet = std::move(*packet);
  return AacDecoder(std::move(state));
}

common::Result<std::vector<CodecPacket>> decode_aac(AacDecoder& decoder, std::span<const std::uint8_t> frame,
                                                    std::int64_t time) {
  AacDecoder::State& s = AacDecoder::State::of(decoder);
  std::vector<CodecPacket> out;
  // To FFmpeg an empty packet means the end of the stream, after which a decoder refuses input
  // until it is flushed, so an empty frame stops here with no PCM.
  if (frame.empty()) return out;
  if (frame.size() > kMaxAudioFrame) return common::fail("Audio frame is too large");
  auto fed = ffmpeg::decode_unit(s.context.get(), s.packet.get(), s.frame.get(), frame, time,
                                 [&](const AVFrame& f) -> common::Result<void> {
                                   auto pcm = interleave(f);
                                   if (!pcm) return std::unexpected(pcm.error());
                                   // Stamped with the caller's time, not the frame's own, so two
                                   // frames from one call would share it.
                                   out.push_back(CodecPacket{std::move(*pcm), time, true});
                                   return {};
                                 });
  if (!fed) return std::unexpected(fed.error());
  return out;
}

}  // namespace telvo::presentation::codec
