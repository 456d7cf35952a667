// Files between a real Host session and a Controller over loopback TLS: the
// Host runs lib::run_host with its file engine. The Controller is either the
// real Controller session with a scripted viewer window whose Files menu the
// test uses, or a bare client that joins its own file engine to the session
// stream and makes the calls that menu makes.
#include "client_cli/controller/controller.h"
#include "client_cli/host/options.h"
#include "client_cli/controller/session_channel.h"
#include "proto/session.h"
#include "runtime/files/files.h"
#include "transport/framed.h"
#include "transport/tls.h"
#include "transport/tls_stream.h"
#include "client_cli/viewer/tests/support/fake_window.h"
#include "support/test_support.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <thread>

namespace telvo::lib {
namespace {

using telvo::testing::wait_until;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

// Moves files in both directions between a live Host and a Controller and compares SHA-256 hashes
// of what was written and what arrived. Host runs the server on its own threads and hands out its
// port and certificate; the Controller class pins that certificate, logs in, and then pumps
// messages between the TLS stream and its file engine. The first test posts engine commands
// through that class, while the second drives run_controller by queueing menu ids in a fake
// window. Work happens on other threads, so the tests poll for a status or a file before they
// check contents. This password is shared by the Host and both kinds of client.
constexpr const char* kPassword = "correct horse";

// Fills a string with repeatable pseudo-random bytes, so the same size and seed give the same
// content on each run. The tests use a different seed for each file, which makes swapped contents
// show up as a hash mismatch. The arithmetic is unsigned and wraps at 32 bits: seed 1 doubles the
// constant to 0x13C6EF372, which is stored as 0x3C6EF372.
std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 0x9E3779B9u * (seed + 1);
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Comparing digests keeps a failed check down to two 64-character strings instead of printing
// whole file contents.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // The high half of the byte comes first, so 0x3C becomes "3c".
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

// lib::run_host on two threads, over TLS with a fresh identity.
class Host {
public:
  // Throws if the identity or the TLS configuration cannot be made. On return the port is already
  // listening, so a client may connect at once, even before run_host has reached its first accept.
  explicit Host(files::FileTransferConfig files) {
    auto identity = tls::generate_identity();
    if (!identity) throw std::runtime_error(identity.error().display());
    cert_der_ = identity->cert_der;
    auto server = tls::server_config(*identity);
    if (!server) throw std::runtime_error(server.error().message());
    // Port 0 lets the system choose a free port. It must be read back before the acceptor is moved
    // into the options below.
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    HostOptions options{.listener = std::move(acceptor),
                        .file_transfer = std::move(files),
                        .password = kPassword,
                        .width = 640,
                        .height = 360,
                        .tls = *server,
                        .synthetic = true,
                        .policy = {},
                        .environment = nullptr};
    // The stop_ slot is tied to this coroutine so the destructor can cancel it, and the completion
    // handler fulfils ended_ however run_host finishes.
    asio::co_spawn(io_, run_host(std::move(options)),
                   asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr, common::Error) { ended_.set_value(); }));
    // The guard exists before the threads start and keeps io_.run() from returning when there is
    // momentarily nothing to do.
    work_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Shuts down in a fixed order: request cancellation, give run_host up to five seconds to finish,
  // release the guard so run() can return, then join. Dropping the guard has to come before the
  // join, as the threads would otherwise stay inside run() forever.
  ~Host() {
    // Posted so that the cancellation is emitted on a thread that runs io_, not on the one
    // destroying the Host.
    asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
    ended_.get_future().wait_for(std::chrono::seconds(5));
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return port_; }
  const std::vector<std::uint8_t>& certificate() const { return cert_der_; }

private:
  // Declared first so that it outlives the work guard, which refers to its executor.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  asio::cancellation_signal stop_;
  std::promise<void> ended_;
  std::uint16_t port_ = 0;
  std::vector<std::uint8_t> cert_der_;
};

// The Controller's end of the session: TLS pinned to the Host's
// certificate, the password answer, then every FileTransferMessage to the
// engine and everything the engine sends to the Host.
class Controller {
public:
  // Blocks until the Host has given its verdict, so a test can read verdict() straight after
  // construction. The engine starts before the connection exists; whatever it sends early waits in
  // the channel until write_loop begins to drain it.
  Controller(const Host& host, files::FileTransferConfig files) {
    auto client = tls::pinned_client_config(host.certificate());
    if (!client) throw std::runtime_error(client.error().message());
    client_ = *client;
    // The engine writes to tx; rx travels through session() into write_loop, which is the
    // channel's one reader.
    auto [tx, rx] = common::make_channel<SessionMessage>(128);
    auto engine = files::start_file_session(std::move(files), std::move(tx), false);
    if (!engine) throw std::runtime_error(engine.error().message());
    // Set before the thread starts because read_loop dereferences engine_ on that thread.
    engine_.emplace(std::move(*engine));
    auto authenticated = asio::co_spawn(io_, session(host.port(), std::move(rx)), asio::use_future);
    // The session coroutine is already queued at this point. Started earlier, run() could find no
    // work and return at once.
    thread_ = std::thread([this] { io_.run(); });
    if (authenticated.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      throw std::runtime_error("no verdict from the Host");
    }
    verdict_ = authenticated.get();
  }
  ~Controller() {
    engine_.reset();
    io_.stop();
    thread_.join();
  }
  const AuthResult& verdict() const { return verdict_; }
  const files::FileSession& engine() const { return *engine_; }

private:
  // Runs the login strictly in order: TCP connect, TLS handshake, challenge, answer, verdict. Any
  // step that fails throws, and the exception travels through the future made by use_future. The
  // verdict is returned whether or not it accepts, which leaves the judgement to the test.
  asio::awaitable<AuthResult> session(std::uint16_t port, common::Receiver<SessionMessage> outgoing) {
    tcp::socket socket(io_);
    co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
    auto connected = co_await tls::connect(*client_, std::move(socket));
    if (!connected) throw std::runtime_error("TLS: " + connected.error().message());
    stream_.emplace(std::move(*connected));
    auto challenge = co_await framed::read_message(*stream_);
    if (!challenge || !challenge->has_auth_challenge()) throw std::runtime_error("no challenge");
    AuthResponse response;
    // The tag holds the password itself; the TLS stream is what encrypts it on the way.
    response.set_auth_tag(kPassword);
    proto::Bytes buffer;
    if (!co_await framed::write_message(*stream_, proto::new_session_message(std::move(response)), buffer)) {
      throw std::runtime_error("answer not sent");
    }
    auto verdict = co_await framed::read_message(*stream_);
    if (!verdict || !verdict->has_auth_result()) throw std::runtime_error("no verdict");
    // The loops start after the verdict has been read, because two reads at once on one stream
    // would tear messages apart. From here on one coroutine reads and the other writes, both on
    // the single thread that runs io_.
    asio::co_spawn(io_, read_loop(), asio::detached);
    asio::co_spawn(io_, write_loop(std::move(outgoing)), asio::detached);
    co_return verdict->auth_result();
  }

  // Ends at the first failed read. Messages that are not about files, such as video, are still
  // read and then dropped, so they cannot hold up file messages queued behind them.
  asio::awaitable<void> read_loop() {
    for (;;) {
      auto message = co_await framed::read_message(*stream_);
      if (!message) co_return;
      if (message->has_file_transfer_message()) {
        files::post_command(*engine_, files::FileCommand::Peer{std::move(*message->mutable_file_transfer_message())});
      }
    }
  }

  // Ends when the channel yields nothing more or a write fails. One buffer is reused for all
  // writes.
  asio::awaitable<void> write_loop(common::Receiver<SessionMessage> outgoing) {
    AsyncReceiver<SessionMessage> receiver(co_await asio::this_coro::executor, std::move(outgoing));
    proto::Bytes buffer;
    while (auto message = co_await receiver.recv()) {
      if (!co_await framed::write_message(*stream_, *message, buffer)) co_return;
    }
  }

  asio::io_context io_;
  tls::ClientConfigPtr client_;
  // Empty until the TLS handshake in session() has succeeded; the login and both loops share this
  // one stream.
  std::optional<tls::TlsStream<tcp::socket>> stream_;
  std::optional<files::FileSession> engine_;
  AuthResult verdict_;
  std::thread thread_;
};

// Uploads first, then lists and downloads, with both engines staying up throughout, so the second
// transfer also proves that the first left the session usable.
TEST(FilesEndToEnd, MovesAFileEachWayBetweenHostAndControllerWithVerifiedHashes) {
  TempDir dir;
  files::FileTransferConfig host_files = files::default_transfer_config();
  host_files.receive_dir = dir / "host-received";
  host_files.share_dir = dir / "host-shared";
  std::filesystem::create_directories(*host_files.share_dir);
  files::FileTransferConfig controller_files = files::default_transfer_config();
  controller_files.receive_dir = dir / "controller-received";

  // One size is exactly 1048576 bytes, the other is no multiple of 1024 (700000 leaves 608 over),
  // so round and uneven lengths are both covered.
  const std::string upload = pattern(1 << 20, 1);
  const std::string download = pattern(700000, 2);
  write_file(dir / "upload.bin", upload);
  write_file(*host_files.share_dir / "report.pdf", download);

  Host host(host_files);
  Controller controller(host, controller_files);
  ASSERT_TRUE(controller.verdict().authenticated()) << controller.verdict().error_message();
  ASSERT_TRUE(controller.verdict().granted_permissions().allow_file_transfer());

  // Files > Send file...
  files::post_command(controller.engine(), files::FileCommand::SendFile{dir / "upload.bin"});
  // Posting a command does not wait for the transfer, hence the polling. The status text is the
  // Controller engine's own claim; the hash comparison further down checks it independently.
  ASSERT_TRUE(wait_until([&] {
    return files::state_snapshot(controller.engine()).status == "Sent upload.bin — SHA-256 verified";
  })) << files::state_snapshot(controller.engine()).status;
  EXPECT_EQ(files::state_snapshot(controller.engine()).outcome, "completed");
  // The status above comes from the Controller's engine while this file is written by the Host's,
  // so it gets a wait of its own.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(host_files.receive_dir / "upload.bin"); }));
  EXPECT_EQ(sha256_hex(read_file(host_files.receive_dir / "upload.bin")), sha256_hex(upload));

  // Files > Refresh shared files, then the file's Download item.
  files::post_command(controller.engine(), files::FileCommand::RefreshSharedFiles{});
  std::optional<std::vector<FileEntry>> shared;
  // The lambda stores each poll's answer and stops at the first one that holds a list, so that
  // list is still in shared afterwards.
  ASSERT_TRUE(wait_until([&] { return (shared = files::take_shared_files(controller.engine())).has_value(); }))
      << files::state_snapshot(controller.engine()).status;
  // This has to be an ASSERT, since the lines below index the first entry.
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ((*shared)[0].name(), "report.pdf");
  files::post_command(controller.engine(), files::FileCommand::RequestSharedFile{(*shared)[0].name()});
  auto saved = controller_files.receive_dir / "report.pdf";
  ASSERT_TRUE(wait_until([&] {
    // Matching just the end leaves the wording before the file name open.
    return files::state_snapshot(controller.engine()).status.ends_with("report.pdf — SHA-256 verified");
  })) << files::state_snapshot(controller.engine()).status;
  EXPECT_EQ(files::state_snapshot(controller.engine()).outcome, "completed");
  EXPECT_EQ(sha256_hex(read_file(saved)), sha256_hex(download));
  // Names starting with this prefix would be leftovers of a transfer, so neither receive folder
  // may contain one once both files have arrived.
  for (const auto& folder : {host_files.receive_dir, controller_files.receive_dir}) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".telvo-")) << e.path();
    }
  }
}

// Goes through run_controller with a window that is played by shared state: the test queues menu
// ids and the viewer picks them up as if a user had clicked.
TEST(FilesEndToEnd, TheViewerFilesMenuSendsAndDownloadsThroughTheControllerSession) {
  using controller_testing::FakeViewerWindow;
  using controller_testing::FakeWindowState;
  TempDir dir;
  files::FileTransferConfig host_files = files::default_transfer_config();
  host_files.receive_dir = dir / "host-received";
  host_files.share_dir = dir / "host-shared";
  std::filesystem::create_directories(*host_files.share_dir);
  const std::string upload = pattern(1 << 20, 3);
  const std::string download = pattern(300000, 4);
  write_file(dir / "notes.txt", upload);
  write_file(*host_files.share_dir / "manual.pdf", download);
  Host host(host_files);

  // Shared between the test and the window made by the factory, so the test can still read it
  // whatever the session does with its window.
  auto window = std::make_shared<FakeWindowState>();
  auto pinned = tls::pinned_client_config(host.certificate());
  ASSERT_TRUE(pinned);
  ControllerOptions options;
  options.address = "127.0.0.1:" + std::to_string(host.port());
  options.password = kPassword;
  options.tls_config = *pinned;
  options.transfer_config = files::default_transfer_config();
  options.transfer_config.receive_dir = dir / "controller-received";
  options.window_factory = FakeViewerWindow::factory(window);
  // The viewer runs on the session thread, so the queue is touched under the window's mutex.
  auto choose = [&](std::uint32_t id) {
    std::lock_guard lock(window->mutex);
    window->choices.push_back(id);
  };

  asio::io_context io;
  std::promise<common::Result<void>> ended;
  asio::co_spawn(io, run_controller(std::move(options)),
                 [&](std::exception_ptr e, common::Result<void> r) {
                   // An exception is turned into an error result, so the future is fulfilled
                   // either way and the wait near the end cannot hang on it.
                   ended.set_value(e ? common::Result<void>(common::fail("run_controller threw")) : std::move(r));
                 });
  std::thread session([&] { io.run(); });
  auto result = ended.get_future();
  // Covers the early returns of the ASSERT macros: destroying a std::thread that is still joinable
  // terminates the program. Since stop is declared after io and session it is destroyed first,
  // while both references are still valid.
  struct Stop {
    asio::io_context& io;
    std::thread& thread;
    ~Stop() {
      io.stop();
      if (thread.joinable()) thread.join();
    }
  } stop{io, session};

  // A presented picture proves that login is over and the window is live, so menu choices queued
  // from here on reach a running session.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(window->mutex);
    return window->presents > 0;
  })) << "no picture in the viewer";

  // Files > Send file..., the chooser answering with the file.
  {
    // The answer is stored before the menu choice is queued, because the viewer may ask for the
    // file as soon as it sees the choice.
    std::lock_guard lock(window->mutex);
    window->file_choice = dir / "notes.txt";
  }
  choose(menu_id::kSendFile);
  const auto uploaded = host_files.receive_dir / "notes.txt";
  // The file is read as soon as it exists, which relies on the receiver giving it its final name
  // when the content is complete. The download below depends on the same rule.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(uploaded); }));
  EXPECT_EQ(sha256_hex(read_file(uploaded)), sha256_hex(upload));

  // Files > Refresh shared files: the viewer rebuilds its Files menu from
  // the list. This Host also serves the file manager, so the menu shows no
  // Download items; the viewer still maps their ids onto the list, which is
  // what the test picks.
  std::size_t menus_before = 0;
  {
    // Menus may have been built before this point, so the test waits for the count to grow past
    // this number instead of for a menu to exist.
    std::lock_guard lock(window->mutex);
    menus_before = window->files_menus.size();
  }
  choose(menu_id::kRefreshShared);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(window->mutex);
    return window->files_menus.size() > menus_before;
  })) << "the viewer never took the shared-file list";
  // Ids count up from the base in list order, so the base itself means entry 0, here the one
  // shared file, manual.pdf.
  const std::uint32_t first_shared_file = menu_id::kDownloadBase;
  choose(first_shared_file);
  const auto downloaded = dir / "controller-received" / "manual.pdf";
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(downloaded); }));
  EXPECT_EQ(sha256_hex(read_file(downloaded)), sha256_hex(download));

  // Disconnect ends the session successfully.
  choose(menu_id::kDisconnect);
  // The time limit turns a session that ignores Disconnect into a failure instead of a hang in
  // get().
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto outcome = result.get();
  EXPECT_TRUE(outcome.has_value()) << outcome.error().chain_text();
  for (const auto& folder : {host_files.receive_dir, dir / "controller-received"}) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".telvo-")) << e.path();
    }
  }
}

}  // namespace
}  // namespace telvo::lib
