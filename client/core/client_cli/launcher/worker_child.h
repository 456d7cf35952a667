// A child of this program started for the launcher: its standard input and
// output as pipes, its standard error discarded.
//
//   auto child = start_self_child({"host-worker"});
//   child->input->write_line(request_json);
//   auto line = read_first_line(child->output_fd);   // then wait_child(child->pid)
#pragma once

#include "client_cli/launcher/presentation_actions.h"
#include "common/error.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace telvo::launcher {

// The write end of a child's standard input; dropping it closes the pipe.
class PipeInput final : public ChildInput {
public:
  explicit PipeInput(int fd) : fd_(fd) {}
  ~PipeInput() override;
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;
  common::Result<void> write_line(std::string_view line) override;
  // Gives up the descriptor, which the caller then owns.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

struct SelfChild {
  pid_t pid = -1;
  std::unique_ptr<PipeInput> input;
  int output_fd = -1;  // owned by whoever reads it
};

// Starts `program` with `args` (the role first).
common::Result<SelfChild> start_child(const std::filesystem::path& program, const std::vector<std::string>& args);
// Starts this program (/proc/self/exe) with `args`.
common::Result<SelfChild> start_self_child(const std::vector<std::string>& args);

// The first line of `fd` (without its line feed), read through an 8192-byte
// buffer; the empty text when the output ends first. `fd` stays open.
common::Result<std::string> read_first_line(int fd);
// Reads `fd` to its end, discarding what comes, and closes it.
void drain_and_close(int fd);
// Everything `fd` gives until its end (at most `limit` bytes). Closes `fd`.
common::Result<std::string> read_all(int fd, std::size_t limit);
// Waits for the child's end: its exit code (a signal counts as failure).
common::Result<int> wait_child(pid_t pid);
void kill_child(pid_t pid);

}  // namespace telvo::launcher
