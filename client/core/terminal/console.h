// The local console of the remote console session: the user's terminal in
// raw mode, read by the thread "terminal-input" (keystrokes and size changes
// become ConsoleEvent values) and written by the thread "terminal-output"
// (the Host's output bytes), with the closing message and the optional
// wait for a key at the end.
//
// Calling order: open_console, window_size, spawn_input_thread,
// spawn_output_thread, write_output any number of times, stop_input,
// close_session, finish (which restores). On a failure before the session
// loop starts the caller calls restore itself.
//
// The operating-system side sits behind ConsoleDevice (linux/tty_console.h
// on Linux); everything here is portable and is what the session uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/bounded_queue.h"
#include "common/error.h"

namespace telvo::terminal {

using Bytes = std::vector<std::uint8_t>;

// Columns 1 to 1000, rows 1 to 500.
struct WindowSize {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct ConsoleEvent {
  struct Data {
    Bytes bytes;
  };
  struct Resize {
    WindowSize size;
  };
  struct Closed {};
  std::variant<Data, Resize, Closed> value;
};

// One opened console of the operating system. Shared between the session
// and the console threads; restore() puts the terminal back but keeps the
// descriptors open until the last user is gone, so a thread never touches a
// reused descriptor.
class ConsoleDevice {
public:
  virtual ~ConsoleDevice() = default;

  // The visible size, clamped to 1..1000 x 1..500; 80 x 24 when unknown.
  virtual WindowSize window_size() = 0;

  struct Input {
    Bytes bytes;
    bool size_changed = false;  // a size-change notice arrived
    bool failed = false;        // input can no longer be read
    bool hung_up = false;       // ... because the terminal was closed
  };
  // Waits at most `timeout` for keyboard input or a size-change notice.
  virtual Input read_input(std::chrono::milliseconds timeout) = 0;

  // Writes all of `bytes`; false when the console cannot take them.
  virtual bool write_output(const std::uint8_t* data, std::size_t size) = 0;

  // Waits for one key press, giving up when the close request is set
  // (checked every 200 ms) or input fails.
  virtual void wait_for_key() = 0;

  // This process created the console window (it had no terminal).
  virtual bool allocated() const = 0;

  // Puts modes back; safe to call more than once.
  virtual void restore() = 0;
};

// Receives console events from the input thread; blocking. send() returns
// false once the session is gone. Destroying it tells the session that the
// input thread has ended.
class EventSink {
public:
  virtual ~EventSink() = default;
  virtual bool send(ConsoleEvent event) = 0;
};

struct ConsoleGuard {
  std::shared_ptr<ConsoleDevice> device;
};

// The input thread's stop flag, shared with the thread.
using InputStop = std::shared_ptr<std::atomic<bool>>;

// The session's side of the output thread.
class ConsoleOutput {
public:
  static constexpr std::size_t kQueueChunks = 1024;

  ConsoleOutput() = default;
  ConsoleOutput(ConsoleOutput&&) = default;
  ConsoleOutput& operator=(ConsoleOutput&&);
  // Released without close_session: closes the queue and lets the thread end
  // by itself.
  ~ConsoleOutput();

private:
  friend common::Result<ConsoleOutput> spawn_output_thread(ConsoleGuard& guard);
  friend common::Result<void> write_output(ConsoleOutput& output, Bytes bytes);
  friend void close_session(ConsoleOutput& output);

  std::shared_ptr<common::BoundedQueue<Bytes>> queue_;
  std::thread thread_;
};

namespace console {

// Process-wide: the user closed the console (the terminal hung up, or the
// process was asked to terminate). Both flags are cleared by every open.
bool close_requested();
// The role running the session has written its final report; a pending
// close may end the process now.
void mark_cleanup_done();
bool cleanup_done();
// Sets the close request (from the platform's signal handling, and tests).
void request_close();
// Clears both flags (at every open).
void reset_flags();

}  // namespace console

// The terminal of this process, or a new terminal window when it has none;
// in raw mode with `title` as its title.
common::Result<ConsoleGuard> open_console(std::string_view title);

WindowSize window_size(ConsoleGuard& guard);

// Starts "terminal-input"; the thread owns `sink`.
common::Result<InputStop> spawn_input_thread(ConsoleGuard& guard, std::unique_ptr<EventSink> sink);
void stop_input(InputStop stop);

// Starts "terminal-output" with its queue of 1024 chunks.
common::Result<ConsoleOutput> spawn_output_thread(ConsoleGuard& guard);
// Queues one chunk, waiting while the queue is full; "The terminal window
// closed" once the output thread has ended.
common::Result<void> write_output(ConsoleOutput& output, Bytes bytes);
// Closes the queue, then waits for the output thread to write what is queued
// (not when the console is closing).
void close_session(ConsoleOutput& output);

// Prints the closing message (nothing when the console is closing), waits
// for a key when asked and the console window is this process's own, then
// restores.
void finish(ConsoleGuard& guard, std::string_view message, bool wait_for_key);
void restore(ConsoleGuard& guard);

}  // namespace telvo::terminal
