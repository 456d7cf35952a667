// The echo-cancelled microphone wired to a private sound server: the
// microphone is a pipe source that the test feeds with a near talker and
// the echo of what the output plays, the far end is a tone played into the
// output.
#include "presentation/audio/linux/pulse_connection.h"
#include "presentation/audio/linux/pulse_stream.h"
#include "presentation/audio/tests/support/tone.h"
#include "presentation/voice/voice.h"
#include "support/private_pulse.h"
#include "support/test_support.h"


#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;

std::vector<float> to_float(const std::vector<PcmBlock>& blocks) {
  std::vector<float> out;
  for (const auto& block : blocks) {
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
      out.push_back(static_cast<std::int16_t>(block[i] | (block[i + 1] << 8)) / 32768.0f);
    }
  }
  return out;
}

// The amplitude of `frequency` in every `step`-th sample of `x` from
// `first` (a Goertzel filter).
double amplitude(const std::vector<float>& x, double frequency, double rate, std::size_t first = 0,
                 std::size_t step = 1) {
  const double k = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = first; i < x.size(); i += step, ++n) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (n == 0) return 0;
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / static_cast<double>(n);
}

// The room between the default output and the microphone: what the output
// plays (its monitor, 16 kHz mono) reaches the pipe microphone at half its
// level, together with the near talker's tone, 10 ms at a time at the pace
// of a real microphone.
class Room {
public:
  Room(const std::filesystem::path& fifo, std::string monitor, double talker_hz) {
    thread_ = std::thread([this, fifo, monitor = std::move(monitor), talker_hz] {
      using audio::pulse::StreamFormat;
      auto connection = audio::pulse::Connection::open("telvo test room");
      if (!connection) return;
      auto speaker = audio::pulse::RecordStream::open(**connection, monitor,
                                                      StreamFormat{audio::pulse::SampleType::Int16, 16000, 1});
      if (!speaker) return;
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      std::deque<std::int16_t> played;
      std::vector<std::int16_t> chunk(160);
      std::uint64_t n = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        auto read = (*speaker)->read([&](const std::uint8_t* data, std::size_t bytes) {
          for (std::size_t i = 0; i + 1 < bytes; i += 2)
            played.push_back(data ? static_cast<std::int16_t>(data[i] | (data[i + 1] << 8)) : 0);
        });
        if (!read) break;
        {
          std::lock_guard lock(mutex_);
          for (auto& s : chunk) {
            float echo = 0;
            if (!played.empty()) {
              echo = 0.5f * static_cast<float>(played.front()) / 32768.0f;
              played.pop_front();
            }
            echo_.push_back(echo);
            const double talk = talker_hz > 0 ? 0.15 * std::sin(2 * std::numbers::pi * talker_hz * static_cast<double>(n++) / 16000) : 0;
            s = static_cast<std::int16_t>(std::lround(std::clamp(echo + talk, -1.0, 1.0) * 32767));
          }
          if (echo_.size() > 16000) echo_.erase(echo_.begin(), echo_.end() - 16000);
        }
        if (::write(fd, chunk.data(), chunk.size() * sizeof chunk[0]) < 0 && errno != EAGAIN) break;
        // What the monitor delivered beyond 100 ms is never caught up.
        if (played.size() > 1600) played.erase(played.begin(), played.end() - 1600);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }
  ~Room() {
    stop_.store(true);
    thread_.join();
  }
  // The amplitude of `frequency` in the echo that reached the microphone
  // over the last second.
  double echo_amplitude(double frequency) {
    std::lock_guard lock(mutex_);
    return amplitude(std::vector<float>(echo_.begin(), echo_.end()), frequency, 16000);
  }

private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<float> echo_;
  std::thread thread_;
};

// The far end that the output plays really reaches the microphone, as it
// does from a loudspeaker: the sound that leaves echo cancellation keeps the
// near talker and has the far end at least 20 dB under its echo.
TEST(VoicePulse, MicrophoneThroughEchoCancellationBecomesBlocks) {
  telvo::testing::PrivatePulse pulse({.sinks = {"out"}, .pipe_source = telvo::testing::PulsePipeSource{}});
  ASSERT_TRUE(pulse.running());
  pulse.pactl("set-default-source pipe_mic");
  Room room(pulse.pipe_path(), "out.monitor", 440);
  presentation::testing::InProcessTone far_end(1800, "out");

  auto [tx, rx] = common::make_channel<PcmBlock>(50);
  auto capture = spawn_voice(std::move(tx));
  ASSERT_TRUE(capture->running());
  std::vector<PcmBlock> blocks;
  // Six seconds of sound once echo cancellation runs, and on until a whole
  // second of the far end has reached the microphone: on a busy machine the
  // tone, its monitor or the room can start late. That last second is
  // measured, after the canceller has converged.
  double echo = 0;
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    while (auto block = rx.try_recv()) {
      if (capture->echo_cancelling()) blocks.push_back(std::move(*block));
    }
    if (blocks.size() < 300) return false;
    echo = room.echo_amplitude(1800);
    return echo > 0.1;
  })) << "the far end does not reach the microphone: echo " << echo;
  EXPECT_TRUE(capture->echo_cancelling());
  for (const auto& block : blocks) ASSERT_EQ(block.size(), kBlockBytes);
  blocks.erase(blocks.begin(), blocks.end() - 50);
  const auto heard = to_float(blocks);  // 48 kHz stereo
  const double left_1800 = amplitude(heard, 1800, 48000, 0, 2);
  const double reduction_db = 20 * std::log10(echo / std::max(left_1800, 1e-9));
  EXPECT_GE(reduction_db, 20.0) << "echo " << echo << ", after cancellation " << left_1800;
  // The near talker's tone comes through, now at 48 kHz.
  EXPECT_GT(presentation::testing::tone_share(heard, 440), 0.5);
  capture->stop();
}

}  // namespace
}  // namespace telvo::presentation::voice
