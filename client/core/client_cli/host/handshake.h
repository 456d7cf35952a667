// The password handshake of a Host session: lock-out check, challenge,
// at most the configured time for the answer, verification and refusal.
#pragma once

#include "client_cli/host/session.h"

namespace telvo::lib {

// Success when the Controller proved the password. On a refusal the verdict
// has been written (under the time limit) and the error is the session's.
boost::asio::awaitable<common::Result<void>> password_handshake(HostSessionArgs& args,
                                                                std::vector<std::uint8_t>& buffer);

// Writes one handshake frame within `limit`; the transport error's text, or
// a time-out, as an error.
boost::asio::awaitable<common::Result<void>> write_within(HostStream& stream,
                                                          const SessionMessage& message,
                                                          std::vector<std::uint8_t>& buffer,
                                                          std::chrono::milliseconds limit);

}  // namespace telvo::lib
