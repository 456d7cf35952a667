#include "windows_host/security/enrollment.h"

#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace telvo::windows_host::security {
namespace {

const std::string kDigest(64, 'a');

std::string doc(const std::string& schema = "1", const std::string& owner = "1000",
                const std::string& digest = "\"" + kDigest + "\"", const std::string& display = "\":0\"",
                const std::string& authority = "\"/run/greeter/auth\"", const std::string& extra = "") {
  return "{\"schema\":" + schema + ",\"owner_uid\":" + owner + ",\"host_sha256\":" + digest +
         ",\"sign_in_display\":" + display + ",\"sign_in_xauthority\":" + authority + extra + "}";
}

TEST(EnrollmentTest, ValidEnrollmentIsRead) {
  auto e = parse_enrollment("  " + doc("1", "1000", "\"" + std::string(64, 'F') + "\"", "\":1.0\"") + "\n");
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->owner_uid, 1000u);
  EXPECT_EQ(e->host_sha256, std::string(64, 'F'));
  EXPECT_EQ(e->sign_in_display, ":1.0");
  EXPECT_EQ(e->sign_in_xauthority, "/run/greeter/auth");
}

TEST(EnrollmentTest, InvalidEnrollmentsAreRefused) {
  struct Case {
    std::string text;
    std::string error;  // empty: any decoding error
  };
  const std::vector<Case> cases = {
      {doc("2"), "Invalid owner enrollment"},
      {doc("-1"), "Invalid enrollment: member of the wrong type"},
      {doc("1.0"), "Invalid enrollment: member of the wrong type"},
      {doc("4294967297"), "Invalid owner enrollment"},
      {doc("1", "4294967295"), "Invalid owner enrollment"},
      {doc("1", "-5"), "Invalid enrollment: member of the wrong type"},
      {doc("1", "\"1000\""), "Invalid enrollment: member of the wrong type"},
      {doc("1", "1000", "\"" + std::string(63, 'a') + "\""), "Invalid host digest"},
      {doc("1", "1000", "\"" + std::string(63, 'a') + "g\""), "Invalid host digest"},
      {doc("1", "1000", "7"), "Invalid enrollment: member of the wrong type"},
      {doc("1", "1000", "\"" + kDigest + "\"", "\"0\""), "Invalid sign-in display"},
      {doc("1", "1000", "\"" + kDigest + "\"", "\":x\""), "Invalid sign-in display"},
      {doc("1", "1000", "\"" + kDigest + "\"", "\"host:0\""), "Invalid sign-in display"},
      {doc("1", "1000", "\"" + kDigest + "\"", "\":0\"", "\"relative/auth\""), "Invalid sign-in authority"},
      {doc("1", "1000", "\"" + kDigest + "\"", "\":0\"", "\"/a\"", ",\"comment\":\"x\""),
       "Invalid enrollment: unknown member"},
      {doc("1", "1000", "\"" + kDigest + "\"", "\":0\"", "\"/a\"", ",\"schema\":1"),
       "Invalid enrollment: repeated member"},
      {"{\"schema\":1,\"owner_uid\":1000,\"host_sha256\":\"" + kDigest + "\",\"sign_in_display\":\":0\"}",
       "Invalid enrollment: missing member"},
      {"[1]", "Invalid enrollment: not an object"},
      {doc() + " x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto e = parse_enrollment(c.text);
    ASSERT_FALSE(e.has_value()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(e.error().text(), c.error) << c.text;
    }
  }
}

TEST(EnrollmentTest, FileOfExactly4096BytesIsReadOneMoreIsRefused) {
  telvo::testing::TempDir dir;
  std::string text = doc();
  std::string padded = text + std::string(4096 - text.size(), ' ');
  ASSERT_EQ(padded.size(), 4096u);
  telvo::testing::write_file(dir / "e.json", padded);
  auto ok = read_enrollment_file(dir / "e.json");
  EXPECT_TRUE(ok.has_value()) << ok.error().text();
  telvo::testing::write_file(dir / "e.json", padded + " ");
  auto big = read_enrollment_file(dir / "e.json");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(), "Enrollment limit");
}

// A POSIX ACL attribute with the base entries and one more.
std::string acl_with(std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
  std::string a;
  auto u16 = [&](std::uint16_t v) { a.push_back(static_cast<char>(v & 0xFF)); a.push_back(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) a.push_back(static_cast<char>(v >> (8 * i))); };
  u32(2);
  auto entry = [&](std::uint16_t t, std::uint16_t p, std::uint32_t i) { u16(t); u16(p); u32(i); };
  entry(0x01, 7, 0xFFFFFFFF);
  if (tag == 0x02) entry(tag, perm, id);
  entry(0x04, 5, 0xFFFFFFFF);
  if (tag == 0x08) entry(tag, perm, id);
  entry(0x10, 7, 0xFFFFFFFF);
  entry(0x20, 5, 0xFFFFFFFF);
  return a;
}

TEST(InstallationPathTest, TrustChecksTable) {
  ASSERT_EQ(::geteuid(), 0u) << "installation checks need root (owner changes, ACLs)";
  telvo::testing::TempDir dir;
  const auto ok = dir / "ok";
  std::filesystem::create_directory(ok);
  ::chmod(ok.c_str(), 0755);
  telvo::testing::write_file(dir / "file", "x");
  ::chmod((dir / "file").c_str(), 0644);
  std::filesystem::create_symlink(ok, dir / "link");
  telvo::testing::write_file(dir / "foreign", "x");
  ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
  telvo::testing::write_file(dir / "group_write", "x");
  ::chmod((dir / "group_write").c_str(), 0664);
  telvo::testing::write_file(dir / "other_write", "x");
  ::chmod((dir / "other_write").c_str(), 0646);

  struct AclCase {
    std::string name;
    const char* attribute;
    std::string acl;
    bool directory;
  };
  const std::vector<AclCase> acl_cases = {
      {"acl_user_write", "system.posix_acl_access", acl_with(0x02, 6, 1000), false},
      {"acl_user_read", "system.posix_acl_access", acl_with(0x02, 4, 1000), false},
      {"acl_root_group_write", "system.posix_acl_access", acl_with(0x08, 6, 0), false},
      {"acl_group_write", "system.posix_acl_access", acl_with(0x08, 2, 100), false},
      {"acl_default_write", "system.posix_acl_default", acl_with(0x02, 7, 1000), true},
      {"acl_unknown_tag", "system.posix_acl_access", acl_with(0x40, 0, 0), false},
  };
  bool acls_supported = true;
  for (const auto& c : acl_cases) {
    const auto p = dir / c.name;
    if (c.directory) {
      std::filesystem::create_directory(p);
      ::chmod(p.c_str(), 0755);
    } else {
      telvo::testing::write_file(p, "x");
      ::chmod(p.c_str(), 0644);
    }
    if (::setxattr(p.c_str(), c.attribute, c.acl.data(), c.acl.size(), 0) != 0) {
      ASSERT_TRUE(errno == ENOTSUP || (c.name == "acl_unknown_tag" && errno == EINVAL))
          << c.name << ": " << std::strerror(errno);
      if (errno == ENOTSUP) acls_supported = false;
    }
  }

  struct Case {
    std::string name;
    std::string error;  // empty: trusted
  };
  std::vector<Case> cases = {
      {"ok", ""},
      {"file", ""},
      {"missing", "Untrusted installation path"},
      {"link", "Untrusted installation path"},
      {"foreign", "Untrusted installation owner"},
      {"group_write", "Installation writable by an untrusted identity"},
      {"other_write", "Installation writable by an untrusted identity"},
  };
  if (acls_supported) {
    cases.push_back({"acl_user_write", "Installation writable by an untrusted identity"});
    cases.push_back({"acl_user_read", ""});
    cases.push_back({"acl_root_group_write", ""});
    cases.push_back({"acl_default_write", "Installation writable by an untrusted identity"});
  }
  for (const auto& c : cases) {
    auto r = check_installation_path(dir / c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
  // A group entry granting write to a group other than root; the mode's
  // group bits show the ACL mask then, which the mode check catches too.
  if (acls_supported) {
    EXPECT_FALSE(check_installation_path(dir / "acl_group_write").has_value());
  }
}

TEST(InstallationTest, ServiceFolderMustBeADirectChildOfTheInstallRoot) {
  ::setenv("TELVO_INSTALL_ROOT", "/definitely/not/here", 1);
  auto located = locate_installation();
  ::unsetenv("TELVO_INSTALL_ROOT");
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error().text(), "Service must be installed under Program Files");

  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ::setenv("TELVO_INSTALL_ROOT", self.parent_path().parent_path().c_str(), 1);
  located = locate_installation();
  ::unsetenv("TELVO_INSTALL_ROOT");
  ASSERT_TRUE(located.has_value()) << located.error().text();
  EXPECT_EQ(located->service_program, self);
  EXPECT_EQ(located->host_program, self.parent_path() / "telvo_cli");
}

}  // namespace
}  // namespace telvo::windows_host::security
