#include "connections/signaling/service_override.h"

#include "connections/records/text.h"
#include "connections/signaling/origin.h"

#include <cstdlib>

namespace telvo::signaling {

common::Result<std::optional<std::string>> service_override(const char* variable, const std::string& refusal) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr) return std::optional<std::string>{};
  std::string_view value = connections::trim_unicode(raw);
  if (value.empty()) return std::optional<std::string>{};
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  const bool https = value.starts_with("https://");
  const bool local = value.starts_with("http://") && is_loopback_url(value);
  if (!https && !local) return common::fail(refusal);
  return std::optional<std::string>(std::string(value));
}

}  // namespace telvo::signaling
