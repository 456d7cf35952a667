// The H.264 encoder: libx264 through libavcodec with NV12 input, tuned for
// latency (no lookahead, no B-frames) at a constant bit rate with a
// one-second buffer. Without a global header every key frame carries its
// SPS and PPS in the stream.
#include "presentation/codec/feed.h"
#include "presentation/codec/h264.h"
#include "presentation/codec/h264_settings.h"
#include "presentation/codec/linux/encoder_setup.h"
#include "presentation/codec/linux/ffmpeg.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace telvo::presentation::codec {

// What one encoder keeps between pictures. The frame and packet are reused by each encode_h264
// call, and width and height fix the exact buffer length that call accepts.
struct H264Encoder::State {
  ffmpeg::CodecContext context;
  ffmpeg::Frame frame;
  ffmpeg::Packet packet;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t frame_duration = 0;

  // The state behind a handle; the handle keeps it private, and only this
  // file knows its members.
  static State& of(H264Encoder& encoder) { return *encoder.state_; }
};

// The special members are defined here because destroying or replacing state_ needs the complete
// State.
H264Encoder::H264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;
// The getters dereference state_, which is null once the encoder has been moved from.
std::uint32_t H264Encoder::width() const { return state_->width; }
std::uint32_t H264Encoder::height() const { return state_->height; }
std::int64_t H264Encoder::frame_duration() const { return state_->frame_duration; }

namespace {

bool takes_nv12(const AVCodec& codec) {
  // A codec without a format list counts as not taking NV12; a list ends at AV_PIX_FMT_NONE.
  if (codec.pix_fmts == nullptr) return false;
  for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_NV12) return true;
  }
  return false;
}

// Takes at most one packet from the encoder and appends a copy to `out`. Nothing being ready and
// the end of the stream both count as needs_input, not as errors.
common::Result<ReceiveOutcome> receive(H264Encoder::State& s, std::vector<CodecPacket>& out) {
  int rc = avcodec_receive_packet(s.context.get(), s.packet.get());
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return ReceiveOutcome::needs_input;
  if (rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  CodecPacket packet;
  packet.data.assign(s.packet->data, s.packet->data + s.packet->size);
  packet.time = s.packet->pts == AV_NOPTS_VALUE ? 0 : s.packet->pts;
  packet.key = (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
  out.push_back(std::move(packet));
  av_packet_unref(s.packet.get());
  return ReceiveOutcome::got_output;
}

}  // namespace

common::Result<H264Encoder> create_h264_encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                std::uint32_t bitrate) {
  // NV12 has one chroma pair for each 2 x 2 block of luma, so even sides keep the luma / 2 and
  // height / 2 in encode_h264 exact.
  if (width % 2 != 0 || height % 2 != 0) return common::fail("Video size must be even");
  // A missing encoder is reported by the set-up, one that takes other
  // pictures than NV12 here.
  if (const AVCodec* codec = avcodec_find_encoder_by_name("libx264"); codec != nullptr && !takes_nv12(*codec)) {
    return std::unexpected(common::Error::caused_by("H.264 encoder input", "The encoder takes no NV12 pictures"));
  }
  int rate = static_cast<int>(std::max<std::uint32_t>(std::min(fps, kMaxFrameRate), 1));
  auto context = ffmpeg::h264_context(width, height, rate, bitrate, "H.264 encoder output");
  if (!context) return std::unexpected(context.error());
  AVCodecContext* c = context->get();
  c->rc_max_rate = bitrate;
  // The field is an int: a bitrate of 3,000,000,000 is capped at 2,147,483,647 and does not turn
  // negative.
  c->rc_buffer_size = static_cast<int>(std::min<std::uint32_t>(bitrate, INT32_MAX));
  c->thread_count = 1;
  // These are private options that libx264 reads while opening, so they are set before
  // avcodec_open2.
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "profile", "main", 0);
  av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
  if (int rc = avcodec_open2(c, c->codec, nullptr); rc < 0) {
    return std::unexpected(ffmpeg::error("H.264 encoder output", rc));
  }

  auto frame = ffmpeg::allocate_frame();
  if (!frame) return std::unexpected(frame.error());
  if (width > 0 && height > 0) {
    if (auto shaped = ffmpeg::allocate_nv12_frame(frame->get(), *c, "H.264 encoder input"); !shaped) {
      return std::unexpected(shaped.error());
    }
  }
  auto packet = ffmpeg::allocate_packet();
  if (!packet) return std::unexpected(packet.error());
  auto state = std::make_unique<H264Encoder::State>();
  state->context = std::move(*context);
  state->frame = std::move(*frame);
  state->packet = std::move(*packet);
  state->width = width;
  state->height = height;
  state->frame_duration = codec::frame_duration(fps);
  return H264Encoder(std::move(state));
}

common::Result<std::vector<CodecPacket>> encode_h264(H264Encoder& encoder, std::span<const std::uint8_t> nv12,
                                                     std::int64_t time, bool force_key) {
  H264Encoder::State& s = H264Encoder::State::of(encoder);
  // Widened before multiplying so that large sides do not wrap at 32 bits. For 640 x 480, luma is
  // 307,200 bytes and the whole picture 460,800.
  std::size_t luma = static_cast<std::size_t>(s.width) * s.height;
  if (nv12.size() != luma + luma / 2) return common::fail("The picture does not match the encoder's size");
  AVFrame* frame = s.frame.get();
  // The encoder may still hold a reference to the last picture's buffers. The frame then gets new
  // ones, so the copying below does not alter a picture already sent.
  if (int rc = av_frame_make_writable(frame); rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  const std::uint8_t* source = nv12.data();
  // Copied row by row because linesize may be wider than the picture.
  for (std::uint32_t y = 0; y < s.height; ++y, source += s.width) {
    std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], source, s.width);
  }
  // A chroma row holds width / 2 pairs, so again width bytes, and `source` already stands at the
  // first one.
  for (std::uint32_t y = 0; y < s.height / 2; ++y, source += s.width) {
    std::memcpy(frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1], source, s.width);
  }
  frame->pts = time;
  // Set on each call because the frame is reused: without the reset to NONE, one forced key
  // picture would force all later ones too.
  frame->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  std::vector<CodecPacket> out;
  auto fed = feed([&] { return ffmpeg::send_frame(s.context.get(), frame); }, [&] { return receive(s, out); });
  if (!fed) return std::unexpected(fed.error());
  return out;
}

}  // namespace telvo::presentation::codec
