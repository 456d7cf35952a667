// Argon2 password hashes in the PHC string format, and AuthError's texts.
#include "client_cli/host/password.h"

#include <argon2.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace telvo::lib {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 without padding, as PHC strings write salts and digests.
std::string b64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kB64[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kB64[(acc << (6 - bits)) & 63];
  return out;
}

std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const char* pos = std::char_traits<char>::find(kB64, 64, c);
    if (pos == nullptr) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(pos - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, so that every value has one spelling.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto pos = text.find(sep);
    parts.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    text.remove_prefix(pos + 1);
  }
}

std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Phc {
  argon2_type type;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory = 0, iterations = 0, parallelism = 0;
  std::vector<std::uint8_t> salt, digest;
};

// "$<id>[$v=<version>]$m=<m>,t=<t>,p=<p>$<salt>$<digest>"; our own parser,
// so that a missing version means 0x13 (libargon2's decoder reads 0x10).
std::optional<Phc> parse_phc(std::string_view text) {
  auto parts = split(text, '$');
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  if (!parts[0].empty()) return std::nullopt;
  Phc phc{};
  if (parts[1] == "argon2id") phc.type = Argon2_id;
  else if (parts[1] == "argon2i") phc.type = Argon2_i;
  else if (parts[1] == "argon2d") phc.type = Argon2_d;
  else return std::nullopt;
  size_t next = 2;
  if (parts.size() == 6) {
    if (parts[2].substr(0, 2) != "v=") return std::nullopt;
    auto version = decimal(parts[2].substr(2));
    if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
    phc.version = *version;
    next = 3;
  }
  bool seen_m = false, seen_t = false, seen_p = false;
  for (auto param : split(parts[next], ',')) {
    auto eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto value = decimal(param.substr(eq + 1));
    auto name = param.substr(0, eq);
    bool* seen = name == "m" ? &seen_m : name == "t" ? &seen_t : name == "p" ? &seen_p : nullptr;
    if (!value || seen == nullptr || *seen) return std::nullopt;
    *seen = true;
    (name == "m" ? phc.memory : name == "t" ? phc.iterations : phc.parallelism) = *value;
  }
  if (!seen_m || !seen_t || !seen_p) return std::nullopt;
  auto salt = b64_decode(parts[next + 1]);
  auto digest = b64_decode(parts[next + 2]);
  if (!salt || !digest || digest->size() < 10 || digest->size() > 64) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.digest = std::move(*digest);
  return phc;
}

bool constant_time_equal(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
  volatile std::uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

// Rust-style debug quoting: the text in double quotes with escapes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

common::Result<std::string> hash_password(const PasswordHasher& hasher, std::string_view password) {
  std::vector<std::uint8_t> salt(hasher.salt_bytes);
  size_t got = 0;
  while (got < salt.size()) {
    ssize_t n = ::getrandom(salt.data() + got, salt.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::Error::caused_by("Cannot draw a password salt", common::errno_text(errno)));
    got += static_cast<size_t>(n);
  }
  std::vector<std::uint8_t> digest(hasher.digest_bytes);
  int rc = argon2_hash(hasher.iterations, hasher.memory_kib, hasher.parallelism, password.data(), password.size(),
                       salt.data(), salt.size(), digest.data(), digest.size(), nullptr, 0, Argon2_id,
                       ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return common::fail(argon2_error_message(rc));
  return "$argon2id$v=19$m=" + std::to_string(hasher.memory_kib) + ",t=" + std::to_string(hasher.iterations) +
         ",p=" + std::to_string(hasher.parallelism) + "$" + b64_encode(salt) + "$" + b64_encode(digest);
}

bool verify_password(const PasswordHasher&, std::string_view candidate, std::string_view phc_text) {
  auto phc = parse_phc(phc_text);
  if (!phc) return false;
  std::vector<std::uint8_t> digest(phc->digest.size());
  int rc = argon2_hash(phc->iterations, phc->memory, phc->parallelism, candidate.data(), candidate.size(),
                       phc->salt.data(), phc->salt.size(), digest.data(), digest.size(), nullptr, 0, phc->type,
                       phc->version);
  return rc == ARGON2_OK && constant_time_equal(digest, phc->digest);
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest well-formed prefix; an ill-formed sequence becomes
    // one replacement character and the offending byte starts afresh.
    size_t len = 1;
    while (len <= need && i + len < n) {
      unsigned char c = byte(i + len);
      bool ok = len == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++len;
    }
    if (len == need + 1) out.append(bytes.substr(i, len));
    else out += kReplacement;
    i += len;
  }
  return out;
}

std::shared_ptr<AttemptLimiter> new_attempt_limiter() { return std::make_shared<AttemptLimiter>(); }

std::string AuthError::display() const {
  struct Visitor {
    std::string operator()(const InvalidPassword&) const { return "Invalid password"; }
    std::string operator()(const LockedOut& v) const {
      return "Account temporarily locked due to too many failed attempts. Try again in " +
             std::to_string(v.seconds) + "s";
    }
    std::string operator()(const AttendedRejected& v) const { return "Attended request rejected by host: " + v.reason; }
    std::string operator()(const SessionError& v) const { return "Session error: " + v.message; }
  };
  return std::visit(Visitor{}, value_);
}

std::string AuthError::debug() const {
  struct Visitor {
    std::string operator()(const InvalidPassword&) const { return "InvalidPassword"; }
    std::string operator()(const LockedOut& v) const { return "LockedOut(" + std::to_string(v.seconds) + ")"; }
    std::string operator()(const AttendedRejected& v) const { return "AttendedRejected(" + quoted(v.reason) + ")"; }
    std::string operator()(const SessionError& v) const { return "SessionError(" + quoted(v.message) + ")"; }
  };
  return std::visit(Visitor{}, value_);
}

}  // namespace telvo::lib
