/*
 * Gives the end-to-end tests their hub accounts, the children's environments, and probes for what
 * a screen shows and a sound server plays. On the screen side, Block paints a window in a fixed
 * colour and find_block searches a capture of the whole screen for that colour. On the sound side,
 * record_output and decode_track run a command that writes raw samples to a file and read them
 * back, and tone_share and audible judge the result. Both commands ask for 48 kHz mono, the rate
 * that tone_share's formula assumes.
 */
#include "client_cli/presentation/tests/support/peers.h"

#include "service/hub_double/hub_double.h"
#include "support/test_support.h"
#include "support/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace telvo::presentation::testing {

namespace fs = std::filesystem;

namespace {

struct PeerAccount {
  const char* token;
  const char* session;
  telvo::testing::HubUser user;
};

// The values are fixed, so the token and session that add_user registers are the same ones that
// secrets_line later hands to the child.
PeerAccount account(Peer who) {
  if (who == Peer::Ann) return {"tokenann00000001", "session-ann", {"ann1", "Ann", "ann@example.test", "111111111"}};
  return {"tokenbob00000002", "session-bob", {"bob1", "Bob", "bob@example.test", "222222222"}};
}

}  // namespace

void add_user(telvo::testing::HubDouble& hub, Peer who) {
  const auto a = account(who);
  hub.add_user(a.token, a.session, a.user);
}

std::string create_weekly_review(telvo::testing::HubDouble& hub) {
  return hub.create_presentation(account(Peer::Ann).token, "Weekly review").id;
}

std::string bobs_presentation(telvo::testing::HubDouble& hub) {
  add_user(hub, Peer::Ann);
  add_user(hub, Peer::Bob);
  return create_weekly_review(hub);
}

// The size check comes before the read of frame[1]. The unsigned cast keeps a byte such as 0xFF at
// 255; as a signed char it could read as -1, the answer for a short frame.
int media_frame_kind(const std::string& frame) {
  return frame.size() >= 23 ? static_cast<unsigned char>(frame[1]) : -1;
}

std::string secrets_line(const telvo::testing::HubDouble& hub, Peer who, const std::string& id) {
  const auto a = account(who);
  return *child_secrets_line({{hub.base_url(), a.token, a.session}, id, std::nullopt}) + "\n";
}

std::vector<std::string> child_env(const std::string& display, const fs::path& home, const std::string& pulse,
                                   const fs::path& ca) {
  std::vector<std::string> env = {"DISPLAY=" + display,
                                   "NO_AT_BRIDGE=1",
                                   "HOME=" + home.string(),
                                   "XDG_DATA_HOME=" + (home / "data").string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                                   "XDG_RUNTIME_DIR=" + home.string(),
                                   "LOCALAPPDATA=" + (home / "local").string()};
  if (!pulse.empty()) env.push_back("PULSE_SERVER=" + pulse);
  if (!ca.empty()) env.push_back("SSL_CERT_FILE=" + ca.string());
  return env;
}

// If the display can't be opened, window_ stays 0 and ok() is false; move() needs an open display,
// so check ok() first.
Block::Block(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
  if (x_ == nullptr) return;
  XSetWindowAttributes a{};
  // Keeps a window manager from moving or framing the window, so it stays at the coordinates
  // given.
  a.override_redirect = True;
  a.background_pixel = (static_cast<unsigned long>(kRed) << 16) | (kGreen << 8) | kBlue;
  window_ = XCreateWindow(x_, DefaultRootWindow(x_), 40, 60, 120, 120, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(x_, window_);
  // Waits until the server has handled the requests, so a capture taken afterwards doesn't race
  // with the mapping.
  XSync(x_, False);
}

Block::~Block() {
  if (x_ != nullptr) XCloseDisplay(x_);
}

void Block::move(int x, int y) {
  XMoveWindow(x_, window_, x, y);
  XSync(x_, False);
}

TwoMonitors::TwoMonitors(const std::string& display, int left) : x_(XOpenDisplay(display.c_str())) {
  if (x_ == nullptr) return;
  const ::Window root = DefaultRootWindow(x_);
  XRRScreenResources* resources = XRRGetScreenResources(x_, root);
  if (resources == nullptr || resources->noutput < 1) {
    if (resources != nullptr) XRRFreeScreenResources(resources);
    return;
  }
  // The id is copied out first because the outputs array is released together with resources.
  RROutput output = resources->outputs[0];
  XRRFreeScreenResources(resources);
  const int width = DisplayWidth(x_, DefaultScreen(x_));
  const int height = DisplayHeight(x_, DefaultScreen(x_));
  telvo::testing::add_monitors(
      x_, {{"LEFT", 0, 0, left, height, false, output}, {"RIGHT", left, 0, width - left, height, true}});
  // Reads the monitors back from the server, so ok_ reflects what it really set up: exactly two
  // active monitors.
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(x_, root, True, &count);
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  ok_ = count == 2;
}

TwoMonitors::~TwoMonitors() {
  if (x_ != nullptr) XCloseDisplay(x_);
}

// Returns nullopt only if the display can't be opened. A failed capture or a screen without the
// colour gives a Found with zero pixels.
std::optional<Found> find_block(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return std::nullopt;
  const int w = DisplayWidth(x, DefaultScreen(x));
  const int h = DisplayHeight(x, DefaultScreen(x));
  XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, w, h, AllPlanes, ZPixmap);
  Found found;
  double sum = 0, column_sum = 0;
  int bottom = 0, right = 0;
  if (image != nullptr) {
    // Samples every second row and column, so pixels is about a quarter of the visible area: an
    // uncovered 120 by 120 block counts 3600.
    for (int row = 0; row < h; row += 2) {
      for (int col = 0; col < w; col += 2) {
        const unsigned long p = XGetPixel(image, col, row);
        const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                  b = static_cast<int>(p & 0xFF);
        if (std::abs(r - kRed) <= kTolerance && std::abs(g - kGreen) <= kTolerance &&
            std::abs(b - kBlue) <= kTolerance) {
          ++found.pixels;
          sum += row;
          column_sum += col;
          bottom = std::max(bottom, row);
          right = std::max(right, col);
        }
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  // Without a match the means below would divide by zero.
  if (found.pixels == 0) return found;
  // On a 640x480 screen an unmoved block matches rows 60 to 178, so row is 119 / 480, about 0.25,
  // and bottom is 178 / 480, about 0.37.
  found.row = sum / static_cast<double>(found.pixels) / h;
  found.column = column_sum / static_cast<double>(found.pixels) / w;
  found.bottom = static_cast<double>(bottom) / h;
  found.right = static_cast<double>(right) / w;
  return found;
}

namespace {

// A missing file gives no samples, and an odd last byte is dropped because the two-byte read
// fails.
std::vector<std::int16_t> read_samples(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::int16_t> samples;
  for (std::int16_t v; in.read(reinterpret_cast<char*>(&v), sizeof v);) samples.push_back(v);
  return samples;
}

}  // namespace

// parec runs until timeout stops it, so the command's status says nothing useful and is ignored; a
// failed capture shows up as few or no samples. The path stands in single quotes and must not
// contain one.
std::vector<std::int16_t> record_output(const telvo::testing::PrivatePulse& pulse, const fs::path& file) {
  (void)telvo::testing::run_command("timeout 1 parec --server=" + pulse.server() +
                                    " -d speakers.monitor --format=s16le --rate=48000 --channels=1 --raw > '" +
                                    file.string() + "' 2>/dev/null");
  return read_samples(file);
}

std::vector<std::int16_t> decode_track(const fs::path& mp4, int track, const fs::path& file) {
  (void)telvo::testing::run_command("ffmpeg -v error -y -i '" + mp4.string() + "' -map 0:a:" + std::to_string(track) +
                                    " -ac 1 -ar 48000 -f s16le '" + file.string() + "' 2>&1");
  return read_samples(file);
}

// a and b hold the filter's last two outputs, and k tunes it to hz. Silence and empty input return
// 0, which avoids dividing by zero energy.
double tone_share(const std::vector<std::int16_t>& samples, double hz) {
  if (samples.empty()) return 0;
  const double k = 2 * std::cos(2 * M_PI * hz / 48000);
  double a = 0, b = 0, energy = 0;
  for (auto v : samples) {
    const double c = v + k * a - b;
    b = a;
    a = c;
    energy += static_cast<double>(v) * v;
  }
  if (energy == 0) return 0;
  // A pure tone of amplitude A gives (A N / 2)^2 in its bin and A^2 N / 2
  // as the sum of squares.
  const double n = static_cast<double>(samples.size());
  // With A = 1000 and N = 48000 both sides are 5.76e14, so a pure tone gives 1. Two equally loud
  // tones give about 0.5 each.
  return (a * a + b * b - k * a * b) / (energy * n / 2);
}

// Less than a tenth of a second (4800 samples) counts as silent. Comparing sums avoids a square
// root: 48000 samples need an energy above 4.8e8.
bool audible(const std::vector<std::int16_t>& samples) {
  if (samples.size() < 4800) return false;
  double energy = 0;
  for (auto v : samples) energy += static_cast<double>(v) * v;
  return energy > static_cast<double>(samples.size()) * 100 * 100;
}

// Loudness is checked separately because tone_share is relative: a very faint pure tone also
// scores near 1.
bool hears_tone(const telvo::testing::PrivatePulse& pulse, const fs::path& file, double hz) {
  const auto samples = record_output(pulse, file);
  return audible(samples) && tone_share(samples, hz) > 0.5;
}

std::optional<nlohmann::json> final_status(const std::string& output) {
  std::istringstream lines(output);
  std::optional<nlohmann::json> found;
  for (std::string l; std::getline(lines, l);) {
    // With exceptions off, a line that isn't JSON gives a discarded value, which fails is_object()
    // and is skipped. Later matches overwrite earlier ones.
    auto v = nlohmann::json::parse(l, nullptr, false);
    if (v.is_object() && v.contains("state") && !v.contains("event")) found = v;
  }
  return found;
}

}  // namespace telvo::presentation::testing
