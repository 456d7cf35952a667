/*
 * Splits and rebuilds URLs with libcurl's URL handles and does form encoding and decoding by hand.
 * parse and with_query each create their own handle, and part copies libcurl's strings into
 * std::string, so no libcurl memory leaves these functions.
 */
#include "connections/signaling/url.h"

#include <curl/curl.h>

#include <memory>

namespace telvo::signaling::url {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string allocated by curl_url_get, which must go back through curl_free on every return
// path.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// Any failure to get a part counts as the part being absent.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  CurlText t;
  if (curl_url_get(u, which, &t.text, flags) != CURLUE_OK || t.text == nullptr) return std::nullopt;
  return std::string(t.text);
}

// Takes an unsigned char so that bytes from 0x80 up stay positive, match no range and get escaped.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

common::Result<Parts> parse(std::string_view text, bool* no_host) {
  // Cleared up front, so a caller can reuse the same flag between calls.
  if (no_host) *no_host = false;
  UrlHandle u(curl_url());
  if (!u) return common::fail("Out of memory while parsing a URL");
  // libcurl needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  // The flag admits schemes that libcurl itself cannot transfer.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    if (no_host && rc == CURLUE_NO_HOST) *no_host = true;
    return common::fail(curl_url_strerror(rc));
  }
  Parts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME).value_or("");
  for (char& c : p.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  p.host = part(u.get(), CURLUPART_HOST).value_or("");
  if (p.host.empty()) {
    if (no_host) *no_host = true;
    return common::fail("No host part in the URL");
  }
  p.user = part(u.get(), CURLUPART_USER);
  p.password = part(u.get(), CURLUPART_PASSWORD);
  p.port = part(u.get(), CURLUPART_PORT);
  p.path = part(u.get(), CURLUPART_PATH).value_or("/");
  p.query = part(u.get(), CURLUPART_QUERY);
  p.fragment = part(u.get(), CURLUPART_FRAGMENT);
  return p;
}

common::Result<std::string> with_query(std::string_view text, std::string_view query) {
  // Built as text and parsed whole: setting the query part alone would
  // rewrite its percent escapes.
  std::string whole(text.substr(0, text.find_first_of("?#")));
  if (!query.empty()) whole += "?" + std::string(query);
  UrlHandle u(curl_url());
  if (!u) return common::fail("Out of memory while parsing a URL");
  // Without the flag used in parse, a scheme unknown to libcurl fails here.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, whole.c_str(), 0);
  if (rc != CURLUE_OK) return common::fail(curl_url_strerror(rc));
  auto rebuilt = part(u.get(), CURLUPART_URL);
  if (!rebuilt) return common::fail("Cannot rebuild the request URL");
  return *rebuilt;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // The high four bits come first: "/" is 0x2F and becomes "%2F".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A". A cut-off "%4" fails the length test and is
      // copied as it stands.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string bare_host(std::string_view host) {
  // "[::1]" becomes "::1". The size test keeps front and back off an empty view.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace telvo::signaling::url
