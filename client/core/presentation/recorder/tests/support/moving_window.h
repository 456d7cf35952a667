// An X client for recordings: a white window that moves across the screen
// of `display` until destroyed.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace telvo::presentation::recorder::testing {

class MovingWindow {
public:
  explicit MovingWindow(const std::string& display);
  ~MovingWindow();
  MovingWindow(const MovingWindow&) = delete;
  MovingWindow& operator=(const MovingWindow&) = delete;
  bool mapped() const { return mapped_.load(); }

private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> mapped_{false};
  std::thread thread_;
};

}  // namespace telvo::presentation::recorder::testing
