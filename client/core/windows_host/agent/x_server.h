// The X server of the sign-in display, known before a single byte (the
// authority cookie least of all) is sent to it.
//
// Xlib connects by display number: first to the abstract socket
// "@/tmp/.X11-unix/X<n>", which any local user can bind, then to the file
// "/tmp/.X11-unix/X<n>". Neither says who listens. So the calling thread is
// given mount and network namespaces of its own (once): its abstract socket
// namespace is empty, and its /tmp/.X11-unix is a private folder holding
// one socket, the server's listening socket found in the real folder (which
// stays reachable inside it as ".system"), pinned by inode and checked. Every X connection that thread
// opens by display number, later reconnections included, reaches that
// checked server or nothing. The rest of the process sees the system as it
// is.
//
// The check: the real /tmp/.X11-unix is a root-owned folder (sticky when
// others may write to it), the socket a socket owned by root or by the
// server's own user, and the credentials of the listener (SO_PEERCRED of a
// connection to it) are ones the caller trusts.
#pragma once

#include "windows_host/pipe/protocol.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace telvo::windows_host::security {
class ProcessHandle;
}

namespace telvo::windows_host::agent {

struct ServerCredentials {
  uid_t uid = 0;
  pid_t pid = 0;
  // The listening process itself, taken from the socket: what is read under
  // its number counts only while this shows it still running (the number
  // alone could name another process by then).
  std::shared_ptr<const security::ProcessHandle> process;
};

// The display number of ":N" or ":N.S"; nullopt for anything else.
std::optional<unsigned> display_number(std::string_view display);

// Checks the server listening for display `number` and makes it the only
// one the calling thread can reach under that number. Errors carry no
// report; the caller gives them its stage.
PipeResult<ServerCredentials> pin_display_server(unsigned number,
                                                 const std::function<bool(const ServerCredentials&)>& trusted);

}  // namespace telvo::windows_host::agent
