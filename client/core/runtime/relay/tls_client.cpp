#include "runtime/relay/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <string>

namespace telvo::relay {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::unexpected<common::Error> tls_failure(const std::string& what) {
  return std::unexpected(common::Error(what));
}

}  // namespace

// The trusted authorities of the online service's https client: OpenSSL's
// default file and folder, or exactly what SSL_CERT_FILE and SSL_CERT_DIR
// name when either is set. TLS 1.2 or newer, peer verification.
common::Result<std::shared_ptr<asio::ssl::context>> client_tls_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return tls_failure("Cannot set the TLS versions");
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (file != nullptr || dir != nullptr) {
    if (SSL_CTX_load_verify_locations(ctx, file, dir) != 1) {
      return tls_failure("Cannot load the trusted certificate authorities");
    }
  } else {
    // Either default may be missing; that only means fewer authorities.
    SSL_CTX_load_verify_locations(ctx, X509_get_default_cert_file(), nullptr);
    SSL_CTX_load_verify_locations(ctx, nullptr, X509_get_default_cert_dir());
  }
  ERR_clear_error();
  error_code ec;
  context->set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return tls_failure(ec.message());
  return context;
}

// Server name indication for host names, and the certificate checked
// against the address's host (a name, or an address literal).
common::Result<void> prepare_tls_connection(SSL* ssl, const WssUrl& url) {
  if (url.host_is_address) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1) {
      return tls_failure("Cannot set the service address to verify");
    }
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1 || SSL_set1_host(ssl, url.host.c_str()) != 1) {
    return tls_failure("Cannot set the service host name to verify");
  }
  return {};
}

}  // namespace telvo::relay
