// The `library` command's actions: read and change the local connection
// library without the launcher. The command line parses the sub-command
// into LibraryCommand and prints what run_library_command returns.
#pragma once

#include "common/error.h"

#include <filesystem>
#include <string>
#include <variant>

namespace telvo::main {

struct LibraryCommand {
  struct List {
    std::string search;  // empty: every saved device
  };
  struct Add {
    std::string id, name, notes;
  };
  struct Edit {
    std::string id, name, notes;
  };
  struct Remove {
    std::string id;
  };
  struct History {
    std::string id;
  };
  struct Comment {
    std::string id, history_id, comment;
  };
  std::variant<List, Add, Edit, Remove, History, Comment> command;
};

// Runs one sub-command against the store of `data_dir` and returns the whole
// standard-output text: the result as pretty JSON (two-space indent, members
// sorted by name) and a line feed. Blocking. On failure nothing is to be
// printed; the error is the command's failure.
common::Result<std::string> run_library_command(const std::filesystem::path& data_dir,
                                                const LibraryCommand& command);

}  // namespace telvo::main
