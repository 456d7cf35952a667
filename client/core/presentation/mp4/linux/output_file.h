// The recording file as libavformat's output: the file is created here,
// 0600 and only when nothing exists at the path, and handed to the muxer
// through an I/O context of our own (the library's file protocol would
// truncate an existing file and create new ones 0666 less the umask).
#pragma once

#include "common/error.h"
#include "common/unique_fd.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <memory>
#include <string>

namespace telvo::presentation::mp4 {

struct IoContextFree {
  void operator()(AVIOContext* io) const;
};

class OutputFile {
public:
  // "Create " + path with the system's reason when the file cannot be made.
  static common::Result<std::unique_ptr<OutputFile>> create(const std::string& path);
  AVIOContext* io() { return io_.get(); }

private:
  OutputFile() = default;
  common::UniqueFd fd_;
  // The descriptor as the I/O callbacks read it.
  int raw_fd_ = -1;
  std::unique_ptr<AVIOContext, IoContextFree> io_;
};

}  // namespace telvo::presentation::mp4
