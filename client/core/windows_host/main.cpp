// Entry of ovra_windows_host: the host service and its sign-in agent.
#include <cstdio>

int main() {
  std::fprintf(stderr, "This component runs only through the enrolled Windows service.\n");
  return 1;
}
