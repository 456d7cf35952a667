// The presenter's side of the latency benchmark: an X client on the
// presenter's display that draws the frame counter (counter_blocks.h) with
// a new value every few milliseconds and writes, for each value, the
// CLOCK_MONOTONIC instant at which the X server had drawn it. With a
// motion area it also repaints that area with random coloured rectangles
// 30 times a second, so that the encoder has real work.
//
//   counter_painter OUT-FILE [interval-ms] [WxH+X+Y motion area]
//
// Runs until it is ended by a signal. Each value is drawn in one copy from
// a pixmap, so a screen grab sees either the old value or the new one.
#include "clock.h"
#include "capture/linux/x11_display.h"
#include "counter_blocks.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

namespace {

volatile std::sig_atomic_t stopping = 0;

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void sleep_until(std::int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !stopping) {
  }
}

struct Area {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

Window open_window(Display* display, const Area& area) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  const Window window = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: counter_painter OUT-FILE [interval-ms] [WxH+X+Y]\n");
    return 2;
  }
  const long interval_ms = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 4;
  if (interval_ms < 1 || interval_ms > 1000) {
    std::fprintf(stderr, "The interval must be 1 to 1000 ms\n");
    return 2;
  }
  Area motion;
  if (argc > 3 && std::sscanf(argv[3], "%ux%u+%d+%d", &motion.width, &motion.height, &motion.x, &motion.y) != 4) {
    std::fprintf(stderr, "The motion area must read WxH+X+Y\n");
    return 2;
  }
  const std::unique_ptr<std::FILE, CloseFile> out(std::fopen(argv[1], "w"));
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  auto opened = telvo::capture::x11::open_display();
  if (!opened) {
    std::fprintf(stderr, "Cannot open the display\n");
    return 1;
  }
  Display* display = opened->get();
  std::signal(SIGTERM, [](int) { stopping = 1; });
  std::signal(SIGINT, [](int) { stopping = 1; });

  const telvo::bench::CounterLayout layout;
  const int screen = DefaultScreen(display);
  const unsigned long white = WhitePixel(display, screen);
  const unsigned long black = BlackPixel(display, screen);
  const Area counter_area{layout.x, layout.y, static_cast<unsigned>(layout.width()),
                          static_cast<unsigned>(layout.height())};
  const Window counter = open_window(display, counter_area);
  const Pixmap pixmap = XCreatePixmap(display, counter, counter_area.width, counter_area.height,
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
  const GC gc = XCreateGC(display, counter, 0, nullptr);
  const Window moving = motion.width > 0 && motion.height > 0 ? open_window(display, motion) : 0;
  std::mt19937 random(7);
  const std::int64_t step = interval_ms * 1'000'000;
  constexpr std::int64_t kMotionStep = 1'000'000'000 / 30;

  std::uint16_t value = 0;
  std::int64_t next = monotonic_ns();
  std::int64_t next_motion = next;
  while (!stopping) {
    ++value;
    for (int row = 0; row < 2; ++row)
      for (int bit = 0; bit < telvo::bench::kCounterBits; ++bit) {
        XSetForeground(display, gc, telvo::bench::block_is_white(value, row, bit) ? white : black);
        XFillRectangle(display, pixmap, gc, bit * layout.block, row * layout.block,
                       static_cast<unsigned>(layout.block), static_cast<unsigned>(layout.block));
      }
    XCopyArea(display, pixmap, counter, gc, 0, 0, counter_area.width, counter_area.height, 0, 0);
    XSync(display, False);
    std::fprintf(out.get(), "%u %lld\n", static_cast<unsigned>(value), static_cast<long long>(monotonic_ns()));
    std::fflush(out.get());
    if (moving && monotonic_ns() >= next_motion) {
      next_motion += kMotionStep;
      for (int i = 0; i < 60; ++i) {
        XSetForeground(display, gc, random() & 0xFFFFFF);
        const int w = static_cast<int>(random() % (motion.width / 4 + 1)) + 8;
        const int h = static_cast<int>(random() % (motion.height / 4 + 1)) + 8;
        XFillRectangle(display, moving, gc, static_cast<int>(random() % motion.width) - w / 2,
                       static_cast<int>(random() % motion.height) - h / 2, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
      }
      XFlush(display);
    }
    next += step;
    sleep_until(next);
  }
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  return 0;
}
