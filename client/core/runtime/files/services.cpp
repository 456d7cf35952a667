// The host's services for the peer: shared-file lists and downloads, folder
// browsing and file operations; and the answers to this side's requests.
#include "auxiliary/files/folders.h"
#include "auxiliary/files/names.h"
#include "auxiliary/files/operations.h"
#include "auxiliary/files/shared.h"
#include "runtime/files/engine.h"

#include <fmt/format.h>

namespace telvo::files {
namespace {

FileTransferMessage under(const std::string& id) {
  FileTransferMessage m;
  m.set_transfer_id(id);
  return m;
}

// A missing share folder or a failed listing travels as the error text of a normal answer rather
// than as a failure of this engine, so the peer's waiting request gets its reply.
Handled on_list_request(EngineState& engine, const std::string& id) {
  FileTransferMessage answer = under(id);
  FileListResponse* out = answer.mutable_file_list_response();
  if (!engine.settings.share_dir) {
    out->set_error("Host has not configured --share-dir");
    return Messages{std::move(answer)};
  }
  auto listing = list_shared_files(*engine.settings.share_dir);
  if (!listing) {
    out->set_error(listing.error().text());
  } else {
    for (auto& f : listing->files) *out->add_files() = std::move(f);
    out->set_truncated(listing->truncated);
  }
  return Messages{std::move(answer)};
}

Handled on_list_response(EngineState& engine, const FileTransferMessage& message) {
  // An answer to an older or unknown request is dropped quietly. A matching one uses up the
  // request before its content is checked, so a bad answer is not waited for again.
  if (engine.pending_list != message.transfer_id()) return Messages{};
  engine.pending_list.reset();
  const FileListResponse& list = message.file_list_response();
  if (!list.error().empty()) return failure(list.error());
  if (static_cast<std::size_t>(list.files_size()) > kMaxSharedFiles) return failure("Too many listed files");
  // The whole list is checked before any of it is stored: one bad name or size rejects the answer
  // and leaves the previous shared_files in place.
  for (const auto& f : list.files()) {
    if (auto ok = validate_filename(f.name()); !ok) return failure(ok.error());
    if (f.size() > kMaxFileSize) return failure("Listed file is too large");
  }
  std::vector<FileEntry> files(list.files().begin(), list.files().end());
  // Counted before the vector is moved into the state, because the status text below still needs
  // the number.
  std::size_t count = files.size();
  with_state(engine, [&](FileState& s) { s.shared_files = std::move(files); });
  set_status(engine, fmt::format("{} remote shared files{}", count, list.truncated() ? " (list limited to 100)" : ""));
  return Messages{};
}

// Opens the file, hashes it through that open handle and then offers it, so a refused path fails
// before the costly hashing starts. The hashing runs inside this call, which is why it is given
// the cancel check.
Handled on_file_request(EngineState& engine, const FileTransferMessage& message, const CancelContext& cancel) {
  if (!is_free(engine)) return failure("A transfer is already active");
  const FileRequest& request = message.file_request();
  FileResult<UniqueFd> file;
  if (request.browser_transfer()) {
    auto resolved = open_remote_directory(engine.settings, engine.is_host, request.directory());
    if (!resolved) return failure(resolved.error());
    file = open_shared_file(*resolved, request.file_name());
  } else {
    if (!engine.settings.share_dir) return failure("Host has not configured --share-dir");
    file = open_shared_file(*engine.settings.share_dir, request.file_name());
  }
  if (!file) return failure(file.error());
  set_status(engine, fmt::format("Hashing shared file {}", request.file_name()));
  auto source = hash_source_file(std::move(*file), request.file_name(), cancel.check());
  if (!source) return failure(source.error());
  // These values travel in the offer. A requester that is not the host replaces the replace and
  // browser flags in on_offer with those of its own pending download.
  source->directory.clear();
  source->replace_existing = false;
  source->browser_transfer = request.browser_transfer();
  // The offer reuses the id of the request; on_offer on the other side compares it with its
  // pending download.
  return Messages{begin_offer(engine, message.transfer_id(), std::move(*source))};
}

// Only the host lists folders for its peer. A folder that cannot be listed is reported inside the
// answer, unlike a request sent to the wrong side, which is a failure.
Handled on_browse_request(EngineState& engine, const FileTransferMessage& message) {
  if (!engine.is_host) return failure("Local browsing is not shared with the host");
  const FileBrowseRequest& request = message.file_browse_request();
  std::vector<std::string> reveal(request.reveal().begin(), request.reveal().end());
  FileTransferMessage answer = under(message.transfer_id());
  FileBrowseResponse* out = answer.mutable_file_browse_response();
  // Set before the listing is tried, so an error answer also names its folder; on_browse_response
  // stores it as the path next to the error.
  out->set_directory(request.directory());
  auto listing = browse_listing(engine.settings, true, request.directory(), reveal);
  if (!listing) {
    out->set_error(listing.error().text());
  } else {
    for (auto& e : listing->entries) *out->add_entries() = std::move(e);
    out->set_truncated(listing->truncated);
  }
  return Messages{std::move(answer)};
}

// Unlike on_list_response, an answer with an error is kept: it becomes the remote listing with its
// error text. Too many entries or a bad name is a failure and leaves the old listing in place.
Handled on_browse_response(EngineState& engine, const FileTransferMessage& message) {
  if (engine.pending_browse != message.transfer_id()) return Messages{};
  engine.pending_browse.reset();
  const FileBrowseResponse& response = message.file_browse_response();
  if (static_cast<std::size_t>(response.entries_size()) > kMaxListingEntries) {
    return failure("Too many directory entries");
  }
  for (const auto& e : response.entries()) {
    if (auto ok = validate_filename(e.name()); !ok) return failure(ok.error());
  }
  RemoteListing listing;
  listing.path = response.directory();
  listing.entries.assign(response.entries().begin(), response.entries().end());
  listing.error = response.error();
  listing.truncated = response.truncated();
  with_state(engine, [&](FileState& s) {
    s.remote = std::move(listing);
    // Raised for each stored answer, even one for the same path or with an error, so a reader can
    // tell a fresh listing from the one before it.
    s.browser_generation += 1;
  });
  return Messages{};
}

// Handles two requests without opening a folder: a list with an empty directory, which gives the
// top-level locations, and capabilities. The rest acts on the named directory. An error returned
// here becomes the error text of the answer in on_operation_request.
FileResult<FileOperationResponse> run_operation(EngineState& engine, const FileOperationRequest& request) {
  FileOperationResponse response;
  const FileTransferConfig& settings = engine.settings;
  if (request.operation() == "list" && request.directory().empty()) {
    auto root = browse_listing(settings, true, "", {});
    if (!root) return std::unexpected(root.error());
    for (auto& e : root->entries) *response.add_entries() = std::move(e);
    response.set_display_path("Host locations");
    return response;
  }
  if (request.operation() == "capabilities") {
    response.set_display_path("explorer-v1");
    auto user = user_name_string();
    response.set_user_name(user ? *user : "Unknown");
    response.set_supports_pause(true);
    // With restricted navigation the peer learns the user name and the pause support, but gets no
    // locations, no home directory and no native_paths flag.
    if (!settings.restrict_file_navigation) {
      for (auto& location : local_locations()) response.add_locations(std::move(location));
      response.set_home_directory(home_folder().string());
      response.set_native_paths(true);
    }
    return response;
  }
  const std::string& directory = request.directory();
  FileResult<FileOperationPage> page;
  // The second literal is two backslashes. Without the restriction, a directory such as /srv/a
  // goes to network_share_operation; with it, the same text goes through open_remote_directory
  // like any other path.
  if (!settings.restrict_file_navigation && (directory.starts_with('/') || directory.starts_with("\\\\"))) {
    page = network_share_operation(directory, request);
  } else {
    // Acting through the folder's descriptor keeps the operation inside the
    // root even when a checked folder is swapped for a link meanwhile.
    auto folder = open_remote_directory(settings, true, directory);
    if (!folder) return std::unexpected(folder.error());
    page = file_operation(*folder, request);
  }
  if (!page) return std::unexpected(page.error());
  for (auto& e : page->entries) *response.add_entries() = std::move(e);
  response.set_display_path(std::move(page->display_path));
  response.set_more(page->more);
  return response;
}

// A failed operation is answered with its error text, so it does not count as a failure of the
// engine or touch a running transfer.
Handled on_operation_request(EngineState& engine, const FileTransferMessage& message) {
  if (!engine.is_host) return failure("Local filesystem is not exposed to the host");
  FileTransferMessage answer = under(message.transfer_id());
  auto response = run_operation(engine, message.file_operation_request());
  if (response) {
    *answer.mutable_file_operation_response() = std::move(*response);
  } else {
    answer.mutable_file_operation_response()->set_error(response.error().text());
  }
  return Messages{std::move(answer)};
}

Handled on_operation_response(EngineState& engine, FileTransferMessage& message) {
  auto op = engine.pending_operations.find(message.transfer_id());
  if (op == engine.pending_operations.end()) return Messages{};
  // The promise is moved out before its map entry is erased, so a second answer with the same id
  // finds nothing and is ignored. Each path below sets the value exactly once, since a second
  // set_value would throw.
  std::promise<OperationReply> reply = std::move(op->second.reply);
  engine.pending_operations.erase(op);
  FileOperationResponse& response = *message.mutable_file_operation_response();
  if (static_cast<std::size_t>(response.entries_size()) > kMaxListingEntries) {
    reply.set_value(std::unexpected(std::string("Too many entries")));
  } else if (!response.error().empty()) {
    reply.set_value(std::unexpected(response.error()));
  } else {
    for (const auto& e : response.entries()) {
      if (auto ok = validate_filename(e.name()); !ok) {
        reply.set_value(std::unexpected(ok.error().text()));
        // Returning here keeps the set_value after the loop from running on a promise that is
        // already answered.
        return Messages{};
      }
    }
    reply.set_value(std::move(response));
  }
  return Messages{};
}

}  // namespace

// Reached from the default case of handle_peer_message, after the id has been checked. The message
// is not const because on_operation_response moves the reply out of it, and cancel goes only to
// on_file_request, which hashes a file.
Handled handle_services_message(EngineState& engine, FileTransferMessage& message, const CancelContext& cancel) {
  switch (message.message_case()) {
    case FileTransferMessage::kFileListRequest:
      return on_list_request(engine, message.transfer_id());
    case FileTransferMessage::kFileListResponse:
      return on_list_response(engine, message);
    case FileTransferMessage::kFileRequest:
      return on_file_request(engine, message, cancel);
    case FileTransferMessage::kFileBrowseRequest:
      return on_browse_request(engine, message);
    case FileTransferMessage::kFileBrowseResponse:
      return on_browse_response(engine, message);
    case FileTransferMessage::kFileOperationRequest:
      return on_operation_request(engine, message);
    case FileTransferMessage::kFileOperationResponse:
      return on_operation_response(engine, message);
    default:
      return failure("Empty transfer message");
  }
}

}  // namespace telvo::files
