// telvo_file_api_tool HOST_FOLDER LOCAL_FOLDER
//
// Joins two file engines as Host (serving HOST_FOLDER) and Controller
// (receiving into LOCAL_FOLDER, which is also the API's start folder),
// starts the file manager's API on the Controller's engine, prints the
// session URL as one line and serves until standard input ends.
#include "client_cli/file_manager/tests/support/joined_engines.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: telvo_file_api_tool HOST_FOLDER LOCAL_FOLDER\n");
    return 2;
  }
  telvo::file_browser::ignore_broken_pipes();
  // Standard output carries only the URL line.
  spdlog::set_default_logger(spdlog::stderr_color_mt("file_api_tool"));
  try {
    telvo::file_browser::testing::JoinedEngines engines(argv[1], argv[2]);
    std::cout << engines.server().url << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
