// The TLS client side of the online service's WebSockets: the trusted
// authorities of its https client (OpenSSL's default file and folder, or
// exactly what SSL_CERT_FILE and SSL_CERT_DIR name when either is set), TLS
// 1.2 or newer with peer verification, and each connection checked against
// its address's host (a name, with server name indication, or an address
// literal).
//
// Include only in sources (pulls in Asio's TLS).
#pragma once

#include "common/error.h"
#include "runtime/relay/wss_url.h"

#include <boost/asio/ssl/context.hpp>

#include <memory>

typedef struct ssl_st SSL;

namespace telvo::relay {

common::Result<std::shared_ptr<boost::asio::ssl::context>> client_tls_context();
common::Result<void> prepare_tls_connection(SSL* ssl, const WssUrl& url);

}  // namespace telvo::relay
