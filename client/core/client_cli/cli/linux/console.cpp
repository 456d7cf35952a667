#include "client_cli/cli/entry.h"

namespace telvo::main {

// A process started from a terminal inherits its standard streams, and one
// started without them has nothing to attach to, so there is nothing to do.
void attach_parent_console() {}

}  // namespace telvo::main
