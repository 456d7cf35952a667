#include "client_cli/routes/label.h"

#include <mutex>

namespace telvo::direct {
namespace {

// Written once, read by the viewer: a mutex keeps readers from ever seeing
// a half-written label.
std::mutex label_mutex;
std::optional<std::string> label_value;

}  // namespace

std::optional<std::string> route_label() {
  std::lock_guard lock(label_mutex);
  return label_value;
}

bool set_route_label(std::string_view label) {
  std::lock_guard lock(label_mutex);
  if (label_value) return false;
  label_value.emplace(label);
  return true;
}

namespace testing {
void reset_route_label() {
  std::lock_guard lock(label_mutex);
  label_value.reset();
}
}  // namespace testing

}  // namespace telvo::direct
