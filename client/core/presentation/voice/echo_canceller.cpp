/*
 * Implements the echo processor on the WebRTC audio processing module. The factory builds and
 * configures the module and hands it to a wrapper that owns it; each later call passes one far-end
 * frame and then one near-end frame through it. Samples travel as 16-bit integers outside and as
 * floats inside.
 */
#include "presentation/voice/echo_canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <string>
#include <vector>

namespace telvo::presentation::voice {
namespace {

// The scratch buffers are overwritten by each call, so one instance must not run process() on two
// threads at once.
class WebRtcEchoProcessor final : public EchoProcessor {
public:
  explicit WebRtcEchoProcessor(webrtc::AudioProcessing* apm) : apm_(apm), config_(kEchoRate, 1, false) {}
  ~WebRtcEchoProcessor() override { delete apm_; }

  common::Result<void> process(std::span<const std::int16_t> near_end, std::span<const std::int16_t> far_end,
                               int delay_ms, std::span<std::int16_t> out) override {
    // Checked before anything is touched, because the loops below index all three spans up to the
    // full frame length.
    if (near_end.size() != kEchoFrameSamples || far_end.size() != kEchoFrameSamples ||
        out.size() != kEchoFrameSamples) {
      return common::fail("Echo cancellation stopped", common::Error("A frame is not 10 ms long"));
    }
    for (std::size_t i = 0; i < kEchoFrameSamples; ++i) {
      // Dividing by 32768 maps the 16-bit range to -1.0 up to just below 1.0; 16384 becomes 0.5.
      far_[i] = static_cast<float>(far_end[i]) / 32768.0f;
      near_[i] = static_cast<float>(near_end[i]) / 32768.0f;
    }
    float* far_channels[] = {far_.data()};
    // The far end goes in first, so the canceller already holds this reference when the near end
    // is processed. Input and output are the same buffer, here and below.
    if (int code = apm_->ProcessReverseStream(far_channels, config_, config_, far_channels); code != 0) {
      return common::fail("Echo cancellation stopped", common::Error("Far-end frame refused (" + std::to_string(code) + ")"));
    }
    // The library reports a delay outside its range as a warning only.
    apm_->set_stream_delay_ms(delay_ms);
    float* near_channels[] = {near_.data()};
    if (int code = apm_->ProcessStream(near_channels, config_, config_, near_channels); code != 0) {
      return common::fail("Echo cancellation stopped", common::Error("Near-end frame refused (" + std::to_string(code) + ")"));
    }
    for (std::size_t i = 0; i < kEchoFrameSamples; ++i) {
      // Processed samples can leave the 16-bit range: 1.0 scales to 32768, one too many, and
      // becomes 32767. Clamping comes before the cast because converting an out-of-range float to
      // an integer is undefined.
      const float scaled = near_[i] * 32768.0f;
      out[i] = static_cast<std::int16_t>(scaled > 32767.0f ? 32767.0f : scaled < -32768.0f ? -32768.0f : scaled);
    }
    return {};
  }

private:
  webrtc::AudioProcessing* apm_;
  webrtc::StreamConfig config_;
  std::vector<float> near_ = std::vector<float>(kEchoFrameSamples);
  std::vector<float> far_ = std::vector<float>(kEchoFrameSamples);
};

}  // namespace

common::Result<std::unique_ptr<EchoProcessor>> create_echo_processor() {
  webrtc::Config config;
  // The configuration takes ownership of the options passed to Set, so they are not deleted here.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (apm == nullptr) return common::fail("Voice Capture DSP", common::Error("The audio processing module is unavailable"));
  // Wrapped before set-up continues, so the early returns below also free the module.
  auto processor = std::make_unique<WebRtcEchoProcessor>(apm);
  // In order: near-end input and output, then far-end input and output. They match the stream
  // format process() uses.
  const webrtc::ProcessingConfig formats = {{webrtc::StreamConfig(kEchoRate, 1), webrtc::StreamConfig(kEchoRate, 1),
                                             webrtc::StreamConfig(kEchoRate, 1), webrtc::StreamConfig(kEchoRate, 1)}};
  if (int code = apm->Initialize(formats); code != 0) {
    return common::fail("Echo cancellation output format", common::Error("Initialize failed (" + std::to_string(code) + ")"));
  }
  if (int code = apm->echo_cancellation()->Enable(true); code != 0) {
    return common::fail("Echo cancellation output format", common::Error("Echo cancellation refused (" + std::to_string(code) + ")"));
  }
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
  return std::unique_ptr<EchoProcessor>(std::move(processor));
}

}  // namespace telvo::presentation::voice
