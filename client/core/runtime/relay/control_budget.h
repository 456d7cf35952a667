// How many control frames (pings and pongs) a relay may send. A relay pings
// now and then to keep the connection alive; one that sends control frames
// without end would keep a tunnel's read busy answering them for ever, so
// past the budget the tunnel is closed.
#pragma once

#include <chrono>

namespace telvo::relay {

inline constexpr int kControlFramesPerWindow = 100;
inline constexpr std::chrono::seconds kControlFrameWindow{10};

class ControlFrameBudget {
public:
  // Counts one frame seen at `now`; false once more than the budget arrived
  // within one window (windows start at the first frame after the last).
  bool take(std::chrono::steady_clock::time_point now) {
    if (count_ == 0 || now - window_start_ >= kControlFrameWindow) {
      window_start_ = now;
      count_ = 0;
    }
    return ++count_ <= kControlFramesPerWindow;
  }

private:
  std::chrono::steady_clock::time_point window_start_{};
  int count_ = 0;
};

}  // namespace telvo::relay
