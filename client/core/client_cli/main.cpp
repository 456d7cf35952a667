// telvo_cli: one executable, every role; the first argument names the role.
#include "client_cli/cli/entry.h"

int main(int argc, char** argv) { return telvo::main::main(argc, argv); }
