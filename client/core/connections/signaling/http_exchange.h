// One blocking HTTP exchange over libcurl, the base of the online services'
// clients: a new handle per call, no redirects followed, no proxy (neither
// configured nor from the environment), verified TLS against the system's
// authorities (exactly SSL_CERT_FILE and SSL_CERT_DIR when either is set),
// a connect limit and an overall limit, and a cap on the reply body.
//
//   HttpExchange call{.url = url, .method = "GET", .headers = {"X-Device-Token: " + token}};
//   auto reply = http_exchange(call);
//   if (!reply && reply.error().kind == HttpFailure::Kind::TooLarge) ...
//
// Transport errors never repeat the request URL.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::signaling {

struct HttpExchange {
  std::string url;
  std::string method = "GET";  // GET, POST or another verb sent with a body
  // Header lines ("Name: value") in the order they are sent.
  std::vector<std::string> headers{};
  std::string body{};
  std::chrono::milliseconds connect_limit{10000};
  std::chrono::milliseconds total_limit{15000};
  std::size_t max_reply_bytes = 65536;
  // Only "https" URLs are fetched; otherwise "http" and "https".
  bool https_only = false;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Kind {
    Setup,     // no handle or header list could be made
    TooLarge,  // the reply body passed max_reply_bytes
    NoReply,   // URL, scheme, name resolution, connect, TLS, time limit
    BodyCut,   // a reply came, but its body could not be read to its end
  };
  Kind kind = Kind::NoReply;
  // libcurl's description, the URL removed.
  std::string cause;
};

std::expected<HttpReply, HttpFailure> http_exchange(const HttpExchange& call);

// Whether `value` may stand as an HTTP header value: every byte a tab or at
// least 0x20, and none 0x7F.
bool valid_header_value(std::string_view value);

}  // namespace telvo::signaling
