// The session worker: one tracked outgoing session, its Outcome on standard
// output, and the session's end reported to the online service.
#include "client_cli/controller/controller.h"
#include "client_cli/routes/tracked.h"
#include "client_cli/workers/records.h"
#include "client_cli/workers/worker_runtime.h"
#include "client_cli/workers/workers.h"
#include "connections/signaling/brokering.h"
#include "connections/signaling/client.h"
#include "connections/store/history.h"
#include "connections/store/local_store.h"
#include "terminal/console.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace telvo::launcher {

namespace {

namespace fs = std::filesystem;

inline constexpr std::size_t kCertificateTextLimit = 16384;

common::Result<std::vector<std::uint8_t>> decode_certificate(std::string_view text) {
  if (text.size() > kCertificateTextLimit || text.size() % 2 != 0) return common::fail("Invalid host certificate");
  for (unsigned char c : text) {
    if (c > 0x7f) return common::fail("Invalid host certificate");
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> der;
  der.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return common::fail("invalid digit found in string");
    der.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return der;
}

// The Host's certificate for this one session: a file of its own (created
// new, 0600) in a private folder (0700) under the temporary folder, so that
// no other local user can put another certificate in its place. Removed
// with its folder when the worker ends.
class PinnedCertificateFile {
public:
  PinnedCertificateFile() = default;
  PinnedCertificateFile(const PinnedCertificateFile&) = delete;
  PinnedCertificateFile& operator=(const PinnedCertificateFile&) = delete;
  ~PinnedCertificateFile() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  common::Result<fs::path> write(const std::vector<std::uint8_t>& der) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return common::fail(ec.message());
    std::string pattern = (base / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return common::fail(common::errno_text(errno));
    folder_ = pattern;
    const fs::path file = folder_ / "host.der";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return common::fail(common::errno_text(errno));
    std::size_t done = 0;
    while (done < der.size()) {
      const ssize_t n = ::write(fd, der.data() + done, der.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return common::fail(common::errno_text(err));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return common::fail(common::errno_text(errno));
    return file;
  }

private:
  fs::path folder_;
};

// Test seam: a number of frames makes the Controller session headless and
// end by itself after that many frames.
std::function<void(lib::ControllerOptions&)> controller_seam() {
  const char* frames = std::getenv("TELVO_TEST_HEADLESS_FRAMES");
  if (frames == nullptr || *frames == '\0') return {};
  const std::uint64_t count = std::strtoull(frames, nullptr, 10);
  return [count](lib::ControllerOptions& options) {
    options.headless = true;
    if (count > 0) options.max_frames = count;
  };
}

}  // namespace

common::Result<void> run_session_worker(int input_fd, std::ostream& out) {
  auto input = std::make_shared<RequestInput>(input_fd);
  auto line = input->read_line(kSessionTooLarge);
  if (!line) return std::unexpected(line.error());
  auto parsed = parse_worker_request(*line);
  if (!parsed) return std::unexpected(parsed.error());
  WorkerRequest request = std::move(*parsed);

  auto worker = start_worker_runtime(input);
  if (!worker) return std::unexpected(worker.error());
  auto& runtime = (*worker)->runtime;
  const StopSignal& stop = (*worker)->stop;

  // Every session is pinned to the Host's certificate: the one the request
  // carries, else (without it) the device's trusted file when asked for.
  PinnedCertificateFile certificate_file;
  connection_tracking::TrackedInputs inputs;
  if (request.relay || !request.certificate.empty()) {
    auto der = decode_certificate(request.certificate);
    if (!der) return std::unexpected(der.error());
    auto file = certificate_file.write(*der);
    if (!file) return std::unexpected(file.error());
    inputs.certificate_file = *file;
    inputs.trusted_certificate = *file;
  } else if (request.secure) {
    inputs.trusted_certificate = fs::path(request.root) / "config" / "trusted" / (request.id + ".der");
  } else {
    return common::fail("Invalid host certificate");
  }
  inputs.adjust_controller = controller_seam();
  const std::string root = request.root;
  const std::string session_id = request.session_id;
  inputs.request = std::move(request);

  auto run = runtime.block_on(
      connection_tracking::run_tracked_connection(std::move(inputs), stop, runtime.blocking()));
  Outcome outcome;
  if (run) {
    outcome.history = std::move(run->history);
    outcome.error = std::move(run->error);
  } else {
    (void)sqlite::recover_interrupted(sqlite::LocalStore::create(root));
    outcome.error = run.error().message();
  }

  std::string text;
  write_outcome(text, outcome);
  out << text;
  out.flush();
  if (!out) return common::fail("Cannot write the session outcome");

  if (!session_id.empty()) {
    if (auto client = signaling::open_client(root)) {
      // A session that failed, before or after its authentication, is
      // reported as failed; one that ended or was stopped as disconnected.
      const bool failed =
          !outcome.history || outcome.history->status == library::HistoryStatus::Failed;
      (void)signaling::send_connection_event(*client, session_id, failed ? "failed" : "disconnected",
                                             failed ? "Session failed" : "User disconnected");
    }
  }
  terminal::console::mark_cleanup_done();
  return {};
}

}  // namespace telvo::launcher
