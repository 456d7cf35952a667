#include "client_cli/controller/controller.h"

#include "connections/store/resolver.h"

namespace telvo::lib {

common::Result<std::string> resolve_device_endpoint(const connections::DeviceId& device_id,
                                                    const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resolver_path) {
  if (resolver_path) return connections::resolve_development_endpoint(*resolver_path, device_id);
  if (device_id.text().size() == 9) {
    // Remote IDs are resolved by the online service, whose client is not part
    // of this build.
    return common::fail("Online service is not available in this build: cannot resolve Remote ID " +
                        device_id.text());
  }
  return connections::resolve_development_endpoint(connections::default_resolver_path(data_dir), device_id);
}

}  // namespace telvo::lib
