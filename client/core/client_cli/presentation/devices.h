// What a presentation or recording can use: the screens, microphones,
// system sound output and cameras, listed afresh on every call from the
// media layer's lists, which come in through DeviceSources so the launcher
// can be run and tested without them.
#pragma once

#include "client_cli/presentation/views.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation {

struct DeviceSources {
  // The monitor labels, in the order of the monitor list.
  std::function<std::vector<std::string>()> screens;
  // The capture devices and the name of the default output device; nullopt
  // for a family the sound server could not list.
  std::function<std::optional<std::vector<MicrophoneChoice>>()> microphones;
  std::function<std::optional<std::string>()> output_name;
  std::function<std::vector<CameraChoice>()> cameras;
};

// The lists of every source; a missing source or failed family is empty,
// and "available" tells whether a screen was listed.
PresentationDevices device_lists(const DeviceSources& sources);

}  // namespace telvo::presentation
