// The one HTTP exchange with the online service (http_exchange.h): the
// caller's time limit, replies of at most 64 KiB.
#include "connections/signaling/client.h"

#include "common/utf8.h"
#include "connections/records/brokering.h"
#include "connections/records/text.h"
#include "connections/signaling/download_page.h"
#include "connections/signaling/http_exchange.h"
#include "connections/signaling/origin.h"
#include "connections/signaling/url.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace telvo::signaling {
namespace {

constexpr const char* kReachError = "Cannot reach signaling API; check its address, VPN, and HTTPS certificate";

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
  auto target = request_url(client.address, path);
  if (!target) return std::unexpected(target.error());
  // Plain HTTP only reaches a service on this computer.
  if (auto plain = check_plain_http(*target); !plain) return std::unexpected(plain.error());
  if (!valid_header_value(client.token)) return fail("Invalid value for the HTTP header X-Device-Token");
  if (!valid_header_value(client.auth_session)) return fail("Invalid value for the HTTP header Authorization");

  HttpExchange call;
  call.url = *target;
  call.method = std::string(method);
  call.headers = {"X-Device-Token: " + client.token, "X-OVRA-Client-Version: " + std::string(kClientVersion),
                  // The service tells platforms apart by this value; it stays
                  // the one the service knows.
                  "X-OVRA-Platform: windows"};
  if (!client.auth_session.empty()) call.headers.push_back("Authorization: Bearer " + client.auth_session);
  call.headers.insert(call.headers.end(), {"Content-Type: application/json", "Accept:", "Expect:"});
  call.body = std::string(body);
  call.connect_limit = client.timing.connect;
  call.total_limit = client.timing.second * timeout_seconds;
  call.max_reply_bytes = kMaxReplyBytes;

  auto reply = http_exchange(call);
  if (!reply) {
    switch (reply.error().kind) {
      case HttpFailure::Kind::TooLarge:
        return fail("API response too large");
      case HttpFailure::Kind::Setup:
        return fail(reply.error().cause);
      case HttpFailure::Kind::NoReply:
      case HttpFailure::Kind::BodyCut:
        break;
    }
    return common::fail(kReachError, common::Error(reply.error().cause));
  }
  return map_status(client, reply->status, std::move(reply->body));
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
