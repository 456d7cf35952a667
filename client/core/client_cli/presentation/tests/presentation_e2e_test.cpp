// A presentation between the two built children against the hub double,
// each on its own private X server and sound server: the presenter goes
// live, admits the attendee, whose window shows the presenter's screen (a
// coloured block that the test moves) and plays its tone, a chat line crosses both ways, and
// the end finishes both children.
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/tests/support/piped_child.h"
#include "service/hub_double/hub_double.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace telvo::presentation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;

// The block's colour and how far a decoded pixel may lie from it on each
// channel (H.264 at the presentation's rate and the colour conversions).
constexpr int kRed = 0xE0, kGreen = 0x30, kBlue = 0x30;
constexpr int kTolerance = 48;

std::vector<std::string> child_env(const std::string& display, const fs::path& home, const std::string& pulse,
                                   const fs::path& ca) {
  return {"DISPLAY=" + display,
          "NO_AT_BRIDGE=1",
          "HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_RUNTIME_DIR=" + home.string(),
          "LOCALAPPDATA=" + (home / "local").string(),
          "PULSE_SERVER=" + pulse,
          "SSL_CERT_FILE=" + ca.string()};
}

// A plain coloured window on the presenter's screen, moved by the test.
class Block {
public:
  explicit Block(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    if (x_ == nullptr) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = (static_cast<unsigned long>(kRed) << 16) | (kGreen << 8) | kBlue;
    window_ = XCreateWindow(x_, DefaultRootWindow(x_), 40, 60, 120, 120, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(x_, window_);
    XSync(x_, False);
  }
  ~Block() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }
  void move(int x, int y) {
    XMoveWindow(x_, window_, x, y);
    XSync(x_, False);
  }

private:
  Display* x_;
  ::Window window_ = 0;
};

// Where the block's colour lies on a screen: the mean row and column of the
// matching pixels and the lowest and rightmost of them as shares of the
// screen's height and width, with their count.
struct Found {
  double row = 0;
  double column = 0;
  double bottom = 0;
  double right = 0;
  long pixels = 0;
};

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
  if (found.pixels == 0) return found;
  found.row = sum / static_cast<double>(found.pixels) / h;
  found.column = column_sum / static_cast<double>(found.pixels) / w;
  found.bottom = static_cast<double>(bottom) / h;
  found.right = static_cast<double>(right) / w;
  return found;
}

// The power of `hz` in 48 kHz mono samples (Goertzel).
double tone_power(const std::vector<std::int16_t>& samples, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 48000);
  double a = 0, b = 0;
  for (auto v : samples) {
    const double c = v + k * a - b;
    b = a;
    a = c;
  }
  return a * a + b * b - k * a * b;
}

// Whether a second of the sound server's output is mostly the 440 Hz tone,
// loud enough to be heard.
bool hears_tone(const telvo::testing::PrivatePulse& pulse, const fs::path& file) {
  (void)telvo::testing::run_command("timeout 1 parec --server=" + pulse.server() +
                                    " -d speakers.monitor --format=s16le --rate=48000 --channels=1 --raw > '" +
                                    file.string() + "' 2>/dev/null");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::int16_t> samples;
  for (std::int16_t v; in.read(reinterpret_cast<char*>(&v), sizeof v);) samples.push_back(v);
  if (samples.size() < 4800) return false;
  // A pure tone of amplitude A gives (A N / 2)^2 in its bin and A^2 N / 2
  // as the sum of squares: the share of the sound's energy in the bin.
  double energy = 0;
  for (auto v : samples) energy += static_cast<double>(v) * v;
  const double n = static_cast<double>(samples.size());
  return energy > n * 100 * 100 && tone_power(samples, 440) / (energy * n / 2) > 0.5;
}

std::optional<nlohmann::json> final_status(const std::string& output) {
  std::istringstream lines(output);
  std::optional<nlohmann::json> found;
  for (std::string l; std::getline(lines, l);) {
    auto v = nlohmann::json::parse(l, nullptr, false);
    if (v.is_object() && v.contains("state") && !v.contains("event")) found = v;
  }
  return found;
}

TEST(Presentation, TheAttendeeWatchesTheStageChatsAndBothEndTogether) {
  telvo::testing::PrivateXvfb stage{24, 640, 480};
  telvo::testing::PrivateXvfb seat{24, 800, 600};
  ASSERT_FALSE(stage.display().empty());
  ASSERT_FALSE(seat.display().empty());
  telvo::testing::PrivatePulse ann_sound({.sinks = {"speakers"}, .sources = {}});
  telvo::testing::PrivatePulse bob_sound({.sinks = {"speakers"}, .sources = {}});
  ASSERT_TRUE(ann_sound.running());
  ASSERT_TRUE(bob_sound.running());
  telvo::testing::HubDouble hub;
  hub.add_user("tokenann00000001", "session-ann", {"ann1", "Ann", "ann@example.test", "111111111"});
  hub.add_user("tokenbob00000002", "session-bob", {"bob1", "Bob", "bob@example.test", "222222222"});
  const auto created = hub.create_presentation("tokenann00000001", "Weekly review");
  telvo::testing::TempDir ann_home, bob_home;

  Block block(stage.display());
  ASSERT_TRUE(block.ok());

  // The presenter's computer sound: a 440 Hz tone on its output.
  ann_sound.pactl("load-module module-sine sink=speakers frequency=440");
  Child ann({TELVO_CLI_PATH, "present-record", "--broadcast", "--mic", "off", "--fps", "15"},
            child_env(stage.display(), ann_home.path(), ann_sound.server(), hub.ca_file()));
  ann.write(*child_secrets_line({{hub.base_url(), "tokenann00000001", "session-ann"}, created.id, std::nullopt}) +
            "\n");
  ASSERT_TRUE(ann.wait_for_output(R"({"event":"connected"})", 60s)) << ann.output();

  Child bob({TELVO_CLI_PATH, "present-watch"},
            child_env(seat.display(), bob_home.path(), bob_sound.server(), hub.ca_file()));
  bob.write(*child_secrets_line({{hub.base_url(), "tokenbob00000002", "session-bob"}, created.id, std::nullopt}) +
            "\n");
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 2; }, 60s));

  // Nothing plays on the attendee's output before it watches.
  EXPECT_FALSE(hears_tone(bob_sound, bob_home.path() / "before.raw"));

  // The presenter admits the attendee, who then watches.
  ann.write(R"({"command":"admit","attendee":"bob1"})" "\n");
  ASSERT_TRUE(bob.wait_for_output(R"("state":"watching")", 60s)) << bob.output();

  // The block near the top of the stage shows near the top of the
  // attendee's picture, then near its bottom once moved, and whole in the
  // bottom right corner (the presenter's controls, painted out of the
  // pictures, lie at the top and the right while shown). The attendee's
  // screen has the stage's shape, so shares of it are shares of the stage.
  std::optional<Found> left, right, corner;  // before and after the moves
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    left = find_block(seat.display());
    return left && left->pixels > 200 && left->row < 0.4;
  }, 60s)) << bob.output();
  block.move(40, 220);
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    right = find_block(seat.display());
    return right && right->row > 0.5 && std::abs(right->pixels - left->pixels) <= left->pixels * 3 / 10;
  }, 60s)) << bob.output();
  // Stage columns 520 to 639 and rows 360 to 479 of 640 x 480: centred at
  // 0.906 of the width and 0.875 of the height, out to both edges.
  block.move(520, 360);
  EXPECT_TRUE(telvo::testing::wait_until([&] {
    corner = find_block(seat.display());
    return corner && std::abs(corner->column - 0.906) < 0.02 && std::abs(corner->row - 0.875) < 0.02 &&
           corner->right > 0.99 && corner->bottom > 0.99 &&
           std::abs(corner->pixels - left->pixels) <= left->pixels / 10;
  }, 60s)) << "row " << corner.value_or(Found{}).row << ", column " << corner.value_or(Found{}).column
           << ", to " << corner.value_or(Found{}).bottom << " and " << corner.value_or(Found{}).right << ", "
           << corner.value_or(Found{}).pixels << " of " << left->pixels << " pixels\n" << bob.output();

  // The presenter's tone plays on the attendee's output.
  EXPECT_TRUE(telvo::testing::wait_until([&] { return hears_tone(bob_sound, bob_home.path() / "heard.raw"); }, 60s));

  // A chat line each way.
  ann.write(R"({"command":"chat","text":"Welcome, Bob","to":"all"})" "\n");
  EXPECT_TRUE(bob.wait_for_output("Welcome, Bob", 60s)) << bob.output();
  bob.write(R"({"command":"chat","text":"Thanks, Ann"})" "\n");
  EXPECT_TRUE(ann.wait_for_output("Thanks, Ann", 60s)) << ann.output();

  // The end: both hear "ended", the presenter prints its final status, and
  // the attendee's window closes by itself.
  ann.write(R"({"command":"end"})" "\n");
  EXPECT_EQ(ann.wait(60s), 0) << ann.output();
  EXPECT_EQ(bob.wait(60s), 0) << bob.output();
  EXPECT_NE(ann.output().find(R"("ended")"), std::string::npos) << ann.output();
  EXPECT_NE(bob.output().find(R"({"event":"state","state":"ended")"), std::string::npos) << bob.output();
  const auto status = final_status(ann.output());
  ASSERT_TRUE(status) << ann.output();
  EXPECT_EQ((*status)["width"], 640);
  EXPECT_EQ((*status)["height"], 480);
}

}  // namespace
}  // namespace telvo::presentation
