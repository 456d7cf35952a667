// A recording whose writer dies mid-way stays playable up to its last
// complete fragment.
#include "presentation/mp4/writer.h"

#include "presentation/mp4/tests/support/recording.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace telvo::presentation::mp4 {
namespace {

using namespace mp4::testing;

// In a child process: records 5 s of media, reports it over `report`, and
// then waits to be killed.
[[noreturn]] void record_and_wait(const std::string& path, int report) {
  auto writer = create_writer(Mp4Options{path, 1, 320, 240, 30, 1'500'000});
  bool fed = writer && feed(*writer, 1, 30, 150);
  char byte = fed ? 'y' : 'n';
  (void)!::write(report, &byte, 1);
  for (;;) ::pause();
}

int frames_decoded(const std::string& path) {
  std::string out = telvo::testing::run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" + path +
      "'");
  try {
    return std::stoi(out);
  } catch (...) {
    return 0;
  }
}

TEST(Mp4Recording, FileOfAKilledWriterPlaysUpToItsLastFragment) {
  telvo::testing::TempDir dir;
  std::string path = dir / "killed.mp4";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    record_and_wait(path, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  char byte = 0;
  ssize_t n = ::read(pipe_fds[0], &byte, 1);
  ::close(pipe_fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(byte, 'y') << "the child could not record";
  EXPECT_TRUE(WIFSIGNALED(status));

  EXPECT_GE(count_top_boxes(path, "moof"), 1);
  EXPECT_EQ(count_top_boxes(path, "mfra"), 0);
  // At least 2 s of the 5 s fed were complete fragments.
  EXPECT_GE(frames_decoded(path), 60);
  EXPECT_EQ(probe_streams(path).size(), 2u);
}

}  // namespace
}  // namespace telvo::presentation::mp4
