// The enrollment: the one account and the one program the host service
// serves, fixed at installation in "enrollment.json" in the service data
// folder, and the checks that the installation it names can be trusted.
//
// The Linux enrollment file is one JSON object with exactly these members:
//   "schema"              1
//   "owner_uid"           the owner's numeric user id (0 .. 4294967294)
//   "host_sha256"         SHA-256 of the installed telvo_cli, 64 hex digits
//   "sign_in_display"     the X display of the sign-in screen, ":N" or ":N.S"
//   "sign_in_xauthority"  absolute path of that display's authority file
// It is at most 4096 bytes; the service never writes it (packaging/enroll
// does, at installation).
#pragma once

#include "windows_host/pipe/protocol.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::windows_host::security {

struct Enrollment {
  std::uint32_t schema = 1;
  uid_t owner_uid = 0;
  std::string host_sha256;
  std::string sign_in_display;
  std::string sign_in_xauthority;
  friend bool operator==(const Enrollment&, const Enrollment&) = default;
};

inline constexpr std::uintmax_t kMaxEnrollmentBytes = 4096;
inline constexpr const char* kEnrollmentFile = "enrollment.json";

// Decodes and checks the text of an enrollment file.
PipeResult<Enrollment> parse_enrollment(std::string_view text);

// Where the installation lives: the service folder (a direct child of the
// install root), the running service program and the host program in it.
struct Installation {
  std::filesystem::path service_program;
  std::filesystem::path service_folder;
  std::filesystem::path host_program;
};

// The install root: TELVO_INSTALL_ROOT when set (tests), else /opt.
std::filesystem::path install_root();

// The installation of the running program (/proc/self/exe): its folder must
// be a direct child of the install root.
PipeResult<Installation> locate_installation();

// One path of the installation: not a symbolic link, owned by root, not
// writable by group or others, and no POSIX ACL entry (access or default)
// that lets anyone but root write.
PipeResult<void> check_installation_path(const std::filesystem::path& path);

// Reads (at most 4096 bytes, "Enrollment limit" beyond) and checks one
// enrollment file.
PipeResult<Enrollment> read_enrollment_file(const std::filesystem::path& file);

// Checks the data folder, the enrollment file, the service folder and both
// programs, then reads and checks the enrollment.
PipeResult<Enrollment> load_enrollment();

// The process must run as the superuser: "System service identity required".
PipeResult<void> require_system_identity();

// SHA-256 of everything `fd` reads, as 64 lower-case hex digits.
PipeResult<std::string> sha256_of_fd(int fd);

}  // namespace telvo::windows_host::security
