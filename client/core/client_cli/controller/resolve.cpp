#include "client_cli/controller/controller.h"

#include "connections/signaling/client.h"
#include "connections/signaling/devices.h"
#include "connections/store/resolver.h"

namespace telvo::lib {

common::Result<std::string> resolve_device_endpoint(const connections::DeviceId& device_id,
                                                    const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resolver_path) {
  if (resolver_path) return connections::resolve_development_endpoint(*resolver_path, device_id);
  if (device_id.is_remote_id()) {
    // Remote IDs are known to the online service.
    auto client = signaling::open_client(data_dir);
    if (!client) return std::unexpected(client.error());
    auto endpoint = signaling::resolve_device(*client, device_id.text());
    if (!endpoint) return std::unexpected(endpoint.error());
    return std::move(*endpoint);
  }
  return connections::resolve_development_endpoint(connections::default_resolver_path(data_dir), device_id);
}

}  // namespace telvo::lib
