// Entry of telvo_cli. The command line and its roles are wired in by the
// program-entry module; until then the program only says what it is.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    std::fprintf(stderr, "telvo_cli: the command line is not available in this build yet\n");
    return 1;
  }
  std::printf("telvo_cli\n");
  return 0;
}
