#include "client_cli/routes/host_routes.h"
#include "client_cli/workers/records.h"
#include "client_cli/workers/worker_runtime.h"
#include "client_cli/workers/workers.h"
#include "connections/identity/data_dir.h"

#include <thread>

namespace telvo::launcher {

namespace {

common::Result<void> host_worker_body(int input_fd, std::ostream& out,
                                      std::optional<std::filesystem::path> default_tls_folder) {
  // The reader outlives this call: the watcher thread keeps using it.
  auto input = std::make_shared<RequestInput>(input_fd);
  auto line = input->read_line(kHostTooLarge);
  if (!line) return std::unexpected(line.error());
  auto request = parse_host_request(*line);
  if (!request) return std::unexpected(request.error());
  if (request->password.empty()) return common::fail("Host password is required");

  auto worker = start_worker_runtime(input);
  if (!worker) return std::unexpected(worker.error());
  auto& runtime = (*worker)->runtime;
  const StopSignal& stop = (*worker)->stop;

  // Every accepted session runs on TLS: without a folder in the request the
  // Host's own identity of the data folder is used.
  std::filesystem::path tls_folder;
  if (request->tls_directory) {
    tls_folder = *request->tls_directory;
  } else if (default_tls_folder) {
    tls_folder = *default_tls_folder;
  } else {
    auto data = connections::default_data_dir();
    if (!data) return std::unexpected(data.error());
    tls_folder = *data / "config";
  }
  auto identity = tls::load_or_create_host_identity(tls_folder);
  if (!identity) return common::fail(identity.error().chain_text());
  auto server = tls::server_config(*identity);
  if (!server) return common::fail(server.error().chain_text());

  HostRouteInputs inputs;
  inputs.password = std::move(request->password);
  inputs.direct_proof = std::move(request->direct_proof);
  inputs.relay = std::move(request->relay);
  if (request->recording) {
    inputs.recording = recording::RecordingConfig{request->recording->path, request->recording->fps};
  }
  inputs.policy = request->policy;
  inputs.bind = std::move(request->bind);
  inputs.attended_once = request->attended_once;
  inputs.tls = std::move(*server);
  inputs.announce = [&out](std::string_view text) -> common::Result<void> {
    out << text << std::flush;
    if (!out) return common::fail("Cannot write to standard output");
    return {};
  };
  return runtime.block_on(run_host_routes(std::move(inputs), stop));
}

}  // namespace

common::Result<void> run_host_worker(int input_fd, std::ostream& out,
                                     std::optional<std::filesystem::path> default_tls_folder) {
  auto result = host_worker_body(input_fd, out, std::move(default_tls_folder));
  if (!result) {
    out << "Cannot start host: " << result.error().chain_text() << '\n';
    out.flush();
    out.clear();
  }
  return result;
}

}  // namespace telvo::launcher
