/*
 * Renders an Error's list of messages, outermost first, as one line or as a report, and turns
 * errno values into text.
 */
#include "common/error.h"

#include <cstring>

namespace telvo::common {

const std::string& Error::message() const {
  // Returned by reference for an empty chain, so it has to outlive the call.
  static const std::string empty;
  return chain_.empty() ? empty : chain_.front();
}

std::string Error::chain_text() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string Error::report() const {
  std::string out = "Error: " + message();
  if (has_causes()) {
    out += "\n\nCaused by:\n";
    for (size_t i = 1; i < chain_.size(); ++i) {
      out += "    ";
      out += chain_[i];
      if (i + 1 < chain_.size()) out += '\n';
    }
  }
  return out;
}

std::string errno_text(int errno_value) {
  char buffer[256];
  // GNU strerror_r returns the message pointer (which may not be `buffer`).
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  // Copied into the returned string here, because the pointer may lead into the local buffer.
  return text;
}

}  // namespace telvo::common
