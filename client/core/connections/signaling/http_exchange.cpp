#include "connections/signaling/http_exchange.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace telvo::signaling {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // stops the transfer
  }
  sink->body.append(data, n);
  return n;
}

std::string remove_all(std::string text, std::string_view what) {
  if (what.empty()) return text;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// The trust roots: the file and folder that OpenSSL uses by default, or
// exactly what SSL_CERT_FILE and SSL_CERT_DIR name when either is set.
void set_trust(CURL* curl) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (file != nullptr || dir != nullptr) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
    return;
  }
  curl_easy_setopt(curl, CURLOPT_CAINFO, X509_get_default_cert_file());
  curl_easy_setopt(curl, CURLOPT_CAPATH, X509_get_default_cert_dir());
}

}  // namespace

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::expected<HttpReply, HttpFailure> http_exchange(const HttpExchange& call) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Kind::Setup, "Cannot create an HTTP client"});
  curl_slist* raw = nullptr;
  bool headers_ok = true;
  for (const auto& line : call.headers) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next == nullptr) {
      headers_ok = false;
      break;
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  if (!headers_ok) return std::unexpected(HttpFailure{HttpFailure::Kind::Setup, "Cannot create an HTTP client"});

  char error_text[CURL_ERROR_SIZE] = {};
  Sink sink;
  sink.limit = call.max_reply_bytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, call.https_only ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.connect_limit.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.total_limit.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  set_trust(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (call.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (call.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (sink.too_large) return std::unexpected(HttpFailure{HttpFailure::Kind::TooLarge, "reply too large"});
  if (rc != CURLE_OK) {
    std::string cause = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    // A status line came: the reply is there, only its body is not.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const auto kind = status != 0 ? HttpFailure::Kind::BodyCut : HttpFailure::Kind::NoReply;
    return std::unexpected(HttpFailure{kind, remove_all(std::move(cause), call.url)});
  }
  HttpReply reply;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

}  // namespace telvo::signaling
