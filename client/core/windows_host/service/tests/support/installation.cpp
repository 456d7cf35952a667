/*
 * Lays out a throwaway install tree below a temporary folder by copying the given programs into
 * it, then runs the enrollment script against that tree. The constructor must succeed before
 * enroll() has anything to work on; environment() then points a service started by hand at the
 * same folders, and log() reads what it wrote.
 */
#include "windows_host/service/tests/support/installation.h"

#include "support/child_process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace telvo::windows_host::testing {

Installation::Installation(const std::filesystem::path& service, const std::filesystem::path& host) {
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(data);
  // The umask can narrow what create_directories made, so these levels are set to 0755 outright;
  // `root` itself keeps the mode TempDir gave it.
  for (const auto& p : {root / "opt", folder, root / "pd", data}) ::chmod(p.c_str(), 0755);
  std::filesystem::copy_file(service, folder / "ovra_windows_host");
  if (host.empty()) {
    telvo::testing::write_file(folder / "telvo_cli", "#!/bin/sh\nexit 0\n");
  } else {
    std::filesystem::copy_file(host, folder / "telvo_cli");
  }
  ::chmod((folder / "telvo_cli").c_str(), 0755);
}

void Installation::enroll(const std::string& owner, const std::string& display, const std::string& xauthority) {
  telvo::testing::LoggedProcess script({TELVO_SOURCE_DIR "/packaging/enroll", "--owner", owner, "--display", display,
                                        "--xauthority", xauthority, "--install", folder.string(), "--data",
                                        data.string()},
                                       (root / "enroll.log").string());
  // ASSERT_EQ returns from enroll() only, so the calling test runs on after a failed script unless
  // it checks for a fatal failure.
  ASSERT_EQ(script.wait(), 0) << script.output();
}

std::vector<std::string> Installation::environment() const {
  return {"ProgramData=" + (root / "pd").string(), "TELVO_INSTALL_ROOT=" + (root / "opt").string(),
          "TELVO_HOST_SERVICE_DIR=" + run.string()};
}

std::string Installation::log() const { return telvo::testing::read_file(data / "service.log"); }

}  // namespace telvo::windows_host::testing
