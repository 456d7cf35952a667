// The one HTTP exchange with the online service, over libcurl: a new handle
// per call, no redirects, no proxy, the caller's time limit, replies of at
// most 64 KiB.
#include "connections/signaling/client.h"

#include "common/utf8.h"
#include "connections/records/brokering.h"
#include "connections/records/text.h"
#include "connections/signaling/download_page.h"
#include "connections/signaling/origin.h"
#include "connections/signaling/url.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace telvo::signaling {
namespace {

constexpr const char* kReachError = "Cannot reach signaling API; check its address, VPN, and HTTPS certificate";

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

struct Reply {
  std::string body;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::size_t n = size * count;
  if (reply->body.size() + n > kMaxReplyBytes) {
    reply->too_large = true;
    return 0;  // stops the transfer
  }
  reply->body.append(data, n);
  return n;
}

// A header value may hold tab and visible characters only.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string remove_all(std::string text, std::string_view what) {
  if (what.empty()) return text;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n != 0 && i + n <= bytes.size() && common::is_valid_utf8(bytes.substr(i, n))) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// The request URL: the base, the path, and the query without secret pairs.
common::Result<std::string> request_url(std::string_view address, std::string_view path) {
  std::string full =
      address.find("://") != std::string_view::npos ? std::string(address) : "http://" + std::string(address);
  full += path;
  auto parts = url::parse(full);
  if (!parts) return std::unexpected(parts.error());
  return url::with_query(full, parts->query ? strip_secret_query(*parts->query) : std::string());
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

Result<std::string> map_status(const SignalingClient& client, long status, std::string body) {
  if (status == 200) return body;
  if (status == 401 && client.user) return std::unexpected(Error::login_expired());
  if (status == 426) {
    ClientUpdate update;
    if (auto reply = deserialize_update_required_reply(body); reply && reply->update) update = *reply->update;
    update.available = true;
    update.required = true;
    update.download_url = std::string(download_page());
    return std::unexpected(Error::update_required(std::move(update)));
  }
  return fail(std::string(connections::trim_unicode(lossy_utf8(body))));
}

}  // namespace

std::string query_pair(std::string_view name, std::string_view value) {
  return url::form_encode(name) + "=" + url::form_encode(value);
}

std::string strip_secret_query(std::string_view query) {
  std::string out;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string name = url::form_decode(pair.substr(0, eq));
      const std::string value = eq == std::string_view::npos ? std::string() : url::form_decode(pair.substr(eq + 1));
      if (name != "token" && name != "session") {
        if (!out.empty()) out.push_back('&');
        out += query_pair(name, value);
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

Result<std::string> send_request(const SignalingClient& client, std::string_view method, std::string_view path,
                                 std::string_view body, int timeout_seconds) {
  global_init();
  auto target = request_url(client.address, path);
  if (!target) return std::unexpected(target.error());
  // Plain HTTP only reaches a service on this computer.
  if (auto plain = check_plain_http(*target); !plain) return std::unexpected(plain.error());
  if (!valid_header_value(client.token)) return fail("Invalid value for the HTTP header X-Device-Token");
  if (!valid_header_value(client.auth_session)) return fail("Invalid value for the HTTP header Authorization");

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return fail("Cannot create an HTTP client");
  curl_slist* raw = nullptr;
  const auto add = [&raw](const std::string& line) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next != nullptr) raw = next;
    return next != nullptr;
  };
  bool headers_ok = add("X-Device-Token: " + client.token) &&
                    add("X-OVRA-Client-Version: " + std::string(kClientVersion)) &&
                    // The service tells platforms apart by this value; it stays
                    // the one the service knows.
                    add("X-OVRA-Platform: windows") &&
                    (client.auth_session.empty() || add("Authorization: Bearer " + client.auth_session)) &&
                    add("Content-Type: application/json") && add("Accept:") && add("Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  if (!headers_ok) return fail("Cannot create an HTTP client");

  char error_text[CURL_ERROR_SIZE] = {};
  Reply reply;
  const std::string method_text(method);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target->c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.timing.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timing.second.count() * timeout_seconds));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  set_trust(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  if (method_text == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (method_text != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (reply.too_large) return fail("API response too large");
  if (rc != CURLE_OK) {
    std::string cause = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    cause = remove_all(std::move(cause), *target);
    return common::fail(kReachError, common::Error(std::move(cause)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return map_status(client, status, std::move(reply.body));
}

Result<std::string> run_on_worker(const SignalingClient& client, std::string_view method, std::string_view path,
                                  std::string_view body, int timeout_seconds) {
  std::optional<Result<std::string>> result;
  std::thread worker([&] {
    try {
      result.emplace(send_request(client, method, path, body, timeout_seconds));
    } catch (...) {
      result.reset();
    }
  });
  worker.join();
  if (!result) return fail("Signaling request worker failed");
  return std::move(*result);
}

}  // namespace telvo::signaling
