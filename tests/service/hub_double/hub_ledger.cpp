// What the hub double keeps and records: the callers it knows, and the
// answers to the five HTTP calls (scripted or the service's own).
#include "service/hub_double/hub_http.h"
#include "service/hub_double/hub_impl.h"

#include <cctype>

namespace telvo::testing {

std::optional<HubUser> HubLedger::caller(const HubHttpRecord& r) const {
  const std::string token = r.header("X-Device-Token").value_or("");
  const std::string authorization = r.header("Authorization").value_or("");
  auto it = users.find(token);
  if (it != users.end()) {
    if (authorization != "Bearer " + it->second.first) return std::nullopt;
    return it->second.second;
  }
  HubUser user;
  for (char c : token) {
    if (std::isalnum(static_cast<unsigned char>(c)) && user.id.size() < 16) user.id.push_back(c);
  }
  user.name = "User " + user.id;
  user.email = user.id + "@example.test";
  user.device_id = user.id;
  return user;
}

HubHttpReply HubLedger::answer(const HubHttpRecord& r) {
  std::lock_guard lock(mutex);
  if (hook) {
    if (auto scripted = hook(r)) return *scripted;
  }
  return answer_http(state, caller(r), r);
}

}  // namespace telvo::testing
