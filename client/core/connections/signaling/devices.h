// Device registration (the Remote ID), presence of devices and resolution of
// a device to its network endpoint.
#pragma once

#include "connections/signaling/client.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::signaling {

// Registers this installation; returns the Remote ID and keeps it (saving
// only when it changed). A 426 leaves its notice in the client; a 401 while
// signed in signs the client out.
Result<connections::DeviceId> register_device(SignalingClient& client, std::uint16_t port);
Result<void> unregister_device(SignalingClient& client);
// The ids of `device_ids` that are online, as the service lists them.
Result<std::vector<std::string>> query_presence(SignalingClient& client, const std::vector<std::string>& device_ids);
// The endpoint of a device as "a.b.c.d:port" or "[v6]:port".
Result<std::string> resolve_device(SignalingClient& client, std::string_view device_id);

// The name sent at registration: computer_name() cut to 128 characters, or
// "Remote computer" when there is none.
std::string registration_name();

}  // namespace telvo::signaling
