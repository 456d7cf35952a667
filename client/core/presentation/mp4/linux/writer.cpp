// The MP4 writer over libavformat's MP4 muxer in fragmented form: an empty
// moov first (so both encoders give their headers up front), then one
// fragment per key frame, each flushed to the file as it is complete.
#include "presentation/mp4/writer.h"

#include "presentation/codec/packet.h"
#include "presentation/color/convert.h"
#include "presentation/mp4/linux/output_file.h"
#include "presentation/mp4/linux/tracks.h"
#include "presentation/mp4/startup.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <cstring>

namespace telvo::presentation::mp4 {

namespace ffmpeg = codec::ffmpeg;

namespace {

struct FormatFree {
  void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};

struct DictionaryFree {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

}  // namespace

// Members are destroyed in reverse: the tracks' encoders, then the muxer, then the file whose I/O
// context the muxer points to.
struct Mp4Writer::State {
  // Declared in this order so that the muxer goes before its output.
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<AVFormatContext, FormatFree> format;
  Track video;
  std::vector<AudioTrack> audio;
  std::vector<std::uint8_t> nv12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool finished = false;

  // The state behind a handle; the handle keeps it private, and only this
  // file knows its members.
  static State& of(Mp4Writer& writer) { return *writer.state_; }
};

namespace {

// Ends every track and writes the trailer, once.
common::Result<void> finalise(Mp4Writer::State& s) {
  // Set before any step runs, so a failed finish is not tried again by the destructor.
  s.finished = true;
  common::Result<void> first_error;
  auto keep = [&](common::Result<void> step) {
    // `first_error` holds success until a step fails; later failures don't replace it. The
    // remaining steps still run, so one track's failure doesn't keep the others from being drained
    // or the trailer from being written.
    if (!step && first_error) first_error = step;
  };
  keep(encode(s.video, nullptr, s.format.get()));
  for (auto& track : s.audio) keep(finish_audio(track, s.format.get()));
  if (int rc = av_write_trailer(s.format.get()); rc < 0) keep(std::unexpected(common::Error(ffmpeg::error_text(rc))));
  // Pushes out what the I/O context still buffers, since freeing it would drop those bytes.
  avio_flush(s.file->io());
  if (!first_error) return std::unexpected(first_error.error().context("Finish MP4"));
  return {};
}

}  // namespace

Mp4Writer::Mp4Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Mp4Writer::Mp4Writer(Mp4Writer&&) noexcept = default;
// The old state moves into `dropped`, whose destructor ends that recording on leaving the block.
// Merely replacing `state_` would free it without a trailer. Self-assignment must be skipped, or
// it would finish the live recording.
Mp4Writer& Mp4Writer::operator=(Mp4Writer&& other) noexcept {
  if (this != &other) {
    Mp4Writer dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}
Mp4Writer::~Mp4Writer() {
  // A moved-from writer has no state. An error has nowhere to go from here; finish_writer is the
  // way to see it.
  if (state_ && !state_->finished) (void)finalise(*state_);
}
std::uint32_t Mp4Writer::width() const { return state_->width; }
std::uint32_t Mp4Writer::height() const { return state_->height; }

// Builds the encoders first, then the file, then the header. An encoder that can't be opened
// therefore leaves no file behind, and the header finds all streams in place. The state becomes an
// Mp4Writer only once the header is written, so an early return frees it without trying to write a
// trailer.
common::Result<Mp4Writer> create_writer(const Mp4Options& options) {
  if (options.width == 0 || options.height == 0 || options.width % 2 != 0 || options.height % 2 != 0) {
    return common::fail("Video size must be even and nonzero");
  }
  if (options.fps < 1 || options.fps > 60) return common::fail("Frame rate must be between 1 and 60");
  if (auto started = start_media_foundation(); !started) return std::unexpected(started.error());
  ffmpeg::quiet_logging();

  auto state = std::make_unique<Mp4Writer::State>();
  state->width = options.width;
  state->height = options.height;
  AVFormatContext* format = nullptr;
  if (int rc = avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr); rc < 0 || format == nullptr) {
    return std::unexpected(ffmpeg::error("Sink writer attributes", rc < 0 ? rc : AVERROR(ENOMEM)));
  }
  state->format.reset(format);

  auto video = add_video_track(format, options.width, options.height, options.fps, options.bitrate);
  if (!video) return std::unexpected(video.error());
  state->video = std::move(*video);
  for (std::uint32_t i = 0; i < options.audio_tracks; ++i) {
    auto audio = add_audio_track(format);
    if (!audio) return std::unexpected(audio.error());
    state->audio.push_back(std::move(*audio));
  }

  auto file = OutputFile::create(options.path);
  if (!file) return std::unexpected(file.error());
  state->file = std::move(*file);
  format->pb = state->file->io();
  format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
  format->flush_packets = 1;

  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  std::unique_ptr<AVDictionary, DictionaryFree> muxer_options(raw);
  // avformat_write_header frees the dictionary it is given and leaves one with the unused options
  // in its place. Ownership is therefore let go before the call and taken back after it, on
  // failure too.
  raw = muxer_options.release();
  int rc = avformat_write_header(format, &raw);
  muxer_options.reset(raw);
  if (rc < 0) return std::unexpected(ffmpeg::error("Start writing MP4", rc));
  avio_flush(format->pb);
  return Mp4Writer(std::move(state));
}

common::Result<void> write_video(Mp4Writer& writer, std::span<const std::uint8_t> bgra, std::size_t stride,
                                 std::int64_t time, std::int64_t duration) {
  Mp4Writer::State& s = Mp4Writer::State::of(writer);
  std::size_t row = 4 * static_cast<std::size_t>(s.width);
  // The last row needs no padding after it: a 4x2 picture with stride 20 needs 16 + 20 = 36 bytes,
  // not 40.
  if (stride < row || bgra.size() < row + stride * (s.height - 1)) {
    return common::fail("Video frame is smaller than the recording size");
  }
  if (auto converted = color::bgra_to_nv12(bgra, stride, s.width, s.height, s.nv12); !converted) return converted;
  AVFrame* frame = s.video.frame.get();
  // The encoder may still hold a reference to the previous picture's buffers; this gives the frame
  // its own before they are overwritten.
  if (int rc = av_frame_make_writable(frame); rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  const std::uint8_t* source = s.nv12.data();
  // The converted picture is packed, while the frame's rows may be padded, so rows are copied one
  // by one. `source` runs on from the brightness plane into the colour plane, which has half as
  // many rows of the same byte width: for 4x2, 8 bytes and then 4.
  for (std::uint32_t y = 0; y < s.height; ++y, source += s.width) {
    std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], source, s.width);
  }
  for (std::uint32_t y = 0; y < s.height / 2; ++y, source += s.width) {
    std::memcpy(frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1], source, s.width);
  }
  frame->pts = time;
  frame->pkt_duration = duration;
  return encode(s.video, frame, s.format.get());
}

common::Result<void> write_audio(Mp4Writer& writer, std::uint32_t track, std::span<const std::uint8_t> pcm,
                                 std::int64_t time) {
  Mp4Writer::State& s = Mp4Writer::State::of(writer);
  // Tracks count from zero: with two, 0 and 1 are accepted. The check comes before the one for
  // short input, so a wrong track fails even without sound.
  if (track >= s.audio.size()) return common::fail("No audio track " + std::to_string(track));
  if (pcm.size() < codec::kBytesPerFrame) return {};
  return encode_pcm(s.audio[track], pcm, time, s.format.get());
}

// Taking the writer by value ends its use: the state is freed on return, and `finished` keeps the
// destructor from finalising twice.
common::Result<void> finish_writer(Mp4Writer writer) { return finalise(Mp4Writer::State::of(writer)); }

// The parameter's destructor does the work: an unfinished recording still gets its trailer, but
// errors are dropped.
void close_writer(Mp4Writer writer) { (void)writer; }

}  // namespace telvo::presentation::mp4
