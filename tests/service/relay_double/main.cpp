// The relay double as a program for scripts: makes a test authority, writes
// its certificate to the file named by the first argument, serves until
// standard input closes, and prints "relay <url>" once it listens.
#include "service/relay_double/relay_double.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <ca-file>\n", argv[0]);
    return 2;
  }
  telvo::testing::TestAuthority authority;
  authority.write_ca(argv[1]);
  telvo::testing::RelayDouble relay(authority);
  std::cout << "relay " << relay.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
