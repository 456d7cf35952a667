#include "windows_host/security/enrollment.h"
#include "common/unique_fd.h"

#include "windows_host/service/log.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace telvo::windows_host::security {
namespace {

PipeError message(const char* text) { return PipeError::message(text); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ":N" or ":N.S" with N and S below 65536.
bool valid_display(std::string_view d) {
  if (d.size() < 2 || d.size() > 12 || d[0] != ':') return false;
  d.remove_prefix(1);
  const auto dot = d.find('.');
  std::string_view number = d.substr(0, dot);
  if (!all_digits(number) || number.size() > 5 || std::stoul(std::string(number)) > 65535) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view screen = d.substr(dot + 1);
  return all_digits(screen) && screen.size() <= 5 && std::stoul(std::string(screen)) <= 65535;
}

bool valid_authority_path(std::string_view p) {
  return !p.empty() && p.size() <= 4095 && p[0] == '/' && p.find('\0') == std::string_view::npos;
}

using Fd = common::UniqueFd;

// The entries of a POSIX ACL extended attribute (version 2): tag, permission
// bits and the user or group id.
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10, kAclOther = 0x20;
constexpr std::uint16_t kAclWrite = 0x02;

// Sets `present` when the path has the ACL.
PipeResult<void> check_acl(const std::filesystem::path& path, const char* attribute, bool& present) {
  present = false;
  char buffer[4096];
  ssize_t n = ::lgetxattr(path.c_str(), attribute, buffer, sizeof buffer);
  if (n < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return {};
    return std::unexpected(message("Cannot inspect installation security"));
  }
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(buffer[at]) |
                                      (static_cast<unsigned char>(buffer[at + 1]) << 8));
  };
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(buffer[at + static_cast<std::size_t>(i)]);
    return v;
  };
  present = true;
  const auto size = static_cast<std::size_t>(n);
  if (size < 4 || (size - 4) % 8 != 0 || u32(0) != 2) return std::unexpected(message("Unsupported installation ACL"));
  for (std::size_t at = 4; at < size; at += 8) {
    const std::uint16_t tag = u16(at);
    const bool writes = (u16(at + 2) & kAclWrite) != 0;
    const std::uint32_t id = u32(at + 4);
    switch (tag) {
      case kAclUserObj:  // the owner, checked to be root
      case kAclMask:     // only narrows the others
        break;
      case kAclUser:
      case kAclGroup:
        if (writes && id != 0) return std::unexpected(message("Installation writable by an untrusted identity"));
        break;
      case kAclGroupObj:
      case kAclOther:
        if (writes) return std::unexpected(message("Installation writable by an untrusted identity"));
        break;
      default:
        return std::unexpected(message("Unsupported installation ACL"));
    }
  }
  return {};
}

}  // namespace

PipeResult<Enrollment> parse_enrollment(std::string_view text) {
  std::set<std::string> seen;
  bool repeated = false;
  nlohmann::json::parser_callback_t note_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                    nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end(), note_keys);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(PipeError::message(e.what()));
  }
  if (repeated) return std::unexpected(message("Invalid enrollment: repeated member"));
  if (!doc.is_object()) return std::unexpected(message("Invalid enrollment: not an object"));
  static const std::set<std::string> kMembers = {"schema", "owner_uid", "host_sha256", "sign_in_display",
                                                 "sign_in_xauthority"};
  for (const auto& [key, value] : doc.items()) {
    if (!kMembers.contains(key)) return std::unexpected(message("Invalid enrollment: unknown member"));
  }
  for (const auto& key : kMembers) {
    if (!doc.contains(key)) return std::unexpected(message("Invalid enrollment: missing member"));
  }
  const auto& schema = doc["schema"];
  const auto& owner = doc["owner_uid"];
  if (!schema.is_number_unsigned() || !owner.is_number_unsigned() || !doc["host_sha256"].is_string() ||
      !doc["sign_in_display"].is_string() || !doc["sign_in_xauthority"].is_string()) {
    return std::unexpected(message("Invalid enrollment: member of the wrong type"));
  }
  if (schema.get<std::uint64_t>() != 1 || owner.get<std::uint64_t>() >= 0xFFFFFFFFull) {
    return std::unexpected(message("Invalid owner enrollment"));
  }
  Enrollment e;
  e.schema = 1;
  e.owner_uid = static_cast<uid_t>(owner.get<std::uint64_t>());
  e.host_sha256 = doc["host_sha256"].get<std::string>();
  if (e.host_sha256.size() != 64) return std::unexpected(message("Invalid host digest"));
  for (char c : e.host_sha256) {
    if (!is_hex(c)) return std::unexpected(message("Invalid host digest"));
  }
  e.sign_in_display = doc["sign_in_display"].get<std::string>();
  if (!valid_display(e.sign_in_display)) return std::unexpected(message("Invalid sign-in display"));
  e.sign_in_xauthority = doc["sign_in_xauthority"].get<std::string>();
  if (!valid_authority_path(e.sign_in_xauthority)) return std::unexpected(message("Invalid sign-in authority"));
  return e;
}

std::filesystem::path install_root() {
  if (const char* root = std::getenv("TELVO_INSTALL_ROOT"); root != nullptr && *root != '\0') return root;
  return "/opt";
}

PipeResult<Installation> locate_installation() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.has_parent_path()) return std::unexpected(message("Service directory"));
  Installation inst;
  inst.service_program = program;
  inst.service_folder = program.parent_path();
  if (!inst.service_folder.has_parent_path() ||
      inst.service_folder.parent_path().lexically_normal() != install_root().lexically_normal()) {
    return std::unexpected(message("Service must be installed under Program Files"));
  }
  inst.host_program = inst.service_folder / "telvo_cli";
  return inst;
}

PipeResult<void> check_installation_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
    return std::unexpected(message("Untrusted installation path"));
  }
  if (st.st_uid != 0) return std::unexpected(message("Untrusted installation owner"));
  bool has_acl = false, has_default = false;
  if (auto r = check_acl(path, "system.posix_acl_access", has_acl); !r) return r;
  if (S_ISDIR(st.st_mode)) {
    if (auto r = check_acl(path, "system.posix_acl_default", has_default); !r) return r;
  }
  // With an ACL the mode's group bits are the ACL mask; the group entries
  // were checked above.
  const mode_t untrusted_write = has_acl ? S_IWOTH : (S_IWGRP | S_IWOTH);
  if ((st.st_mode & untrusted_write) != 0) {
    return std::unexpected(message("Installation writable by an untrusted identity"));
  }
  return {};
}

PipeResult<Enrollment> load_enrollment() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto file = *dir / kEnrollmentFile;
  if (auto r = check_installation_path(*dir); !r) return std::unexpected(r.error());
  if (auto r = check_installation_path(file); !r) return std::unexpected(r.error());
  auto inst = locate_installation();
  if (!inst) return std::unexpected(inst.error());
  for (const auto& p : {inst->service_folder, inst->service_program, inst->host_program}) {
    if (auto r = check_installation_path(p); !r) return std::unexpected(r.error());
  }
  return read_enrollment_file(file);
}

PipeResult<Enrollment> read_enrollment_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(PipeError::system(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(PipeError::system(errno));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxEnrollmentBytes) {
    return std::unexpected(message("Enrollment limit"));
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(PipeError::system(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return parse_enrollment(text);
}

PipeResult<void> require_system_identity() {
  if (::geteuid() != 0) return std::unexpected(message("System service identity required"));
  return {};
}

PipeResult<std::string> sha256_of_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(message("SHA-256 unavailable"));
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(PipeError::system(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace telvo::windows_host::security
