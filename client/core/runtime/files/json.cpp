/*
 * Copies the status record into a JSON object field by field, leaving out shared_files and
 * start_pending. state_json holds the link's mutex for the whole copy, so the members come from
 * one moment.
 */
#include "runtime/files/json.h"

#include "runtime/files/link.h"

namespace telvo::files {

nlohmann::json state_to_json(const FileState& s) {
  nlohmann::json out = nlohmann::json::object();
  out["status"] = s.status;
  out["busy"] = s.busy;
  out["paused"] = s.paused;
  out["revision"] = s.revision;
  out["conflict"] = s.conflict;
  out["browser_generation"] = s.browser_generation;
  out["bytes"] = s.bytes;
  out["total"] = s.total;
  out["outcome"] = s.outcome;
  out["closed"] = s.closed;
  // Null means that no remote listing is held; a listing of an empty folder gives an object with
  // an empty entries array.
  if (!s.remote) {
    out["remote"] = nullptr;
  } else {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : s.remote->entries) {
      entries.push_back({{"name", e.name()}, {"size", e.size()}, {"directory", e.is_directory()}});
    }
    out["remote"] = {{"path", s.remote->path},
                     {"error", s.remote->error},
                     {"truncated", s.remote->truncated},
                     {"entries", std::move(entries)}};
  }
  return out;
}

nlohmann::json state_json(const FileSession& session) {
  auto& link = *session.link();
  std::lock_guard lock(link.mutex);
  return state_to_json(link.state);
}

}  // namespace telvo::files
