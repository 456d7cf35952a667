// The attendee window's side of the presentation benchmark: how many
// pictures the window shows a second. It reads the frame counter
// (counter_blocks.h) from the screen of the attendee's display (DISPLAY),
// in the band of the picture where the counter sits, every 2 ms, and
// counts the readings that differ from the one before: the presenter grabs
// a new counter value with every picture, so each change on the screen is
// one new picture shown.
//
//   shown_probe PICTURE-X PICTURE-Y PICTURE-WIDTH PICTURE-HEIGHT SECONDS
//
// The picture rectangle is where the window shows the 1920 x 1080 stage
// (screen coordinates). Prints "shown CHANGES SECONDS UNREAD SAMPLES".
#include "capture/linux/x11_display.h"
#include "capture/linux/x11_image.h"
#include "counter_blocks.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  using namespace telvo;
  if (argc != 6) {
    std::fprintf(stderr, "usage: shown_probe X Y WIDTH HEIGHT SECONDS\n");
    return 2;
  }
  const int px = std::atoi(argv[1]), py = std::atoi(argv[2]);
  const int pw = std::atoi(argv[3]), ph = std::atoi(argv[4]);
  const double seconds = std::atof(argv[5]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || pw <= 0 || ph <= 0) {
    std::fprintf(stderr, "no display or no picture\n");
    return 1;
  }
  // The counter's two rows of blocks with a block's margin above and below,
  // in stage rows, and the same band on the screen.
  const bench::CounterLayout stage;
  const int band_top = stage.y - stage.block / 4, band_rows = stage.height() + stage.block / 2;
  const double scale = static_cast<double>(ph) / stage.stage_height;
  const int top = py + static_cast<int>(band_top * scale);
  const int rows = static_cast<int>(band_rows * scale);
  bench::CounterLayout band = stage;
  band.y = stage.y - band_top;
  band.stage_height = band_rows;

  // Released before the display it reads.
  auto image = std::make_unique<capture::x11::WindowImage>(display, DefaultRootWindow(display), true);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(pw) * rows);
  std::optional<std::uint16_t> last;
  long changes = 0, unread = 0, samples = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto next = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    next += std::chrono::milliseconds(2);
    std::this_thread::sleep_until(next);
    auto grabbed = image->grab(px, top, static_cast<std::uint64_t>(pw), static_cast<std::uint64_t>(rows));
    if (!grabbed || grabbed->bits_per_pixel != 32) continue;
    for (int y = 0; y < rows; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(grabbed->data + y * grabbed->bytes_per_line);
      std::copy(row, row + pw, pixels.begin() + static_cast<std::ptrdiff_t>(y) * pw);
    }
    ++samples;
    const auto value = bench::read_counter(pixels, static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(rows), band);
    if (!value) {
      ++unread;
      continue;
    }
    if (last && *value != *last) ++changes;
    last = value;
  }
  std::printf("shown %ld %.3f %ld %ld\n", changes, seconds, unread, samples);
  image.reset();
  XCloseDisplay(display);
  return 0;
}
