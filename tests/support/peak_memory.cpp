/*
 * Reads figures from /proc/self/status, whose kB counts are multiplied into bytes, and resets the
 * peak through /proc/self/clear_refs.
 */
#include "support/peak_memory.h"

#include <fstream>

namespace telvo::testing {

std::size_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  // The write is buffered, so a refusal may show only once close() has flushed it.
  return !clear.fail();
}

}  // namespace telvo::testing
