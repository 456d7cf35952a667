#include "connections/signaling/origin.h"

#include "common/utf8.h"
#include "connections/records/text.h"
#include "connections/signaling/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace telvo::signaling {
namespace {

using common::Result;

constexpr std::size_t kMaxInstalledBytes = 4096;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_unspecified(std::string_view host) {
  const std::string bare = url::bare_host(host);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return v4.s_addr == 0;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
  return false;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

Result<std::string> normalize_origin(std::string_view text) {
  std::string_view trimmed = connections::trim_unicode(text);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const bool has_scheme = trimmed.find("://") != std::string_view::npos;
  const std::string full = has_scheme ? std::string(trimmed) : "http://" + std::string(trimmed);

  bool no_host = false;
  auto parts = url::parse(full, &no_host);
  if (!parts) {
    if (no_host) return common::fail("Signaling hostname is required");
    return std::unexpected(parts.error());
  }
  if ((parts->scheme != "http" && parts->scheme != "https") || parts->user || parts->password ||
      parts->path != "/" || parts->query || parts->fragment) {
    return common::fail("Use an HTTP or HTTPS signaling origin without credentials, path, query, or fragment");
  }
  if (parts->host.empty()) return common::fail("Signaling hostname is required");
  const std::string default_port = parts->scheme == "https" ? "443" : "80";
  if ((parts->port && std::strtoul(parts->port->c_str(), nullptr, 10) == 0) || is_unspecified(parts->host)) {
    return common::fail("Use a reachable signaling address");
  }
  if (!has_scheme) return std::string(trimmed);
  std::string out = parts->scheme + "://" + lower(parts->host);
  if (parts->port && *parts->port != default_port) out += ":" + *parts->port;
  return out;
}

Result<std::optional<std::string>> installed_origin_in(const std::filesystem::path& dir) {
  if (const char* env = std::getenv("TELVO_SIGNALING_URL"); env != nullptr) {
    if (!common::is_valid_utf8(env)) return common::fail("Invalid signaling URL encoding");
    return std::optional<std::string>(env);
  }
  const auto path = dir / "signaling-url.txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return std::optional<std::string>{};
    return common::fail("Cannot read installed signaling endpoint", common::Error(common::errno_text(err)));
  }
  std::string bytes(kMaxInstalledBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return common::fail("Cannot read installed signaling endpoint", common::Error("read failed"));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxInstalledBytes) return common::fail("Installed signaling endpoint is too large");
  if (!common::is_valid_utf8(bytes)) return common::fail("stream did not contain valid UTF-8");

  std::string_view text = connections::trim_unicode(bytes);
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  text = connections::trim_unicode(text);
  std::optional<std::string> origin(std::string{text});
  if (auto valid = validate_configured_origin(origin); !valid) return std::unexpected(valid.error());
  return origin;
}

Result<std::optional<std::string>> installed_origin() { return installed_origin_in(program_dir()); }

Result<void> validate_configured_origin(const std::optional<std::string>& origin) {
  if (!origin) return common::fail("TELVO_SIGNALING_URL is not configured");
  const std::string_view trimmed = connections::trim_unicode(*origin);
  if (trimmed.empty()) return common::fail("TELVO_SIGNALING_URL is empty");
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
    return common::fail("TELVO_SIGNALING_URL must use http://server:port or https://server");
  }
  auto normalized = normalize_origin(trimmed);
  if (!normalized) return std::unexpected(normalized.error());
  return {};
}

Result<void> check_configured_origin() {
  auto origin = installed_origin();
  if (!origin) return std::unexpected(origin.error());
  return validate_configured_origin(*origin);
}

bool is_loopback_url(std::string_view text) {
  auto parts = url::parse(text);
  if (!parts) return false;
  const std::string host = lower(url::bare_host(parts->host));
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

Result<void> check_plain_http(std::string_view text) {
  auto parts = url::parse(text);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme == "https") return {};
  if (parts->scheme != "http") return common::fail("Only http:// and https:// service addresses are supported");
  if (is_loopback_url(text)) return {};
  return common::fail("Plain http:// is only allowed for a service on this computer; use https:// for " +
                      url::bare_host(parts->host));
}

}  // namespace telvo::signaling
