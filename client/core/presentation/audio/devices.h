// The audio choices of the presentation set-up: the microphones that can be
// picked (their ids are what a Microphone source opens) and the name of the
// output whose sound the system-sound source captures.
#pragma once

#include "common/error.h"

#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::audio {

struct AudioDeviceInfo {
  std::string id;    // passed back unchanged to open that microphone
  std::string name;  // the display name
  bool is_default = false;

  friend bool operator==(const AudioDeviceInfo&, const AudioDeviceInfo&) = default;
};

// Every capture device that is not a monitor of an output, the default one
// first and the others in the server's order. Errors: "Create audio device
// enumerator" (no sound server), "Enumerate microphones".
common::Result<std::vector<AudioDeviceInfo>> list_microphones();

// The default output's display name; nothing on any failure.
std::optional<std::string> default_output_name();

}  // namespace telvo::presentation::audio
