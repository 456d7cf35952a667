#include "codec/captured_frame.h"

#include <chrono>

namespace telvo::capture {

std::uint64_t unix_time_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace telvo::capture
