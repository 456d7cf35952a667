// The presenter's side of the picture-to-sound benchmark: a square on the
// presenter's display that turns white for 200 ms once a second while a
// 30 ms click of 1 kHz is heard on the default output at the same instant
// (each block of sound is placed by the output's reported latency).
//
//   av_flasher WIDTHxHEIGHT+X+Y        (runs until killed)
#include <X11/Xlib.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFirst = std::chrono::seconds(2);
constexpr auto kPeriod = std::chrono::seconds(1);
constexpr auto kLit = std::chrono::milliseconds(200);
constexpr double kClickSeconds = 0.030;

// Seconds from the latest flash at or before `t` (negative before the first).
double since_flash(Clock::time_point origin, Clock::time_point t) {
  const auto from = t - (origin + kFirst);
  if (from < Clock::duration::zero()) return -1;
  return std::chrono::duration<double>(from % kPeriod).count();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned w = 0, h = 0;
  int x = 0, y = 0;
  if (argc != 2 || std::sscanf(argv[1], "%ux%u+%d+%d", &w, &h, &x, &y) != 4) {
    std::fprintf(stderr, "usage: av_flasher WIDTHxHEIGHT+X+Y\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  Window window = XCreateWindow(display, RootWindow(display, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = 48000 * 8 * 40 / 1000;
  attr.prebuf = 48000 * 8 * 10 / 1000;
  attr.minreq = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* sound = pa_simple_new(nullptr, "av flasher", PA_STREAM_PLAYBACK, nullptr, "clicks", &spec, nullptr, &attr,
                                   &error);
  if (sound == nullptr) {
    std::fprintf(stderr, "No sound: %d\n", error);
    return 1;
  }
  const auto origin = Clock::now();
  std::thread clicks([&] {
    std::vector<float> block(2 * 480);
    for (;;) {
      const pa_usec_t latency = pa_simple_get_latency(sound, &error);
      // The first frame of this block is heard after what is queued.
      const auto heard = Clock::now() + std::chrono::microseconds(latency);
      for (std::size_t i = 0; i < 480; ++i) {
        const double s = since_flash(origin, heard + std::chrono::microseconds(i * 1'000'000 / 48000));
        const float v = s >= 0 && s < kClickSeconds ? static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 1000 * s)) : 0.0f;
        block[2 * i] = block[2 * i + 1] = v;
      }
      if (pa_simple_write(sound, block.data(), block.size() * sizeof(float), &error) < 0) return;
    }
  });
  for (long k = 0;; ++k) {
    const auto lit = origin + kFirst + k * kPeriod;
    std::this_thread::sleep_until(lit);
    XSetWindowBackground(display, window, WhitePixel(display, screen));
    XClearWindow(display, window);
    XSync(display, False);
    std::this_thread::sleep_until(lit + kLit);
    XSetWindowBackground(display, window, BlackPixel(display, screen));
    XClearWindow(display, window);
    XSync(display, False);
  }
}
