// The AAC encoder over FFmpeg's native encoder: 16-bit interleaved PCM is
// turned into the encoder's planar float input and gathered into its
// 1024-frame frames.
#include "presentation/codec/aac.h"
#include "presentation/codec/feed.h"
#include "presentation/codec/linux/encoder_setup.h"
#include "presentation/codec/linux/ffmpeg.h"

#include <array>
#include <deque>

namespace telvo::presentation::codec {

struct AacEncoder::State {
  ffmpeg::CodecContext context;
  ffmpeg::AudioFifo fifo;
  ffmpeg::Frame frame;
  ffmpeg::Packet packet;
  std::vector<std::uint8_t> configuration;
  bool started = false;
  // Frames sent to the encoder so far (its own running time), and where
  // the given times restarted: from encoder frame `first` on, frame k has
  // the media time `time` + (k - `first`) frames.
  std::int64_t frames_sent = 0;
  struct Segment {
    std::int64_t first = 0;
    std::int64_t time = 0;
  };
  std::deque<Segment> segments;
  std::vector<float> left;
  std::vector<float> right;

  // The state behind a handle; the handle keeps it private, and only this
  // file knows its members.
  static State& of(AacEncoder& encoder) { return *encoder.state_; }
};

AacEncoder::AacEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AacEncoder::AacEncoder(AacEncoder&&) noexcept = default;
AacEncoder& AacEncoder::operator=(AacEncoder&&) noexcept = default;
AacEncoder::~AacEncoder() = default;
const std::vector<std::uint8_t>& AacEncoder::configuration() const { return state_->configuration; }

namespace {

// MPEG-4 audio profile level indication "AAC Profile L2" (up to 48 kHz,
// two channels), what the configuration's wave-info tail announces.
constexpr std::uint16_t kAacProfileL2 = 0x29;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The wave-info tail (payload type 0 = raw, profile level, structure type
// 0, two reserved fields) followed by the AudioSpecificConfig.
std::vector<std::uint8_t> configuration_bytes(const AVCodecContext& context) {
  std::vector<std::uint8_t> out;
  out.reserve(kWaveInfoTail + static_cast<std::size_t>(context.extradata_size));
  put_u16(out, 0);
  put_u16(out, kAacProfileL2);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, 0);
  out.insert(out.end(), context.extradata, context.extradata + context.extradata_size);
  return out;
}

bool takes_planar_float(const AVCodec& codec) {
  if (codec.sample_fmts == nullptr) return false;
  for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLTP) return true;
  }
  return false;
}

common::Result<ReceiveOutcome> receive(AacEncoder::State& s, std::vector<CodecPacket>& out) {
  int rc = avcodec_receive_packet(s.context.get(), s.packet.get());
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return ReceiveOutcome::needs_input;
  if (rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  // The encoder's time of the packet's first frame, shifted back by its
  // priming so the first packet carries the first input's time; the media
  // time follows from the segment that frame belongs to.
  const std::int64_t frames = s.packet->pts + s.context->initial_padding;
  while (s.segments.size() > 1 && s.segments[1].first <= frames) s.segments.pop_front();
  const auto& segment = s.segments.front();
  CodecPacket packet;
  packet.data.assign(s.packet->data, s.packet->data + s.packet->size);
  packet.time = segment.time + (frames - segment.first) * kTicksPerSecond / kSampleRate;
  packet.key = true;
  // One AAC frame is one encoder frame of sound.
  const std::int64_t length = s.packet->duration > 0 ? s.packet->duration : s.context->frame_size;
  packet.duration = pcm_duration(static_cast<std::size_t>(length) * kBytesPerFrame);
  out.push_back(std::move(packet));
  av_packet_unref(s.packet.get());
  return ReceiveOutcome::got_output;
}

common::Result<void> send_one_frame(AacEncoder::State& s, std::vector<CodecPacket>& out) {
  AVFrame* frame = s.frame.get();
  int size = s.context->frame_size;
  if (auto read = ffmpeg::read_fifo_frames(s.fifo.get(), frame, size); !read) return read;
  frame->pts = s.frames_sent;
  frame->pkt_duration = size;
  s.frames_sent += size;
  return feed([&] { return ffmpeg::send_frame(s.context.get(), frame); }, [&] { return receive(s, out); });
}

// Completes the frame begun in the fifo with silence and sends it.
common::Result<void> pad_frame(AacEncoder::State& s, std::vector<CodecPacket>& out) {
  const int missing = s.context->frame_size - av_audio_fifo_size(s.fifo.get());
  if (missing > 0) {
    s.left.assign(static_cast<std::size_t>(missing), 0.0f);
    s.right.assign(static_cast<std::size_t>(missing), 0.0f);
    std::array<void*, 2> planes{s.left.data(), s.right.data()};
    if (av_audio_fifo_write(s.fifo.get(), planes.data(), missing) < missing) return common::fail("Out of memory");
  }
  return send_one_frame(s, out);
}

}  // namespace

common::Result<AacEncoder> create_aac_encoder(std::uint32_t byte_rate) {
  // A missing encoder is reported by the set-up, one that takes other
  // sound than planar float here.
  if (const AVCodec* codec = avcodec_find_encoder_by_name("aac"); codec != nullptr && !takes_planar_float(*codec)) {
    return std::unexpected(common::Error::caused_by("AAC encoder input", "The encoder takes no planar float sound"));
  }
  auto context = ffmpeg::open_aac_context(byte_rate, "AAC encoder output");
  if (!context) return std::unexpected(context.error());
  AVCodecContext* c = context->get();
  if (c->frame_size <= 0 || c->extradata_size <= 0) {
    return std::unexpected(common::Error::caused_by("AAC encoder output", "The encoder reported no frame format"));
  }

  auto state = std::make_unique<AacEncoder::State>();
  state->configuration = configuration_bytes(*c);
  state->fifo = ffmpeg::allocate_aac_fifo(*c);
  auto frame = ffmpeg::allocate_frame();
  auto packet = ffmpeg::allocate_packet();
  if (!state->fifo || !frame || !packet) return common::fail("Out of memory");
  if (auto shaped = ffmpeg::allocate_aac_frame(frame->get(), *c); !shaped) return std::unexpected(shaped.error());
  state->frame = std::move(*frame);
  state->packet = std::move(*packet);
  state->context = std::move(*context);
  return AacEncoder(std::move(state));
}

common::Result<std::vector<CodecPacket>> encode_aac(AacEncoder& encoder, std::span<const std::uint8_t> pcm,
                                                    std::int64_t time) {
  AacEncoder::State& s = AacEncoder::State::of(encoder);
  std::vector<CodecPacket> out;
  std::size_t frames = pcm.size() / kBytesPerFrame;
  if (frames == 0) return out;
  if (!s.started) {
    s.started = true;
    s.segments.push_back({0, time});
  } else {
    // A block's time is its time. A block that starts less than half its
    // length after the sound before it ended (rounding, jitter) continues
    // it; one that starts later (a block dropped on the way) leaves a gap:
    // the frame begun is completed with silence and the sound after it
    // carries the given time.
    const auto& last = s.segments.back();
    const std::int64_t next = s.frames_sent + av_audio_fifo_size(s.fifo.get());
    const std::int64_t expected = last.time + (next - last.first) * kTicksPerSecond / kSampleRate;
    const std::int64_t length = pcm_duration(pcm.size());
    if (2 * (time - expected) > length) {
      if (int rest = av_audio_fifo_size(s.fifo.get()); rest > 0) {
        if (auto padded = pad_frame(s, out); !padded) return std::unexpected(padded.error());
      }
      s.segments.push_back({s.frames_sent, time});
    }
  }
  if (auto written = ffmpeg::write_pcm16(s.fifo.get(), pcm, s.left, s.right); !written) {
    return std::unexpected(written.error());
  }
  while (av_audio_fifo_size(s.fifo.get()) >= s.context->frame_size) {
    if (auto sent = send_one_frame(s, out); !sent) return std::unexpected(sent.error());
  }
  return out;
}

}  // namespace telvo::presentation::codec
