/*
 * Asks each source at most once per call and copies the answers into one record, where an unset
 * source or a failed query leaves its list or text empty.
 */
#include "client_cli/presentation/devices.h"

namespace telvo::presentation {

PresentationDevices device_lists(const DeviceSources& sources) {
  PresentationDevices d;
  if (sources.screens) {
    const std::vector<std::string> labels = sources.screens();
    // The position in the list becomes the screen's number.
    for (std::size_t i = 0; i < labels.size(); ++i) d.screens.push_back({static_cast<std::uint32_t>(i), labels[i]});
  }
  if (sources.microphones) d.microphones = sources.microphones().value_or(std::vector<MicrophoneChoice>{});
  if (sources.output_name) d.system_output = sources.output_name().value_or("");
  if (sources.cameras) d.cameras = sources.cameras();
  d.available = !d.screens.empty();
  return d;
}

}  // namespace telvo::presentation
