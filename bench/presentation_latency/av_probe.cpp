// The attendee's side of the picture-to-sound benchmark: the whole attendee
// (network, decoder, and the sound thread playing on the default output) in
// this process, with the window's loop in place of a window. It reads the
// present-watch secrets line on stdin and writes, on CLOCK_MONOTONIC,
//
//   picture NS   when the picture the window shows turns bright at the
//                point FX,FY (fractions of the picture's size)
//   sound NS     when a click starts on the default output's monitor
//   state WORD   whenever the state word changes
//
//   av_probe FX FY
#include "clock.h"
#include "presentation/mp4/startup.h"
#include "secrets_line.h"
#include "presentation/watch/watch.h"

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace telvo;
using namespace telvo::presentation::watch;

std::mutex out_mutex;
void say(const char* what, long long value) {
  std::lock_guard lock(out_mutex);
  std::printf("%s %lld\n", what, value);
  std::fflush(stdout);
}

// Listens to the default output's monitor; a click is 1 ms above 0.2 RMS
// after at least 300 ms below it.
void listen(const std::atomic<bool>& stop) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = 48000 * 4 * 5 / 1000;
  int error = 0;
  pa_simple* monitor = pa_simple_new(nullptr, "av probe", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor", &spec,
                                     nullptr, &attr, &error);
  if (monitor == nullptr) {
    std::fprintf(stderr, "No monitor: %d\n", error);
    return;
  }
  std::vector<float> block(240);  // 5 ms
  std::int64_t quiet_since = 0;
  bool loud = false;
  while (!stop.load()) {
    if (pa_simple_read(monitor, block.data(), block.size() * sizeof(float), &error) < 0) break;
    const std::int64_t now = monotonic_ns();
    const auto latency = static_cast<std::int64_t>(pa_simple_get_latency(monitor, &error));
    // The block's last frame was heard `latency` ago.
    const std::int64_t first = now - latency * 1000 - static_cast<std::int64_t>(block.size()) * 1'000'000'000 / 48000;
    for (std::size_t at = 0; at + 48 <= block.size(); at += 48) {
      double energy = 0;
      for (std::size_t i = at; i < at + 48; ++i) energy += block[i] * block[i];
      const bool now_loud = std::sqrt(energy / 48) > 0.2;
      const std::int64_t t = first + static_cast<std::int64_t>(at) * 1'000'000'000 / 48000;
      if (now_loud && !loud && t - quiet_since > 300'000'000) say("sound", t);
      if (!now_loud && loud) quiet_since = t;
      loud = now_loud;
    }
  }
  pa_simple_free(monitor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: av_probe FX FY\n");
    return 2;
  }
  const double fx = std::atof(argv[1]);
  const double fy = std::atof(argv[2]);
  const auto secrets = bench::read_secrets_line();
  if (!secrets) return 1;
  auto [events_tx, events_rx] = common::make_channel<WatchEvent>(static_cast<std::size_t>(-1));
  auto [commands_tx, commands_rx] = common::make_channel<WatchCommand>(16);
  auto watch = start_watch(secrets->credentials, secrets->id, std::move(events_tx), std::move(commands_rx));
  if (!watch) {
    std::fprintf(stderr, "%s\n", watch.error().chain_text().c_str());
    return 1;
  }
  std::thread events([rx = std::move(events_rx)]() mutable {
    while (rx.recv()) {
    }
  });
  std::atomic<bool> stop{false};
  std::thread listener(listen, std::cref(stop));
  std::string word;
  bool bright = false;
  // The window's loop: a pass every 2 ms.
  while (!is_finished(**watch)) {
    const auto shown = status(**watch);
    if (shown.state != word) {
      word = shown.state;
      std::lock_guard lock(out_mutex);
      std::printf("state %s\n", word.c_str());
      std::fflush(stdout);
    }
    if (next_picture(**watch)) {
      if (auto picture = take_picture(**watch); picture && picture->width > 8 && picture->height > 8) {
        const auto cx = static_cast<std::uint32_t>(fx * picture->width);
        const auto cy = static_cast<std::uint32_t>(fy * picture->height);
        double sum = 0;
        int n = 0;
        for (std::uint32_t yy = cy - 2; yy <= cy + 2 && yy < picture->height; ++yy)
          for (std::uint32_t xx = cx - 2; xx <= cx + 2 && xx < picture->width; ++xx, ++n)
            sum += (picture->pixels[std::size_t{yy} * picture->width + xx] >> 8) & 0xFF;
        const bool now_bright = n > 0 && sum / n > 128;
        if (now_bright && !bright) say("picture", monotonic_ns());
        bright = now_bright;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.store(true);
  stop_watch(**watch);
  listener.join();
  events.join();
  return 0;
}
