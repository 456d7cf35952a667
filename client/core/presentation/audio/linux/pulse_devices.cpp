/*
 * Answers the set-up's device questions, each over a short-lived connection that closes on return.
 * The calls block while the server answers, and share no state with a running capture.
 */
#include "presentation/audio/devices.h"

#include "presentation/audio/linux/pulse_connection.h"

#include <algorithm>

namespace telvo::presentation::audio {

common::Result<std::vector<AudioDeviceInfo>> list_microphones() {
  auto connection = pulse::Connection::open("telvo devices");
  if (!connection) return common::fail("Create audio device enumerator", connection.error());
  // No default (or none readable) marks no entry.
  std::string default_source;
  if (auto defaults = (*connection)->defaults()) default_source = defaults->source;
  auto sources = (*connection)->sources();
  if (!sources) return common::fail("Enumerate microphones", sources.error());
  std::vector<AudioDeviceInfo> list;
  for (const auto& source : *sources) {
    if (source.is_monitor) continue;
    list.push_back({source.name, source.description, !default_source.empty() && source.name == default_source});
  }
  // The stable sort moves only the default entry: A, B (default), C becomes B, A, C.
  std::stable_sort(list.begin(), list.end(),
                   [](const AudioDeviceInfo& a, const AudioDeviceInfo& b) { return a.is_default && !b.is_default; });
  return list;
}

std::optional<std::string> default_output_name() {
  auto connection = pulse::Connection::open("telvo devices");
  if (!connection) return std::nullopt;
  auto defaults = (*connection)->defaults();
  // A server without a default output gives an empty name, which ends here before any lookup.
  if (!defaults || defaults->sink.empty()) return std::nullopt;
  auto sink = (*connection)->sink(defaults->sink);
  if (!sink) return std::nullopt;
  // Holds the sink's plain name when the server has no description for it.
  return sink->description;
}

}  // namespace telvo::presentation::audio
