// The Host's server configuration, the Controller's pinned client
// configuration and the trusted-certificate files.
#include "transport/openssl_handles.h"
#include "transport/tls.h"
#include "transport/tls_stream.h"

#include "common/atomic_file.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::tls {

// Complete only in this file, so that tls.h can offer it as an opaque type without including Asio
// or OpenSSL.
class ServerConfig {
public:
  // Asio's handshakes take the context by non-const reference, but nothing
  // changes it after construction.
  mutable asio::ssl::context context{asio::ssl::context::tls_server};
};

class ClientConfig {
public:
  mutable asio::ssl::context context{asio::ssl::context::tls_client};
};

// The reference points into the configuration, so the caller must keep the shared pointer alive
// while using it.
asio::ssl::context& native_context(const ServerConfig& config) { return config.context; }
asio::ssl::context& native_context(const ClientConfig& config) { return config.context; }

namespace detail {

// Reports the oldest entry of this thread's OpenSSL error queue and empties the rest, so that a
// later failure is not blamed on a stale entry. With an empty queue the fallback text stands
// alone.
std::string take_openssl_error(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fallback + ": " + buf;
}

}  // namespace detail

namespace {

using detail::take_openssl_error;

std::unexpected<common::Error> openssl_failure(const std::string& what) {
  return std::unexpected(common::Error(take_openssl_error(what)));
}

// Returns null on undecodable input and on input with bytes left over. d2i_X509 moves p to the end
// of what it read, so p must equal the end of the span: a valid certificate plus one zero byte
// stops one short and is refused.
detail::X509Ptr parse_certificate(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  detail::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes after the certificate mean the file is something else.
  if (cert && p != der.data() + der.size()) cert.reset();
  return cert;
}

// Both ends speak TLS 1.2 and 1.3 only.
bool restrict_versions(SSL_CTX* ctx) {
  return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
}

}  // namespace

common::Result<ServerConfigPtr> server_config(const SelfSignedIdentity& identity) {
  // Drops errors left by earlier work on this thread, which would otherwise be reported as the
  // cause of a failure here.
  ERR_clear_error();
  auto config = std::make_shared<ServerConfig>();
  SSL_CTX* ctx = config->context.native_handle();
  if (!restrict_versions(ctx)) return openssl_failure("Cannot set the TLS versions");

  auto cert = parse_certificate(identity.cert_der);
  if (!cert) return openssl_failure("Invalid host certificate");
  const unsigned char* p = identity.key_der.data();
  detail::PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(identity.key_der.size())));
  if (!key) return openssl_failure("Invalid host private key");

  // The certificate goes in before the key, so that there is something to compare the key with.
  // The context takes its own references, so cert and key may be released on return.
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1) return openssl_failure("Cannot use the host certificate");
  // Either call can notice the mismatch, and both lead to the same message.
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return openssl_failure("The host private key does not match its certificate");
  }
  // The server asks for no client certificate; in this handshake only the host proves who it is.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return ServerConfigPtr(std::move(config));
}

common::Result<ClientConfigPtr> pinned_client_config(std::span<const std::uint8_t> cert_der) {
  ERR_clear_error();
  auto cert = parse_certificate(cert_der);
  if (!cert) return openssl_failure("Invalid trusted host certificate");

  auto config = std::make_shared<ClientConfig>();
  SSL_CTX* ctx = config->context.native_handle();
  if (!restrict_versions(ctx)) return openssl_failure("Cannot set the TLS versions");
  // A fresh store with one anchor: the system's authorities are never loaded.
  X509_STORE* store = X509_STORE_new();
  if (!store) return openssl_failure("Cannot create the trust store");
  // The context now owns the store, so it must not be freed here, not even on the error path
  // below. The store keeps its own reference to the certificate.
  SSL_CTX_set_cert_store(ctx, store);
  if (X509_STORE_add_cert(store, cert.get()) != 1) {
    return openssl_failure("Cannot use the certificate as trust anchor");
  }
  // Makes a client handshake fail when the chain does not verify. The host name is set per
  // connection in prepare_client, since it belongs to the SSL object.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ClientConfigPtr(std::move(config));
}

// Must run before the handshake. The first call sends the name to the server, the second makes
// verification compare the certificate with it; without the second, the name would go unchecked.
// An empty code means success.
boost::system::error_code prepare_client(SSL* ssl) {
  const std::string name(kHostServerName);
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1) {
    return {static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()};
  }
  return {};
}

common::Error handshake_error(const boost::system::error_code& ec) {
  return common::Error::caused_by("TLS handshake failed", ec.message());
}

common::Result<std::vector<std::uint8_t>> load_trusted_certificate(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(common::Error::caused_by("Cannot read " + path.string(), common::errno_text(errno)));
  }
  // One byte past the limit tells an oversized file from one at the limit.
  std::vector<std::uint8_t> bytes(kCertificateFileLimit + 1);
  size_t got = 0;
  // read may return less than asked for, so the loop goes on until end of file or a full buffer. A
  // file of 65536 bytes ends with one byte unused; a larger one fills all 65537 and is refused.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(common::Error::caused_by("Cannot read " + path.string(), common::errno_text(err)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > kCertificateFileLimit) return common::fail("Host certificate exceeds size limit");
  bytes.resize(got);
  // The configuration is built only as a check and then dropped. An empty file is refused here
  // too, since no bytes decode to no certificate.
  if (auto config = pinned_client_config(bytes); !config) return std::unexpected(config.error());
  return bytes;
}

common::Result<void> store_trusted_certificate(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> cert_der) {
  if (cert_der.size() > kCertificateFileLimit) return common::fail("Host certificate exceeds size limit");
  // Checked before writing: as an existing file is never replaced, a bad certificate on disk would
  // block the path for a good one.
  if (auto config = pinned_client_config(cert_der); !config) return std::unexpected(config.error());
  return common::write_file_new(
      path, std::string_view(reinterpret_cast<const char*>(cert_der.data()), cert_der.size()), 0600);
}

}  // namespace telvo::tls
