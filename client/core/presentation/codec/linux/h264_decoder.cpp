// The H.264 decoder: FFmpeg's native decoder in low-delay mode on one
// thread, its planar 4:2:0 output interleaved into NV12.
#include "presentation/codec/feed.h"
#include "presentation/codec/h264.h"
#include "presentation/codec/linux/ffmpeg.h"

#include <cstring>

namespace telvo::presentation::codec {

struct H264Decoder::State {
  ffmpeg::CodecContext context;
  ffmpeg::Frame frame;
  ffmpeg::Packet packet;
  // Buffers of pictures the caller handed back, filled again before any new
  // one is made.
  std::vector<std::vector<std::uint8_t>> spare;

  // The state behind a handle; the handle keeps it private, and only this
  // file knows its members.
  static State& of(H264Decoder& decoder) { return *decoder.state_; }
};

H264Decoder::H264Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

namespace {

// Packs the frame as NV12 with both sides rounded up to even, so the
// buffer's width follows from its length and height. Every byte is
// written (an odd side repeats its last column or row), so a reused buffer
// needs no clearing first.
common::Result<DecodedPicture> to_picture(const AVFrame& frame, std::int64_t time, std::vector<std::uint8_t> buffer) {
  bool planar = frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P;
  if ((!planar && frame.format != AV_PIX_FMT_NV12) || frame.width <= 0 || frame.height <= 0) {
    return common::fail("Codec cannot produce the needed format");
  }
  auto w = static_cast<std::size_t>(frame.width);
  auto h = static_cast<std::size_t>(frame.height);
  std::size_t out_w = (w + 1) & ~std::size_t{1};
  std::size_t out_h = (h + 1) & ~std::size_t{1};
  DecodedPicture picture;
  picture.data = std::move(buffer);
  picture.data.resize(out_w * out_h + out_w * out_h / 2);
  picture.width = static_cast<std::uint32_t>(out_w);
  picture.height = static_cast<std::uint32_t>(out_h);
  picture.time = frame.pts == AV_NOPTS_VALUE ? time : frame.pts;
  std::uint8_t* luma = picture.data.data();
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* row = luma + y * out_w;
    std::memcpy(row, frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0], w);
    if (out_w > w) row[w] = row[w - 1];
  }
  if (out_h > h) std::memcpy(luma + h * out_w, luma + (h - 1) * out_w, out_w);
  std::uint8_t* chroma = luma + out_w * out_h;
  std::size_t pairs = (w + 1) / 2;
  for (std::size_t y = 0; y < (h + 1) / 2; ++y) {
    std::uint8_t* row = chroma + y * out_w;
    if (!planar) {
      std::memcpy(row, frame.data[1] + static_cast<std::ptrdiff_t>(y) * frame.linesize[1], 2 * pairs);
      continue;
    }
    const std::uint8_t* u = frame.data[1] + static_cast<std::ptrdiff_t>(y) * frame.linesize[1];
    const std::uint8_t* v = frame.data[2] + static_cast<std::ptrdiff_t>(y) * frame.linesize[2];
    for (std::size_t x = 0; x < pairs; ++x) {
      row[2 * x] = u[x];
      row[2 * x + 1] = v[x];
    }
  }
  return picture;
}

}  // namespace

common::Result<H264Decoder> create_h264_decoder() {
  const AVCodec* codec = avcodec_find_decoder_by_name("h264");
  auto context = ffmpeg::allocate_context(codec, "H.264 decoder");
  if (!context) return std::unexpected(context.error());
  AVCodecContext* c = context->get();
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  c->thread_count = 1;
  // A stream that declares a larger picture fails before a buffer is made.
  c->max_pixels = std::int64_t{kMaxPictureSide} * kMaxPictureSide;
  if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) return std::unexpected(ffmpeg::error("H.264 decoder input", rc));
  auto frame = ffmpeg::allocate_frame();
  if (!frame) return std::unexpected(frame.error());
  auto packet = ffmpeg::allocate_packet();
  if (!packet) return std::unexpected(packet.error());
  auto state = std::make_unique<H264Decoder::State>();
  state->context = std::move(*context);
  state->frame = std::move(*frame);
  state->packet = std::move(*packet);
  return H264Decoder(std::move(state));
}

common::Result<std::vector<DecodedPicture>> decode_h264(H264Decoder& decoder, std::span<const std::uint8_t> access_unit,
                                                        std::int64_t time) {
  H264Decoder::State& s = H264Decoder::State::of(decoder);
  std::vector<DecodedPicture> out;
  if (access_unit.empty()) return out;
  if (access_unit.size() > kMaxAccessUnit) return common::fail("Access unit is too large");
  auto fed = ffmpeg::decode_unit(s.context.get(), s.packet.get(), s.frame.get(), access_unit, time,
                                 [&](const AVFrame& f) -> common::Result<void> {
                                   std::vector<std::uint8_t> buffer;
                                   if (!s.spare.empty()) {
                                     buffer = std::move(s.spare.back());
                                     s.spare.pop_back();
                                   }
                                   auto picture = to_picture(f, time, std::move(buffer));
                                   if (!picture) return std::unexpected(picture.error());
                                   out.push_back(std::move(*picture));
                                   return {};
                                 });
  if (!fed) return std::unexpected(fed.error());
  return out;
}

void recycle_picture(H264Decoder& decoder, DecodedPicture&& picture) {
  auto& spare = H264Decoder::State::of(decoder).spare;
  if (picture.data.capacity() == 0 || !spare.empty()) return;
  spare.push_back(std::move(picture.data));
}

}  // namespace telvo::presentation::codec
