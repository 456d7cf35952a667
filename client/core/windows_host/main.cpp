// Entry of ovra_windows_host: the host service and its sign-in agent.
#include "windows_host/service/entry.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = telvo::windows_host::service::dispatch_role(args);
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().text().c_str());
    return 1;
  }
  return 0;
}
