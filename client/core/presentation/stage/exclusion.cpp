// The process-wide registry of windows kept out of this program's grabs.
#include <algorithm>
#include <mutex>

#include "presentation/stage/stage.h"

namespace telvo::presentation::stage {

namespace {

std::mutex registry_mutex;
std::vector<WindowId> registry;

}  // namespace

void exclude_from_capture(WindowId window) {
  if (window == 0) return;
  std::lock_guard lock(registry_mutex);
  if (std::find(registry.begin(), registry.end(), window) == registry.end()) registry.push_back(window);
}

void include_in_capture(WindowId window) {
  std::lock_guard lock(registry_mutex);
  std::erase(registry, window);
}

std::vector<WindowId> excluded_windows() {
  std::lock_guard lock(registry_mutex);
  return registry;
}

}  // namespace telvo::presentation::stage
