// The session's HostServicePort over the host-service pipe client.
#pragma once

#include "client_cli/host/ports.h"

namespace telvo::lib {

// Blocking (up to 5 s): starts the client's pipe worker; with `enabled`
// false it never contacts the service (not enrolled, no Ctrl+Alt+Del).
common::Result<std::shared_ptr<HostServicePort>> spawn_host_service(bool enabled);

}  // namespace telvo::lib
