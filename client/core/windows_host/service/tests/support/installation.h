// An installation of the service under a test folder, as the installer
// lays it out: <root>/opt/telvo/{ovra_windows_host, telvo_cli}, the data
// folder <root>/pd/OVRATelvoHost and the service folder <root>/run; the
// service started there by hand finds it through its environment.
#pragma once

#include "support/test_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::windows_host::testing {

struct Installation {
  // `service` is the built service program; `host` the program installed as
  // telvo_cli (empty: a small stand-in, for runs where no client connects).
  explicit Installation(const std::filesystem::path& service, const std::filesystem::path& host = {});

  // Through the installer's own script (its exit code must be 0).
  void enroll(const std::string& owner = "root", const std::string& display = ":0",
              const std::string& xauthority = "/run/greeter/authority");
  // The service's environment: ProgramData, the install root and the
  // service folder.
  std::vector<std::string> environment() const;
  std::string log() const;

  telvo::testing::TempDir root;
  std::filesystem::path folder = root / "opt" / "telvo";
  std::filesystem::path data = root / "pd" / "OVRATelvoHost";
  std::filesystem::path run = root / "run";
};

}  // namespace telvo::windows_host::testing
