// The file code's name for the one owner of a file descriptor.
#pragma once

#include "common/unique_fd.h"

namespace telvo::files {

using UniqueFd = common::UniqueFd;

}  // namespace telvo::files
