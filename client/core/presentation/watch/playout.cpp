/*
 * Decides what the window shows from the shared media and state records. next_picture moves
 * current_ on, and take_picture hands it out as it is or through render_paused, depending on the
 * state word and pause flag. is_finished reads the same word and runs its own timer, so the window
 * has to keep calling it for the closing delay to begin and end.
 */
#include "presentation/watch/playout.h"

#include <algorithm>

namespace telvo::presentation::watch {

std::string status_text(const WatchStateData& state) {
  const std::string& word = state.state;
  if (word == "connecting") return "Connecting\u2026";
  if (word == "waiting") return "Waiting for the presenter to let you in\u2026";
  if (word == "watching")
    return state.presenter_online ? std::string() : std::string("The presenter's connection dropped. Waiting\u2026");
  if (word == "denied") return "The presenter did not let you in";
  if (word == "locked") return "The presenter locked the presentation";
  if (word == "removed") return "The presenter removed you";
  if (word == "ended") return "The presentation has ended";
  if (word == "disconnected") return "Disconnected";
  // An error without a text gets the general line below, as does a word not listed here.
  if (word == "error" && !state.error_text.empty()) return state.error_text;
  return "Cannot watch this presentation";
}

bool is_terminal_state(const std::string& state) {
  return state == "ended" || state == "error" || state == "denied" || state == "locked" || state == "removed" ||
         state == "disconnected";
}

void render_paused(std::span<const std::uint32_t> source, std::uint32_t width, std::uint32_t height,
                   std::vector<std::uint32_t>& out) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  out.resize(count);
  // A source shorter than width x height is darkened as far as it goes and the rest becomes black,
  // so no pixels of an earlier call remain in out.
  const std::size_t n = std::min(count, source.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t p = source[i];
    // Each channel is scaled on its own in whole numbers: 255 becomes 8925 / 100 = 89, so white
    // turns into 0x595959.
    const std::uint32_t r = ((p >> 16) & 0xFF) * 35 / 100;
    const std::uint32_t g = ((p >> 8) & 0xFF) * 35 / 100;
    const std::uint32_t b = (p & 0xFF) * 35 / 100;
    out[i] = (r << 16) | (g << 8) | b;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0u);
  if (height <= 3) return;
  const std::int64_t w = width;
  const std::int64_t h = height;
  // For 1920x1080, f is 67, top 405 and c 927, so the bars cover columns 860 to 926 and 994 to
  // 1060, with a gap as wide as one bar. In a very narrow picture c - f is negative, hence the
  // signed types and the clamping in bar.
  const std::int64_t f = std::max<std::int64_t>(h / 16, 2);
  const std::int64_t top = (h - h / 4) / 2;
  const std::int64_t c = w / 2 - f / 2;
  auto bar = [&](std::int64_t first, std::int64_t last) {
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, w - 1);
    for (std::int64_t y = top; y < top + h / 4 && y < h; ++y)
      for (std::int64_t x = first; x <= last; ++x) out[static_cast<std::size_t>(y * w + x)] = 0xFFFFFF;
  };
  bar(c - f, c - 1);
  bar(c + f, c + 2 * f - 1);
}

Playout::Playout(std::shared_ptr<WatchMedia> media, std::shared_ptr<WatchState> state, NowFunction now)
    : media_(std::move(media)), state_(std::move(state)), now_(std::move(now)) {}

bool Playout::next_picture() {
  std::optional<std::int64_t> sound;
  if (media_->sound_clock_valid.load()) sound = media_->sound_clock.load();
  return media_->pictures.take_due(current_, now_(), sound);
}

std::optional<ShownPicture> Playout::take_picture() {
  std::string word;
  bool paused = false;
  {
    // Both values are copied under the lock and used after it, so darkening a picture does not
    // hold up threads that need the state.
    std::lock_guard lock(state_->mutex);
    word = state_->data.state;
    paused = state_->data.paused;
  }
  if (word != "watching" || !current_ || current_->pixels.empty()) return std::nullopt;
  const auto& p = *current_;
  if (!paused) return ShownPicture{p.pixels, p.width, p.height, p.time};
  render_paused(p.pixels, p.width, p.height, paused_pixels_);
  return ShownPicture{paused_pixels_, p.width, p.height, p.time};
}

WatchStatus Playout::status() const {
  std::lock_guard lock(state_->mutex);
  const auto& s = state_->data;
  return {s.state, s.title, s.presenter_name, status_text(s), s.presenter_online, s.paused};
}

bool Playout::is_finished() {
  std::string word;
  {
    std::lock_guard lock(state_->mutex);
    word = state_->data.state;
  }
  if (!is_terminal_state(word)) return false;
  const auto now = now_();
  // Set by the first call that sees a terminal word, not by the change of state itself, so that
  // first call returns false.
  if (!finish_at_) finish_at_ = now;
  return now - *finish_at_ > kFinishDelay;
}

void Playout::set_picture_area(std::uint32_t width, std::uint32_t height) {
  // Qualified because the member of the same name hides the free function.
  watch::set_picture_area(*media_, width, height);
}

void Playout::set_volume(std::uint32_t value) { media_->volume.store(std::min<std::uint32_t>(value, 100)); }
std::uint32_t Playout::volume() const { return media_->volume.load(); }
void Playout::set_sound_muted(bool muted) { media_->sound_muted.store(muted); }
bool Playout::is_sound_muted() const { return media_->sound_muted.load(); }

}  // namespace telvo::presentation::watch
