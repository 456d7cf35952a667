/*
 * Checks the session URL handed over as a line of text and makes blocking HTTP calls to the file
 * API it names. read_url_line takes one bounded line, parse_session_url splits it into address and
 * token, and a FileApiClient holds the pair. Calls then go from build_api_request to post_api,
 * which opens a connection, sends the JSON, reads until the peer closes and hands the raw bytes to
 * parse_reply. Failures come back as values: a Result while reading the URL, plain text in an
 * ApiResult afterwards.
 */
#include "client_cli/file_manager/session_url.h"

#include "connections/records/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvo::native_manager {
namespace {

struct Address {
  in_addr ip{};
  std::uint16_t port = 0;
  // When set, ip stays zero: the IPv6 address is checked for syntax but not kept.
  bool v6 = false;
};

// An IPv4 address with a port, or a bracketed IPv6 address with a port.
std::optional<Address> parse_socket_address(std::string_view text) {
  Address out;
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // Refuses a bracket without a port, as in "[::1]". For "[::1]:80", close is 4, so host becomes
    // "::1" and port "80".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    in6_addr ip6{};
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &ip6) != 1) return std::nullopt;
    out.v6 = true;
  } else {
    // The last colon splits off the port, so an unbracketed "::1:80" leaves "::1" as host and
    // fails the digit check below.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Dotted quad only: four decimal parts.
    int dots = 0;
    for (char c : host) {
      if (c == '.') ++dots;
      else if (c < '0' || c > '9') return std::nullopt;
    }
    if (dots != 3 || ::inet_pton(AF_INET, std::string(host).c_str(), &out.ip) != 1) return std::nullopt;
  }
  // Five digits at most keep value below 100000, so the sum cannot overflow before the range
  // check. "65536" passes here and fails there; 0 is left for the caller to judge.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

common::Result<SessionUrl> parse_session_url(std::string_view line) {
  std::string_view text = connections::trim_ascii(line);
  if (text.size() < 7 || !text.starts_with("http://")) return common::fail("Invalid session URL");
  text.remove_prefix(7);
  // The address ends at the first "/#". A second one would fall into the token and fail the hex
  // check.
  auto mark = text.find("/#");
  if (mark == std::string_view::npos) return common::fail("Missing session token");
  std::string_view address = text.substr(0, mark);
  std::string_view token = text.substr(mark + 2);
  auto parsed = parse_socket_address(address);
  if (!parsed) return common::fail("invalid socket address syntax");
  if (parsed->v6 || ntohl(parsed->ip.s_addr) != INADDR_LOOPBACK || parsed->port == 0) {
    return common::fail("Session must be localhost");
  }
  if (token.size() != 64) return common::fail("Invalid session token");
  for (char c : token) {
    if (!is_hex(c)) return common::fail("Invalid session token");
  }
  // Both parts are copied into owned strings, so the result outlives the caller's buffer.
  return SessionUrl{std::string(address), std::string(token)};
}

common::Result<std::string> read_url_line(std::istream& in) {
  std::string line;
  char c = 0;
  while (in.get(c)) {
    line.push_back(c);
    if (c == '\n') break;
    // Tested after the newline check: 4095 characters plus "\n" pass, while a 4096th character
    // that is not "\n" fails.
    if (line.size() >= kMaxUrlLineBytes) return common::fail("Session URL line is too long");
  }
  // End of input sets eofbit and failbit but not badbit, so a last line without "\n" is returned
  // as read.
  if (in.bad()) return common::fail("Cannot read the session URL: " + common::errno_text(errno));
  return line;
}

ApiResult parse_reply(std::string_view raw) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(std::string("Invalid file service response"));
  std::string_view head = raw.substr(0, end);
  if (head.size() < 12 || head.substr(0, 12) != "HTTP/1.1 200") {
    return std::unexpected(std::string("File session unavailable"));
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(raw.substr(end + 4));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (value.is_object()) {
    auto error = value.find("error");
    // An "error" that is not a string, such as null, does not count as a failure; the object is
    // returned whole.
    if (error != value.end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return value;
}

ApiResult FileApiClient::post_api(const nlohmann::json& request) const {
  auto fail = [](int err) { return std::unexpected(common::errno_text(err)); };
  // The constructor accepts whatever SessionUrl it is given, so the address is checked again here.
  // The 64 digits just satisfy the token check; the real token goes into the header below. After
  // this, the address has a colon and a port from 1 to 65535, which the stoi below relies on.
  auto address = parse_session_url("http://" + url_.address + "/#" + std::string(64, '0'));
  if (!address) return std::unexpected(address.error().message());
  const auto colon = url_.address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(url_.address.substr(colon + 1))));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  // Closes the socket on every later return. It is declared after the fd check, so it does not see
  // -1, and fail has already been given errno when close runs.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return fail(errno);
  // Seconds, counted for a single recv or send rather than the whole exchange. When one runs out
  // the call returns -1 and the error text goes to the caller.
  timeval read_limit{70, 0};
  timeval write_limit{10, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit) != 0) return fail(errno);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit) != 0) return fail(errno);
  // File names need not be UTF-8. With the replace handler, bad bytes become U+FFFD, where the
  // default handler would throw out of this method.
  const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string message = "POST /api HTTP/1.1\r\nHost: " + url_.address + "\r\nAuthorization: Bearer " + url_.token +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  std::string_view rest = message;
  while (!rest.empty()) {
    // send may take only part of the message, so the loop drops what was accepted and goes on.
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char buffer[65536];
  while (reply.size() < kMaxReplyBytes) {
    // Keeps reply from growing past kMaxReplyBytes: with 4190000 bytes in hand, at most 4304 more
    // are asked for.
    const std::size_t want = std::min(sizeof buffer, kMaxReplyBytes - reply.size());
    ssize_t n = ::recv(fd, buffer, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // The peer's close marks the end of the reply, which is why the request asks for "Connection:
    // close"; Content-Length is not consulted.
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_reply(reply);
}

// Sends the request as well as building it, and returns post_api's result. Empty arguments are
// still sent as empty strings.
ApiResult FileApiClient::build_api_request(bool remote, std::string_view operation, std::string_view folder,
                                           std::string_view name, std::string_view target,
                                           std::uint32_t offset) const {
  nlohmann::json request = nlohmann::json::object();
  request["action"] = "operation";
  request["remote"] = remote;
  request["operation"] = std::string(operation);
  request["path"] = std::string(folder);
  request["directory"] = std::string(folder);
  request["name"] = std::string(name);
  request["target"] = std::string(target);
  request["offset"] = offset;
  return post_api(request);
}

}  // namespace telvo::native_manager
