// What the presentation tests with both built children share: the
// children's environment (their own display, sound server and folders), a
// coloured block on the presenter's screen and where it shows on a screen,
// the sound that a private sound server plays and the tones in it, and the
// presenter's final status line.
#pragma once

#include "client_cli/presentation/lines.h"
#include "support/private_pulse.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace telvo::testing {
class HubDouble;
}

namespace telvo::presentation::testing {

// Ann, who presents, and Bob, who watches, as users of the hub double.
enum class Peer { Ann, Bob };
void add_user(telvo::testing::HubDouble& hub, Peer who);
// Ann's presentation "Weekly review" on the hub double; its id.
std::string create_weekly_review(telvo::testing::HubDouble& hub);
// Ann's presentation "Weekly review" on the hub double, with Ann and Bob as
// users, so that Bob may watch it; its id.
std::string bobs_presentation(telvo::testing::HubDouble& hub);
// The line (with its newline) that a child reads first, its secrets for
// `who`'s session of presentation `id`.
std::string secrets_line(const telvo::testing::HubDouble& hub, Peer who, const std::string& id);

// The block's colour and how far a decoded pixel may lie from it on each
// channel (H.264 at the presentation's rate and the colour conversions).
constexpr int kRed = 0xE0, kGreen = 0x30, kBlue = 0x30;
constexpr int kTolerance = 48;

// A child's environment: its display, its sound server, its user folders
// under `home` and the test authority for the hub double (an empty sound
// server or authority is left out).
std::vector<std::string> child_env(const std::string& display, const std::filesystem::path& home,
                                   const std::string& pulse, const std::filesystem::path& ca);

// A plain window of the block's colour on a screen, moved by the test.
class Block {
public:
  explicit Block(const std::string& display);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  bool ok() const { return x_ != nullptr; }
  void move(int x, int y);

private:
  Display* x_;
  unsigned long window_ = 0;
};

// Two monitors side by side on a screen whose single output is `output`
// wide: the left one (`left` wide, on the output) and the right one (the
// rest, primary, so the monitor list names it first). They last while the
// object holds its connection.
class TwoMonitors {
public:
  TwoMonitors(const std::string& display, int left);
  ~TwoMonitors();
  TwoMonitors(const TwoMonitors&) = delete;
  TwoMonitors& operator=(const TwoMonitors&) = delete;
  bool ok() const { return ok_; }

private:
  Display* x_;
  bool ok_ = false;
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
std::optional<Found> find_block(const std::string& display);

// One second of what the server's "speakers" output plays, as 48 kHz mono
// samples (`file` holds them on the way).
std::vector<std::int16_t> record_output(const telvo::testing::PrivatePulse& pulse, const std::filesystem::path& file);
// 48 kHz mono samples of an audio track of a recording, decoded by ffmpeg.
std::vector<std::int16_t> decode_track(const std::filesystem::path& mp4, int track, const std::filesystem::path& file);
// The share of the samples' energy at `hz` (Goertzel): about 1 for a pure
// tone of that frequency, near 0 without it.
double tone_share(const std::vector<std::int16_t>& samples, double hz);
// Whether the samples are loud enough to be heard (RMS over 100).
bool audible(const std::vector<std::int16_t>& samples);
// Whether a second of the output is mostly a tone of `hz`, loud enough to
// be heard.
bool hears_tone(const telvo::testing::PrivatePulse& pulse, const std::filesystem::path& file, double hz);

// The kind of a sealed media frame as the hub double received it (1
// pictures, 2 sound, 3 stream settings, 4 voice: the byte after the
// version), or -1 for one too short to be sealed.
int media_frame_kind(const std::string& frame);

// The last line of a presenter's output that is a status (not an event).
std::optional<nlohmann::json> final_status(const std::string& output);

}  // namespace telvo::presentation::testing
