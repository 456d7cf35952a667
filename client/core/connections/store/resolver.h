// The development resolver: fixed endpoints for Device IDs from a local JSON
// file (default <data>/config/resolver.json), so that a Controller can reach
// a Host by its ID without the online service.
//
//   {"schemaVersion": 1, "endpoints": {"7ZZZZ-...": "127.0.0.1:9000"}}
#pragma once

#include "common/error.h"
#include "connections/identity/device_id.h"

#include <filesystem>
#include <string>

namespace telvo::connections {

inline constexpr std::size_t kMaxResolverFileBytes = 1048576;

// The endpoint listed for `id`, written back in the standard socket address
// form ("[::1]:9000", "127.0.0.1:9000"). Reads the file afresh on every call
// and never writes it.
common::Result<std::string> resolve_development_endpoint(const std::filesystem::path& file, const DeviceId& id);

// "<data>/config/resolver.json".
std::filesystem::path default_resolver_path(const std::filesystem::path& data_dir);

// Parses a literal socket address: IPv4 "a.b.c.d:port" or IPv6
// "[address]:port", no host names. Returns its standard text.
common::Result<std::string> parse_socket_address(std::string_view text, bool* unspecified_or_zero_port = nullptr);

}  // namespace telvo::connections
