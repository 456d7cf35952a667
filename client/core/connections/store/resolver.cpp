#include "connections/store/resolver.h"

#include "connections/identity/data_dir.h"
#include "connections/records/file_read.h"
#include "connections/records/json_reader.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>

namespace telvo::connections {
namespace {

constexpr std::string_view kMappingKeys[] = {"schemaVersion", "endpoints"};

struct Mapping {
  std::uint32_t schema_version = 0;
  std::map<DeviceId, std::string> endpoints;
};

common::Result<Mapping> decode_mapping(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (auto known = refuse_unknown_keys(*doc, kMappingKeys); !known) return std::unexpected(known.error());
  auto f = RecordFields::gather(*doc, "Mapping", kMappingKeys);
  if (!f) return std::unexpected(f.error());
  auto version = f->field<std::uint32_t>(0, read_u32);
  if (!version) return std::unexpected(version.error());
  auto endpoints = f->value(1);
  if (!endpoints) return std::unexpected(endpoints.error());
  if ((*endpoints)->kind != JsonValue::Kind::Object) {
    return std::unexpected(invalid_type(**endpoints, "a map"));
  }
  Mapping m{*version, {}};
  for (std::size_t i = 0; i < (*endpoints)->items.size(); ++i) {
    auto id = parse_device_id((*endpoints)->keys[i]);
    if (!id) return std::unexpected(id.error());
    auto value = read_text((*endpoints)->items[i]);
    if (!value) return std::unexpected(value.error());
    // Two names of one ID: the later one wins.
    m.endpoints.insert_or_assign(std::move(*id), std::move(*value));
  }
  return m;
}

// A decimal port of 1 to 5 digits, at most 65535.
bool parse_port(std::string_view text, unsigned& port) {
  if (text.empty() || text.size() > 5) return false;
  port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  return port <= 65535;
}

}  // namespace

std::filesystem::path default_resolver_path(const std::filesystem::path& data_dir) {
  return config_dir(data_dir) / "resolver.json";
}

common::Result<std::string> parse_socket_address(std::string_view text, bool* unspecified_or_zero_port) {
  const common::Error invalid("invalid socket address syntax");
  std::string host;
  std::string_view port_text;
  bool v6 = !text.empty() && text.front() == '[';
  if (v6) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::unexpected(invalid);
    }
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
      return std::unexpected(invalid);
    }
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  if (!parse_port(port_text, port)) return std::unexpected(invalid);

  char buf[INET6_ADDRSTRLEN];
  bool unspecified = false;
  if (v6) {
    in6_addr addr{};
    if (::inet_pton(AF_INET6, host.c_str(), &addr) != 1) return std::unexpected(invalid);
    ::inet_ntop(AF_INET6, &addr, buf, sizeof buf);
    static const in6_addr any = IN6ADDR_ANY_INIT;
    unspecified = std::memcmp(&addr, &any, sizeof addr) == 0;
  } else {
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return std::unexpected(invalid);
    ::inet_ntop(AF_INET, &addr, buf, sizeof buf);
    unspecified = addr.s_addr == 0;
  }
  if (unspecified_or_zero_port != nullptr) *unspecified_or_zero_port = unspecified || port == 0;
  return v6 ? "[" + std::string(buf) + "]:" + std::to_string(port) : std::string(buf) + ":" + std::to_string(port);
}

common::Result<std::string> resolve_development_endpoint(const std::filesystem::path& file, const DeviceId& id) {
  auto bytes = read_file_capped(file, kMaxResolverFileBytes, "Resolver configuration is too large");
  if (!bytes) {
    if (bytes.error().message() == "Resolver configuration is too large") return std::unexpected(bytes.error());
    return common::fail("Cannot open development resolver configuration", bytes.error());
  }
  if (!bytes->has_value()) {
    return std::unexpected(common::Error::caused_by("Cannot open development resolver configuration",
                                                    std::strerror(ENOENT)));
  }
  auto mapping = decode_mapping(**bytes);
  if (!mapping) return std::unexpected(mapping.error());
  if (mapping->schema_version != 1) return common::fail("Unsupported resolver schema");
  auto found = mapping->endpoints.find(id);
  if (found == mapping->endpoints.end()) return common::fail("Unknown Device ID in development resolver");
  bool unusable = false;
  auto address = parse_socket_address(found->second, &unusable);
  if (!address) return common::fail("Development endpoints must be IP:port (IPv6: [address]:port)", address.error());
  if (unusable) return common::fail("Endpoint requires a reachable address and nonzero port");
  return address;
}

}  // namespace telvo::connections
