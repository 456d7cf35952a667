#include "client_cli/presentation/timestamp.h"

#include "client_cli/launcher/messages.h"

namespace telvo::presentation {

// The launcher names its session recordings with the same stamp.
std::string timestamp_name(std::chrono::sys_seconds now) { return launcher::recording_timestamp(now); }

std::string timestamp_name() {
  return timestamp_name(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace telvo::presentation
