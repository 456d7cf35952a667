// The presentation log captured in memory for the tests that check what the
// media modules log. One at a time per test program: it installs the
// program-wide logging and resets it when it goes.
#pragma once

#include "common/log.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::presentation::testing {

class LogCapture {
public:
  // `pattern` as spdlog writes each line ("%l %v": level and text).
  explicit LogCapture(std::size_t lines = 256, const std::string& pattern = "%l %v")
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(lines)) {
    common::log::reset_for_testing();
    sink_->set_pattern(pattern);
    installed_ = common::log::install(*common::log::Filter::parse("telvo_presentation=info"), sink_).has_value();
  }
  ~LogCapture() { common::log::reset_for_testing(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool installed() const { return installed_; }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Whether a line holds `text`.
  bool logged(std::string_view text) const {
    for (const auto& line : sink_->last_formatted()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Whether a line starts with `text`.
  bool logged_line(std::string_view text) const {
    for (const auto& line : sink_->last_formatted()) {
      if (line.rfind(text, 0) == 0) return true;
    }
    return false;
  }

private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  bool installed_ = false;
};

}  // namespace telvo::presentation::testing
