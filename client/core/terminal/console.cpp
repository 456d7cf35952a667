#include "terminal/console.h"

#include <string>

#include "common/thread_name.h"
#include "terminal/output_text.h"

namespace telvo::terminal {
namespace {

std::atomic<bool> g_close_requested{false};
std::atomic<bool> g_cleanup_done{false};

constexpr auto kInputWait = std::chrono::milliseconds(100);

void input_loop(std::shared_ptr<ConsoleDevice> device, std::unique_ptr<EventSink> sink,
                InputStop stop, WindowSize last) {
  for (;;) {
    if (stop->load()) return;
    if (console::close_requested()) {
      sink->send({ConsoleEvent::Closed{}});
      return;
    }
    const WindowSize size = device->window_size();
    if (size != last) {
      last = size;
      if (!sink->send({ConsoleEvent::Resize{size}})) return;
    }
    ConsoleDevice::Input input = device->read_input(kInputWait);
    if (input.failed) {
      // A closed terminal window is the user closing the console: nothing
      // more is written to it and the session ends without waiting long.
      if (input.hung_up) console::request_close();
      sink->send({ConsoleEvent::Closed{}});
      return;
    }
    // A size notice is reported at the next pass even when the size is the
    // same as before.
    if (input.size_changed) last = WindowSize{0, 0};
    if (!input.bytes.empty() && !sink->send({ConsoleEvent::Data{std::move(input.bytes)}})) return;
  }
}

void output_loop(std::shared_ptr<ConsoleDevice> device,
                 std::shared_ptr<common::BoundedQueue<Bytes>> queue) {
  // The terminal gets valid UTF-8 only; a sequence still incomplete when the
  // queue ends is dropped.
  OutputDecoder decoder;
  while (auto chunk = queue->pop()) {
    const std::string text = decoder.decode(*chunk);
    if (text.empty()) continue;
    if (!device->write_output(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) break;
  }
  // Later writes fail with "The terminal window closed".
  queue->close();
}

}  // namespace

namespace console {

bool close_requested() { return g_close_requested.load(); }
void mark_cleanup_done() { g_cleanup_done.store(true); }
bool cleanup_done() { return g_cleanup_done.load(); }
void request_close() { g_close_requested.store(true); }
void reset_flags() {
  g_close_requested.store(false);
  g_cleanup_done.store(false);
}

}  // namespace console

ConsoleOutput& ConsoleOutput::operator=(ConsoleOutput&& other) {
  if (this != &other) {
    if (queue_) queue_->close();
    if (thread_.joinable()) thread_.detach();
    queue_ = std::move(other.queue_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

ConsoleOutput::~ConsoleOutput() {
  if (queue_) queue_->close();
  if (thread_.joinable()) thread_.detach();
}

WindowSize window_size(ConsoleGuard& guard) { return guard.device->window_size(); }

common::Result<InputStop> spawn_input_thread(ConsoleGuard& guard, std::unique_ptr<EventSink> sink) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const WindowSize last = guard.device->window_size();
  try {
    std::thread([device = guard.device, sink = std::move(sink), stop, last]() mutable {
      common::set_current_thread_name("terminal-input");
      input_loop(std::move(device), std::move(sink), std::move(stop), last);
    }).detach();
  } catch (const std::system_error& e) {
    return common::fail(e.what());
  }
  return stop;
}

void stop_input(InputStop stop) {
  if (stop) stop->store(true);
}

common::Result<ConsoleOutput> spawn_output_thread(ConsoleGuard& guard) {
  ConsoleOutput output;
  output.queue_ = std::make_shared<common::BoundedQueue<Bytes>>(ConsoleOutput::kQueueChunks);
  try {
    output.thread_ = std::thread([device = guard.device, queue = output.queue_] {
      common::set_current_thread_name("terminal-output");
      output_loop(device, queue);
    });
  } catch (const std::system_error& e) {
    return common::fail(e.what());
  }
  return output;
}

common::Result<void> write_output(ConsoleOutput& output, Bytes bytes) {
  if (!output.queue_ || !output.queue_->push(std::move(bytes))) {
    return common::fail("The terminal window closed");
  }
  return {};
}

void close_session(ConsoleOutput& output) {
  if (output.queue_) {
    output.queue_->close();
    output.queue_.reset();
  }
  if (output.thread_.joinable()) {
    if (console::close_requested()) {
      output.thread_.detach();
    } else {
      output.thread_.join();
    }
  }
}

void finish(ConsoleGuard& guard, std::string_view message, bool wait_for_key) {
  ConsoleDevice& device = *guard.device;
  if (!console::close_requested()) {
    std::string text = "\r\n\x1b[0m";
    text.append(message).append("\r\n");
    device.write_output(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (wait_for_key && device.allocated() && !console::close_requested()) {
      static constexpr std::string_view prompt = "Press any key to close this window.";
      device.write_output(reinterpret_cast<const std::uint8_t*>(prompt.data()), prompt.size());
      device.wait_for_key();
    }
  }
  restore(guard);
}

void restore(ConsoleGuard& guard) {
  if (guard.device) guard.device->restore();
}

}  // namespace telvo::terminal
