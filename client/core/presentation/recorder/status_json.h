// The recorder's status as the presentation child writes it: one compact
// JSON object, keys in the order of RecorderStatus, absent values as null.
#pragma once

#include "presentation/recorder/types.h"

#include <string>

namespace telvo::presentation::recorder {

std::string status_json(const RecorderStatus& status);

}  // namespace telvo::presentation::recorder
