// file_transfer_bench [--size-mib N] [--dir PATH] [--pool N]
//
// Moves one file of N MiB (default 1024) from a controller engine to a host
// engine over a loopback TLS connection, framed exactly as sessions frame
// their messages, and prints the throughputs and their ratios:
//   sha256           SHA-256 over the file, read in 64 KiB blocks
//   tls-pump         the same TLS connection carrying plain bytes one way
//   tls-lockstep     64 KiB blocks, each answered by one byte
//   framed-lockstep  the same round trip in session frames
//   transfer         the engines' whole transfer: hash, offer, chunks and
//                    acks, verification and the final rename
// The protocol keeps one chunk in flight, the offer carries the whole-file
// hash and the receiver checks each chunk's SHA-256 before it answers, so
// the transfer cannot beat one SHA-256 pass plus framed-lockstep plus a
// second SHA-256 pass (the "floor" row).
//
// With --pool N each side's session runs as the Host runs its sessions: on
// an event loop of N threads, the connection's tasks on one strand.
#include "auxiliary/files/sha256.h"
#include "common/channel.h"
#include "runtime/files/files.h"
#include "transport/framed.h"
#include "transport/tls.h"
#include "transport/tls_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Tls = telvo::tls::TlsStream<tcp::socket>;
using Clock = std::chrono::steady_clock;
using namespace telvo;

namespace {

// Size of each step in the file writer, the hash pass and the connection tests. It must stay a
// multiple of 8, because write_test_file fills a block in 8-byte steps: 65536 / 8 = 8192 steps end
// exactly at its last byte.
constexpr std::size_t kBlock = 65536;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the whole process from whatever thread or coroutine calls it. The coroutines here are
// spawned detached, so an error inside one has no caller to be returned to.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "file_transfer_bench: %s\n", what.c_str());
  std::exit(1);
}

// Fills the file with a 64-bit xorshift sequence, eight bytes per step. The start value is fixed,
// so every run with the same size moves the same bytes. It must not be zero: shifts and XORs of
// zero give zero, and the file would be all zeros.
void write_test_file(const std::filesystem::path& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path.string());
  std::vector<char> block(kBlock);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    // The last block may be shorter. With a size of 100000 the loop writes 65536 bytes and then
    // 34464. main passes whole MiB, so there each block is full.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("short write");
  }
  ::fsync(fd);
  ::close(fd);
}

// Times the open, the reads and the hashing together, since an engine that hashes a file has to
// read it too. The floor, target and ratio lines in main build on this figure.
double sha256_seconds(const std::filesystem::path& path) {
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path.string());
  files::Sha256 hash;
  std::vector<char> block(kBlock);
  ssize_t n;
  while ((n = ::read(fd, block.data(), block.size())) > 0) hash.update(block.data(), static_cast<std::size_t>(n));
  ::close(fd);
  // The digest is not used, but finishing the hash belongs to the cost of a pass and so stays
  // inside the timed span.
  auto digest = hash.finish();
  (void)digest;
  return seconds_since(start);
}

// One side of a session: frames from the peer go to the engine as Peer
// commands; the engine's outgoing messages are framed to the peer.
asio::awaitable<void> read_loop(Tls& stream, const files::FileSession& engine) {
  for (;;) {
    // An unsuccessful read ends the coroutine quietly instead of calling die, so the transfer's
    // result is judged only by the engine states that main polls.
    auto message = co_await framed::read_message(stream);
    if (!message) co_return;
    if (message->has_file_transfer_message()) {
      // The message is not used again after this, so its content is moved into the command and a
      // 64 KiB chunk need not be copied on the way to the engine.
      files::post_command(engine, files::FileCommand::Peer{std::move(*message->mutable_file_transfer_message())});
    }
  }
}

// Sends everything queued, then sleeps on a timer until the waker cancels it or a second passes,
// and looks again. Closing is tested only after try_recv has come back empty. The receiver is
// taken by reference and must outlive the coroutine.
asio::awaitable<void> write_loop(Tls& stream, common::Receiver<SessionMessage>& outgoing) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer wake(executor);
  // A timer must not be used from two threads at once, so the waker only posts the cancel to the
  // coroutine's own executor. Posted work cannot run between the empty try_recv and the wait
  // below, so a wake-up arriving in that gap cancels the wait as soon as it begins. One that runs
  // during a write finds no wait to cancel, but the queue is read again after that write anyway.
  outgoing.set_waker([&wake, executor] { asio::post(executor, [&wake] { wake.cancel(); }); });
  proto::Bytes buffer;
  for (;;) {
    while (auto message = outgoing.try_recv()) {
      if (!co_await framed::write_message(stream, *message, buffer)) co_return;
    }
    if (outgoing.is_closed()) co_return;
    wake.expires_after(std::chrono::seconds(1));
    // A cancelled wait reports an error code. as_tuple returns it as a value instead of throwing,
    // and both outcomes, cancelled or expired, simply go round the loop again.
    co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// The raw pump: `size` bytes one way, then one byte back.
asio::awaitable<void> pump_send(Tls& stream, std::uint64_t size, double& seconds) {
  std::vector<char> block(kBlock, 'x');
  auto start = Clock::now();
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    auto [ec, written] = co_await asio::async_write(stream, asio::buffer(block.data(), n), asio::as_tuple(asio::use_awaitable));
    if (ec) die("pump write: " + ec.message());
  }
  char ack = 0;
  // The clock stops only when the receiver has read everything and answered. Without this byte it
  // would stop once the last block had been handed to the socket, with data still in the kernel's
  // buffers.
  auto [ec, got] = co_await asio::async_read(stream, asio::buffer(&ack, 1), asio::as_tuple(asio::use_awaitable));
  if (ec) die("pump ack: " + ec.message());
  seconds = seconds_since(start);
}

// Takes whatever has arrived, up to one block, so `done` advances by the bytes really read and not
// by kBlock. `want` never goes past `size`, which leaves nothing of this test in the stream for
// the next one to read.
asio::awaitable<void> pump_receive(Tls& stream, std::uint64_t size) {
  std::vector<char> block(kBlock);
  for (std::uint64_t done = 0; done < size;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    auto [ec, got] = co_await stream.async_read_some(asio::buffer(block.data(), want), asio::as_tuple(asio::use_awaitable));
    if (ec) die("pump read: " + ec.message());
    done += got;
  }
  char ack = 1;
  auto [ec, written] = co_await asio::async_write(stream, asio::buffer(&ack, 1), asio::as_tuple(asio::use_awaitable));
  if (ec) die("pump reply: " + ec.message());
}

// The protocol's floor on this connection: one 64 KiB block, then a small
// answer back before the next block leaves, with no engine in between.
asio::awaitable<void> lockstep_send(Tls& stream, std::uint64_t size, double& seconds) {
  std::vector<char> block(kBlock, 'x');
  auto start = Clock::now();
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    auto [ec, written] = co_await asio::async_write(stream, asio::buffer(block.data(), n), asio::as_tuple(asio::use_awaitable));
    if (ec) die("lockstep write: " + ec.message());
    char ack = 0;
    auto [ack_ec, got] = co_await asio::async_read(stream, asio::buffer(&ack, 1), asio::as_tuple(asio::use_awaitable));
    if (ack_ec) die("lockstep ack: " + ack_ec.message());
  }
  seconds = seconds_since(start);
}

asio::awaitable<void> lockstep_receive(Tls& stream, std::uint64_t size) {
  std::vector<char> block(kBlock);
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    // async_read completes only when all n bytes are in, where async_read_some could return part
    // of a block. The answer must follow a whole block, or the two sides would no longer move in
    // step.
    auto [ec, got] = co_await asio::async_read(stream, asio::buffer(block.data(), n), asio::as_tuple(asio::use_awaitable));
    if (ec) die("lockstep read: " + ec.message());
    char ack = 1;
    auto [ack_ec, written] = co_await asio::async_write(stream, asio::buffer(&ack, 1), asio::as_tuple(asio::use_awaitable));
    if (ack_ec) die("lockstep reply: " + ack_ec.message());
  }
}

// The same round trip in the sessions' framing: a chunk-sized file message
// encoded and framed as the engines send it, answered by an acknowledgement
// message, still with no engine (no file, no hashing, no threads).
asio::awaitable<void> framed_lockstep_send(Tls& stream, std::uint64_t size, double& seconds) {
  // The message is built once, before the clock starts, and only its chunk index changes in the
  // loop. The measured time is therefore that of encoding, framing and the round trip, not of
  // filling 64 KiB payloads.
  SessionMessage chunk;
  FileTransferMessage* file = chunk.mutable_file_transfer_message();
  file->set_transfer_id("file-0123456789abcdef0123456789abcdef");
  file->mutable_file_chunk()->set_data(std::string(kBlock, 'x'));
  // The receiver in this test does not check the checksum. It only gives the message the 32 bytes
  // that a SHA-256 digest takes.
  file->mutable_file_chunk()->set_checksum(std::string(32, 'c'));
  proto::Bytes buffer;
  auto start = Clock::now();
  std::uint32_t index = 0;
  for (std::uint64_t done = 0; done < size; done += kBlock, ++index) {
    file->mutable_file_chunk()->set_chunk_index(index);
    if (!co_await framed::write_message(stream, chunk, buffer)) die("framed lockstep write");
    if (!co_await framed::read_message(stream)) die("framed lockstep ack");
  }
  seconds = seconds_since(start);
}

asio::awaitable<void> framed_lockstep_receive(Tls& stream, std::uint64_t size) {
  proto::Bytes buffer;
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    auto message = co_await framed::read_message(stream);
    if (!message) die("framed lockstep read");
    SessionMessage ack;
    FileTransferMessage* file = ack.mutable_file_transfer_message();
    // The answer repeats the transfer id and index of the chunk just received, so it has to be
    // built anew for each round.
    file->set_transfer_id(message->file_transfer_message().transfer_id());
    file->mutable_file_ack()->set_chunk_index(message->file_transfer_message().file_chunk().chunk_index());
    file->mutable_file_ack()->set_success(true);
    if (!co_await framed::write_message(stream, ack, buffer)) die("framed lockstep reply");
  }
}

// Context switches so far of this process's threads named `name` (each
// sleep and wake of a thread is one).
std::uint64_t context_switches(const std::string& name) {
  std::uint64_t total = 0;
  std::error_code ec;
  // With the error code passed in, a task folder that cannot be opened gives an empty walk and a
  // total of 0 instead of an exception. A thread whose comm file cannot be read yields an empty
  // name and is skipped.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name != name) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // Both prefixes are needed, as starts_with does not find "voluntary" inside "nonvoluntary".
      // Linux keeps the two counts on separate lines of the status file, and their sum is wanted.
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        total += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
      }
    }
  }
  return total;
}

// Each side has its own io_context, so that its work runs on its own threads. The contexts are
// declared before the streams and so are destroyed after them, which the sockets inside the
// streams require. The streams are optional because they exist only once connect has finished the
// handshakes.
struct Connection {
  asio::io_context host_io;
  asio::io_context controller_io;
  std::optional<Tls> host;
  std::optional<Tls> controller;
  tls::ServerConfigPtr server_config;
  tls::ClientConfigPtr client_config;
};

void connect(Connection& c) {
  auto identity = tls::generate_identity();
  if (!identity) die(identity.error().display());
  auto server = tls::server_config(*identity);
  // The client is configured from the certificate generated just above, so no certificate files or
  // authority have to be set up for a run.
  auto client = tls::pinned_client_config(identity->cert_der);
  if (!server || !client) die("TLS configuration failed");
  c.server_config = *server;
  c.client_config = *client;

  // Port 0 lets the system choose a free port, which is read back below. The acceptor is already
  // listening before the client coroutine is spawned, so the order in which the two sides start
  // does not matter.
  tcp::acceptor acceptor(c.host_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  asio::co_spawn(c.host_io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    // Turns off Nagle's algorithm here and on the client's socket. It could otherwise hold back
    // small writes such as the one-byte answers, and the lockstep figures would measure that
    // delay.
    socket.set_option(tcp::no_delay(true));
    auto tls = co_await tls::accept(*c.server_config, std::move(socket));
    if (!tls) die("server handshake: " + tls.error().message());
    c.host.emplace(std::move(*tls));
  }, asio::detached);
  asio::co_spawn(c.controller_io, [&]() -> asio::awaitable<void> {
    tcp::socket socket(c.controller_io);
    co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    auto tls = co_await tls::connect(*c.client_config, std::move(socket));
    if (!tls) die("client handshake: " + tls.error().message());
    c.controller.emplace(std::move(*tls));
  }, asio::detached);
  // Each run() returns when its side's handshake coroutine has ended. Both coroutines refer to
  // locals of this function, so it must not return before both loops are done.
  std::thread host_thread([&] { c.host_io.run(); });
  c.controller_io.run();
  host_thread.join();
  // A context whose run() has run out of work stays stopped, and another run() would return at
  // once. Every test therefore restarts both contexts before the next one spawns its work.
  c.host_io.restart();
  c.controller_io.restart();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mib = 1024;
  unsigned pool = 1;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--size-mib" && i + 1 < argc) {
      size_mib = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (arg == "--pool" && i + 1 < argc) {
      // At least one thread is kept for each side: 0, or text that is not a number, becomes 1.
      pool = static_cast<unsigned>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
    } else {
      std::fprintf(stderr, "usage: file_transfer_bench [--size-mib N] [--dir PATH] [--pool N]\n");
      return 2;
    }
  }
  const std::uint64_t size = size_mib << 20;
  std::string pattern = (base / "telvo-file-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) die("cannot create a working folder");
  const std::filesystem::path work = name.data();
  const auto source = work / "source.bin";
  write_test_file(source, size);

  double hash_s = sha256_seconds(source);

  Connection c;
  connect(c);
  double pump_s = 0;
  // Both coroutines are spawned before any thread calls run(), which would return immediately
  // without work. The tests share one connection in turn, so each must read all that its peer
  // sends.
  asio::co_spawn(c.host_io, pump_receive(*c.host, size), asio::detached);
  asio::co_spawn(c.controller_io, pump_send(*c.controller, size, pump_s), asio::detached);
  {
    std::thread host_thread([&] { c.host_io.run(); });
    c.controller_io.run();
    host_thread.join();
    c.host_io.restart();
    c.controller_io.restart();
  }

  double lockstep_s = 0;
  asio::co_spawn(c.host_io, lockstep_receive(*c.host, size), asio::detached);
  asio::co_spawn(c.controller_io, lockstep_send(*c.controller, size, lockstep_s), asio::detached);
  {
    std::thread host_thread([&] { c.host_io.run(); });
    c.controller_io.run();
    host_thread.join();
    c.host_io.restart();
    c.controller_io.restart();
  }

  // Framed, on the same event loops as the transfer below.
  double framed_s = 0;
  // With several threads running one context, a coroutine's steps may land on different threads.
  // The strand keeps those on the same connection from overlapping.
  auto host_strand = asio::make_strand(c.host_io);
  auto controller_strand = asio::make_strand(c.controller_io);
  asio::co_spawn(host_strand, framed_lockstep_receive(*c.host, size), asio::detached);
  asio::co_spawn(controller_strand, framed_lockstep_send(*c.controller, size, framed_s), asio::detached);
  {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < pool; ++i) {
      threads.emplace_back([&] { c.host_io.run(); });
      threads.emplace_back([&] { c.controller_io.run(); });
    }
    for (auto& t : threads) t.join();
    c.host_io.restart();
    c.controller_io.restart();
  }

  auto [host_tx, host_rx] = common::make_channel<SessionMessage>(128);
  auto [controller_tx, controller_rx] = common::make_channel<SessionMessage>(128);
  files::FileTransferConfig host_config;
  host_config.receive_dir = work / "received";
  files::FileTransferConfig controller_config;
  controller_config.receive_dir = work / "controller-received";
  auto host_engine = files::start_file_session(host_config, std::move(host_tx), true);
  auto controller_engine = files::start_file_session(controller_config, std::move(controller_tx), false);
  if (!host_engine || !controller_engine) die("engines did not start");
  // With one thread per side, nothing on a connection can overlap and the plain context is enough.
  // Otherwise the read and write loops of a side must share the same strand, because they use the
  // same stream.
  if (pool == 1) {
    asio::co_spawn(c.host_io, read_loop(*c.host, *host_engine), asio::detached);
    asio::co_spawn(c.host_io, write_loop(*c.host, host_rx), asio::detached);
    asio::co_spawn(c.controller_io, read_loop(*c.controller, *controller_engine), asio::detached);
    asio::co_spawn(c.controller_io, write_loop(*c.controller, controller_rx), asio::detached);
  } else {
    asio::co_spawn(host_strand, read_loop(*c.host, *host_engine), asio::detached);
    asio::co_spawn(host_strand, write_loop(*c.host, host_rx), asio::detached);
    asio::co_spawn(controller_strand, read_loop(*c.controller, *controller_engine), asio::detached);
    asio::co_spawn(controller_strand, write_loop(*c.controller, controller_rx), asio::detached);
  }
  // These loops keep running while the main thread polls the engines. They are not joined after
  // the transfer as in the tests above, but only after the contexts are stopped at the end.
  std::vector<std::thread> io_threads;
  for (unsigned i = 0; i < pool; ++i) {
    io_threads.emplace_back([&] { c.host_io.run(); });
    io_threads.emplace_back([&] { c.controller_io.run(); });
  }

  auto start = Clock::now();
  files::post_command(*controller_engine, files::FileCommand::SendFile{source});
  for (;;) {
    auto host_state = files::state_snapshot(*host_engine);
    auto controller_state = files::state_snapshot(*controller_engine);
    // Both sides must report completion, while a failure on either one ends the run. Polling every
    // millisecond adds only about that much to the measured time.
    if (host_state.outcome == "completed" && controller_state.outcome == "completed") break;
    if (host_state.outcome == "failed" || controller_state.outcome == "failed") {
      die("transfer failed: " + host_state.status + " / " + controller_state.status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double transfer_s = seconds_since(start);

  // Both engines are idle now: an idle engine should not wake at all.
  const std::uint64_t switches_before = context_switches("file-transfer");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t idle_wakes = context_switches("file-transfer") - switches_before;

  // Rates are in decimal megabytes while the size is given in MiB: 1024 MiB counts as 1073.7 MB.
  double mb = static_cast<double>(size) / 1e6;
  std::printf("file size      %llu MiB\n", static_cast<unsigned long long>(size_mib));
  std::printf("sha256         %9.1f MB/s\n", mb / hash_s);
  std::printf("tls-pump       %9.1f MB/s\n", mb / pump_s);
  std::printf("tls-lockstep   %9.1f MB/s   (64 KiB, then a 1-byte answer, no engine)\n", mb / lockstep_s);
  std::printf("framed-lockstep %8.1f MB/s   (the same in session frames: chunk message, ack message; event loops as below)\n",
              mb / framed_s);
  std::printf("transfer       %9.1f MB/s   (sessions on %u thread%s per side)\n", mb / transfer_s, pool,
              pool == 1 ? "" : "s, one strand");
  // For example, a hash pass of 1 s and a framed test of 2 s give a floor of 4 s, or 268.4 MB/s
  // for 1024 MiB.
  const double floor_s = 2 * hash_s + framed_s;
  std::printf("floor          %9.1f MB/s   (sha256 pass + framed-lockstep + sha256 pass)\n", mb / floor_s);
  // Figure, baseline (93 MB/s against 816 MB/s of tls-pump before the
  // engine prepared its next step while the peer answered) and target:
  // at least 400 MB/s or half of tls-pump, whichever is lower.
  const double transfer_mbs = mb / transfer_s;
  // With tls-pump at 816 MB/s half of it is 408, so the target is 400. At 600 MB/s the target
  // drops to 300.
  const double target_mbs = std::min(400.0, 0.5 * mb / pump_s);
  std::printf("target         transfer %.1f MB/s (baseline 93.0, target >= %.1f = min(400, tls-pump/2)) %s\n",
              transfer_mbs, target_mbs, transfer_mbs >= target_mbs ? "met" : "MISSED");
  std::printf("idle engines   %llu wake-ups in 1 s, both engines (baseline 100: a pass every 20 ms; target 0) %s\n",
              static_cast<unsigned long long>(idle_wakes), idle_wakes == 0 ? "met" : "MISSED");
  // The ratios divide times the other way round to compare speeds: a floor of 4 s and a transfer
  // of 5 s print 0.80.
  std::printf("transfer / floor     %.2f   (1.00: the engines add nothing to what the protocol must do)\n",
              floor_s / transfer_s);
  std::printf("transfer / tls-lockstep  %.2f   (1.00: the engines add nothing to a round trip)\n",
              lockstep_s / transfer_s);
  std::printf("transfer / tls-pump  %.2f\n", pump_s / transfer_s);
  std::printf("transfer / sha256    %.2f\n", hash_s / transfer_s);
  std::printf("transfer / bound     %.2f   (bound: one SHA-256 pass plus one TLS pass)\n",
              (hash_s + pump_s) / transfer_s);
  std::fflush(stdout);

  files::close_session(*host_engine);
  files::close_session(*controller_engine);
  // The read loops wait for further messages on an open connection, so run() would not return by
  // itself. The threads must be joined before `c` and the channels go out of scope, since the
  // coroutines refer to them.
  c.host_io.stop();
  c.controller_io.stop();
  for (auto& t : io_threads) t.join();
  std::error_code ec;
  // Removes the source file and both receive folders. The error code keeps a failed removal from
  // throwing after the results have been printed.
  std::filesystem::remove_all(work, ec);
  return 0;
}
