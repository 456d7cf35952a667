// Installing the programs: the tree that `cmake --install` writes into a
// DESTDIR, the installed programs run from there, the host service's trust
// checks over the installed folder, and the Debian package made by cpack.
#include "windows_host/security/enrollment.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using telvo::testing::run_command;
using telvo::testing::TempDir;

namespace {

const fs::path kBuild = TELVO_BUILD_DIR;
const fs::path kProgramDir = TELVO_INSTALLED_PROGRAM_DIR;
const fs::path kUnitDir = TELVO_INSTALLED_UNIT_DIR;
const fs::path kPrefix = TELVO_INSTALL_PREFIX;

// Joining an absolute path with `/` would discard `root`, so the leading slash is dropped first:
// root /tmp/x and /opt/telvo give /tmp/x/opt/telvo, not /opt/telvo.
fs::path under(const fs::path& root, const fs::path& absolute) { return root / absolute.relative_path(); }

// Installs the build into `root` (DESTDIR), under `prefix` when one is
// given; the command's output on failure.
bool install_into(const fs::path& root, std::string& output, const std::string& prefix = {}) {
  const std::string with_prefix = prefix.empty() ? "" : " --prefix '" + prefix + "'";
  // The shell appends the install's exit status to the captured output, which is how success is
  // read back: a status of 10 prints rc=10, which does not contain rc=0. Single quotes keep paths
  // with spaces whole.
  output = run_command("DESTDIR='" + root.string() + "' cmake --install '" + kBuild.string() + "'" + with_prefix +
                       " 2>&1; echo rc=$?");
  return output.find("rc=0") != std::string::npos;
}

// Every path below `root`, relative, folders with a trailing slash.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).string();
    // is_directory() follows links, so a link to a folder would get a slash too without the second
    // test. Package listings mark only real folders that way, and the two are compared later.
    if (e.is_directory() && !e.is_symlink()) rel += "/";
    paths.insert(rel);
  }
  return paths;
}

// Being a set, the result ignores the order of the lines and any repeats; empty lines are dropped.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

}  // namespace

TEST(Install, DestdirHoldsTheProgramsLinkUnitDesktopEntryIconsAndDocs) {
  TempDir stage;
  std::string output;
  ASSERT_TRUE(install_into(stage.path(), output)) << output;

  const auto cli = under(stage.path(), kProgramDir / "telvo_cli");
  const auto service = under(stage.path(), kProgramDir / "ovra_windows_host");
  for (const auto& program : {cli, service, under(stage.path(), kProgramDir / "enroll")}) {
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0) << program;
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) << program;
    // No bit of group or other write may be set, so 0755 passes while 0775 and 0757 fail.
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << program;
  }

  // The command-line link names the installed program, not the staging copy.
  const auto link = under(stage.path(), kPrefix / "bin/telvo");
  // The link's target is an absolute path outside the staging folder and may not exist on this
  // machine, so the link itself is examined instead of being followed.
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), kProgramDir / "telvo_cli");

  const auto unit = telvo::testing::read_file(under(stage.path(), kUnitDir / "OVRATelvoHost.service"));
  // The newlines at both ends make this match a complete line, so extra arguments after `service`
  // or a commented-out entry would fail. The desktop entry's lines below are matched in the same
  // way.
  EXPECT_NE(unit.find("\nExecStart=" + (kProgramDir / "ovra_windows_host").string() + " service\n"), std::string::npos)
      << unit;

  const auto desktop = under(stage.path(), kPrefix / "share/applications/telvo.desktop");
  const auto validate = run_command("desktop-file-validate '" + desktop.string() + "' 2>&1; echo rc=$?");
  EXPECT_NE(validate.find("rc=0"), std::string::npos) << validate;
  const auto entry = telvo::testing::read_file(desktop);
  for (const char* line : {"\nName=Telvo\n", "\nIcon=telvo\n", "\nCategories=Network;RemoteAccess;\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }
  for (const char* size : {"48", "256"}) {
    const auto icon = under(stage.path(), kPrefix / "share/icons/hicolor" / (std::string(size) + "x" + size) / "apps/telvo.png");
    // The format has no trailing newline, so the output can be compared whole: the 48 icon must
    // give exactly 48x48.
    const auto info = run_command("identify -format '%wx%h' '" + icon.string() + "' 2>&1");
    EXPECT_EQ(info, std::string(size) + "x" + size) << icon;
  }
  for (const char* doc : {"README.md", "copyright", "changelog.gz"}) {
    EXPECT_TRUE(fs::is_regular_file(under(stage.path(), kPrefix / "share/doc/telvo" / doc))) << doc;
  }

  // Nothing of the tests, the benchmarks or the service doubles.
  for (const auto& path : tree_of(stage.path())) {
    // These paths are relative to the staging folder, so the temporary folder's own name cannot
    // set off a match. The search is by substring: an installed file called `latest` would fail as
    // well.
    EXPECT_EQ(path.find("test"), std::string::npos) << path;
    EXPECT_EQ(path.find("bench"), std::string::npos) << path;
    EXPECT_EQ(path.find("double"), std::string::npos) << path;
  }

  // The installed program runs from its installed place.
  const auto help = run_command("'" + cli.string() + "' --help 2>&1; echo rc=$?");
  EXPECT_NE(help.find("rc=0"), std::string::npos) << help;
  EXPECT_NE(help.find("launcher"), std::string::npos) << help;
}

TEST(Install, HostServiceTrustsTheInstalledFolderOnlyWhileNoOneElseCanWriteIt) {
  if (::geteuid() != 0) TELVO_SKIP_OR_FAIL("the trust checks want a root-owned tree; the installer runs as root");
  TempDir stage;
  std::string output;
  ASSERT_TRUE(install_into(stage.path(), output)) << output;
  const auto folder = under(stage.path(), kProgramDir);
  // The service looks for telvo_cli beside itself, in a folder directly under
  // the install root.
  ASSERT_EQ(kProgramDir.parent_path(), fs::path("/opt"));
  // Without an option, permissions() replaces the mode, here with 0755, so the staging folder is
  // not writable by others whatever mode it was created with.
  fs::permissions(stage.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  for (const auto& path : {folder, folder / "telvo_cli", folder / "ovra_windows_host"}) {
    auto verdict = telvo::windows_host::security::check_installation_path(path);
    // The message after `<<` is evaluated only when the expectation fails, so error() is not
    // called on a verdict that holds a value.
    EXPECT_TRUE(verdict.has_value()) << path << ": " << verdict.error().text();
  }
  // Adds one bit to a folder that has just passed the same check, so the refusal below can only
  // come from group write access.
  fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
  auto verdict = telvo::windows_host::security::check_installation_path(folder);
  // This must be an ASSERT: error() may not be read from a verdict that succeeded.
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().text(), "Installation writable by an untrusted identity");
}

TEST(Install, DebianPackageHoldsTheInstalledTreeWithComputedDependencies) {
  TempDir out;
  // Both the working directory and `-B` point at the temporary folder, so the package is written
  // there and not into the build tree.
  const auto made = run_command("cd '" + out.path().string() + "' && cpack -G DEB --config '" +
                                (kBuild / "CPackConfig.cmake").string() + "' -B '" + out.path().string() +
                                "' 2>&1; echo rc=$?");
  ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
  // The architecture becomes part of the file name, so its newline is removed; on amd64 the name
  // ends in `_amd64.deb`.
  const auto arch = run_command("dpkg --print-architecture 2>/dev/null | tr -d '\\n'");
  const auto deb = out / ("telvo_" + std::string(TELVO_PACKAGE_VERSION) + "_" + arch + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << made;

  const auto info = run_command("dpkg-deb --field '" + deb.string() + "' Depends");
  // Matching by substring also accepts renamed packages and version bounds: `libssl3t64 (>=
  // 3.0.0)` satisfies `libssl3`.
  for (const char* dependency : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libssl3", "libsqlite3-0", "libc6"}) {
    EXPECT_NE(info.find(dependency), std::string::npos) << dependency << " in " << info;
  }
  EXPECT_EQ(run_command("dpkg-deb --field '" + deb.string() + "' Package"), "telvo\n");

  // The package's files are exactly the tree the install rules write (a
  // package always installs under /usr).
  TempDir stage;
  std::string output;
  ASSERT_TRUE(install_into(stage.path(), output, "/usr")) << output;
  auto installed = tree_of(stage.path());
  // The sixth column of the listing is the path, and for a link the target comes in later columns.
  // sed turns `./usr/bin/` into `usr/bin/`, the form tree_of() gives, and removes the line left
  // empty by the root entry `./`. A path with a space would be cut short here.
  auto contents = lines_of(run_command("dpkg-deb --contents '" + deb.string() +
                                       "' | awk '{print $6}' | sed -e 's|^\\./||' -e '/^$/d'"));
  // Equality works both ways: a file missing from the package fails, and so does one the install
  // rules did not write.
  EXPECT_EQ(contents, installed);

  // No maintainer scripts: the unit is installed, never enabled.
  const auto control = run_command("dpkg-deb --info '" + deb.string() + "'");
  for (const char* script : {"postinst", "preinst", "prerm", "postrm"}) {
    EXPECT_EQ(control.find(script), std::string::npos) << control;
  }

  const auto lint = run_command("lintian --no-tag-display-limit '" + deb.string() + "' 2>&1");
  std::istringstream lines(lint);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 matches only at the start of the line, so lines tagged as errors fail
    // the test while warnings pass.
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  }
}
