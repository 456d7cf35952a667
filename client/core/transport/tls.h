// The Host's persistent TLS identity and the two TLS configurations built on
// it: the Host's server configuration and the Controller's client
// configuration pinned to exactly one Host certificate.
//
//   auto identity = tls::load_or_create_host_identity(data_dir / "config");
//   auto server = tls::server_config(*identity);            // Host side
//   auto der = tls::load_trusted_certificate("host.der");
//   auto client = tls::pinned_client_config(*der);          // Controller side
//
// Everything here is blocking (file and key work); run it on a blocking
// thread. The handshakes themselves live in transport/tls_stream.h, which
// pulls in Asio and OpenSSL; this header keeps them out.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::tls {

// The one DNS name of every Host certificate; the Controller sends it as the
// server name and verifies the certificate against it.
inline constexpr std::string_view kHostServerName = "host.telvo.invalid";

// Largest "host-tls.json" and largest trusted-certificate file, in bytes.
inline constexpr std::size_t kIdentityFileLimit = 65536;
inline constexpr std::size_t kCertificateFileLimit = 65536;

inline constexpr std::string_view kIdentityFileName = "host-tls.json";
inline constexpr std::string_view kIdentityLockName = "tls.lock";

struct SelfSignedIdentity {
  std::vector<std::uint8_t> cert_der;  // X.509, DER
  std::vector<std::uint8_t> key_der;   // PKCS#8, DER
  friend bool operator==(const SelfSignedIdentity&, const SelfSignedIdentity&) = default;
};

class [[nodiscard]] TlsError {
public:
  enum class Kind { CertGen, Config };
  TlsError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "Certificate generation error: ..." / "TLS config error: ...".
  std::string display() const;
  // "CertGen(...)" / "Config(...)".
  std::string debug() const;
  common::Error to_error() const { return common::Error(display()); }

private:
  Kind kind_;
  std::string text_;
};

// Immutable, shareable TLS configurations; their insides (an OpenSSL
// context) are reached through transport/tls_stream.h.
class ServerConfig;
class ClientConfig;
using ServerConfigPtr = std::shared_ptr<const ServerConfig>;
using ClientConfigPtr = std::shared_ptr<const ClientConfig>;

// A new ECDSA P-256 key and its self-signed certificate for kHostServerName,
// valid from 1975-01-01 to 4096-01-01.
std::expected<SelfSignedIdentity, TlsError> generate_identity();

// The identity of `folder` ("host-tls.json"), created on first use under the
// lock "tls.lock" so that racing processes end up with one identity. An
// existing file that cannot be used is reported and never replaced. The key
// file is private (0600); folders this creates are 0700.
common::Result<SelfSignedIdentity> load_or_create_host_identity(const std::filesystem::path& folder);

// The Host's configuration: TLS 1.2 and 1.3, the identity's single
// certificate and key, no client certificate, no ALPN.
common::Result<ServerConfigPtr> server_config(const SelfSignedIdentity& identity);

// A client configuration whose only trust anchor is `cert_der`; the peer
// must present that certificate for kHostServerName and prove its key.
common::Result<ClientConfigPtr> pinned_client_config(std::span<const std::uint8_t> cert_der);

// Reads a trusted-certificate file (at most kCertificateFileLimit bytes) and
// checks that it makes a pinned configuration.
common::Result<std::vector<std::uint8_t>> load_trusted_certificate(const std::filesystem::path& path);

// Writes a trusted-certificate file through a temporary file; never replaces
// an existing file.
common::Result<void> store_trusted_certificate(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> cert_der);

// The JSON form of "host-tls.json": {"cert_der":[..],"key_der":[..]},
// compact. parse_identity_json also takes the two-array form and any JSON
// whitespace, and refuses unknown, missing or repeated keys, elements outside
// 0..255 and trailing text.
std::string identity_to_json(const SelfSignedIdentity& identity);
common::Result<SelfSignedIdentity> parse_identity_json(std::string_view text);

}  // namespace telvo::tls
