// The attendee's decoder thread: stream configurations choose the decoders,
// H.264 access units become pictures on the picture queue (converted to
// 32-bit pixels here, and shrunk or grown once to the size they take in the
// window), AAC frames become sound chunks on the sound queue, and the
// local recording is fed the full-size pictures on the way.
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "presentation/codec/aac.h"
#include "presentation/codec/h264.h"
#include "presentation/color/resample.h"
#include "presentation/watch/recording.h"
#include "presentation/watch/records.h"
#include "presentation/watch/shared.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::watch {

// A stream whose configuration or decoded pictures exceed
// codec::kMaxPictureSide on a side is refused: its video is dropped and the
// message goes to `report` once, until a fitting picture is decoded again.
std::string too_large_message(std::uint32_t width, std::uint32_t height);

class Decoder {
public:
  explicit Decoder(WatchMedia& media, std::function<void(std::string message)> report = {})
      : media_(media), recorder_(media), report_(std::move(report)) {}
  // One item from the network thread; an error ends the thread.
  common::Result<void> handle(DecoderInput item);
  LocalRecorder& recorder() { return recorder_; }
  bool has_video_decoder() const { return video_.has_value(); }
  bool has_sound_decoder() const { return sound_.has_value(); }
  // How many H.264 decoders and AAC decoders were made so far.
  int video_decoders_made() const { return video_made_; }
  int sound_decoders_made() const { return sound_made_; }

private:
  common::Result<void> on_config(const hub_client::StreamConfig& config);
  void on_video(const VideoInput& video);
  void on_audio(const AudioInput& audio);
  void on_picture(codec::DecodedPicture& picture);
  // Drops the video decoder; nothing is decoded until a configuration that
  // fits arrives.
  void refuse(std::uint32_t width, std::uint32_t height);

  WatchMedia& media_;
  LocalRecorder recorder_;
  std::optional<codec::H264Decoder> video_;
  std::optional<codec::AacDecoder> sound_;
  std::optional<hub_client::StreamConfig> last_;
  bool waiting_for_key_ = true;
  int video_made_ = 0;
  int sound_made_ = 0;
  // The full-size picture while recording a picture that the window shows
  // at another size (released when not recording).
  std::vector<std::uint32_t> pixels_;
  std::function<void(std::string)> report_;
  bool refused_ = false;  // the size error was reported
  color::BgraResizer resizer_;
};

// The loop of the thread: until stop or the end of the channel, finishing
// the recording when asked and at the end.
common::Result<void> run_decoder(common::Receiver<DecoderInput>& inputs, WatchMedia& media,
                                 std::function<void(std::string message)> report = {});

// The thread's entry: a failure is reported as the event "error" and makes
// the state "error" with the same text, so the window closes.
void decoder_thread(common::Receiver<DecoderInput> inputs, std::shared_ptr<WatchMedia> media,
                    common::Sender<WatchEvent> events, std::shared_ptr<WatchState> state);

}  // namespace telvo::presentation::watch
