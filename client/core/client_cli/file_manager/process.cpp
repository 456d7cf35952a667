#include "client_cli/file_manager/process.h"

#include <system_error>
#include <thread>

namespace telvo::native_manager {

common::Result<FileWindowWorker> start_file_window(std::istream& in) {
  auto line = read_url_line(in);
  if (!line) return std::unexpected(line.error());
  auto url = parse_session_url(*line);
  if (!url) return std::unexpected(url.error());
  auto worker = start_worker(*url);
  if (!worker) return worker;
  try {
    std::thread(watch_parent_input, std::ref(in), worker->shared).detach();
  } catch (const std::system_error&) {
    return common::fail("failed to spawn thread");
  }
  return worker;
}

}  // namespace telvo::native_manager
