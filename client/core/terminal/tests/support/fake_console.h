// An in-memory console: scripted input passes, a settable size, recorded
// output, and counters for restore and the key wait.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "common/bounded_queue.h"
#include "terminal/console.h"

namespace telvo::terminal::testing {

class FakeConsole final : public ConsoleDevice {
public:
  explicit FakeConsole(bool allocated = true) : allocated_(allocated) {}

  // What the input thread's next reads return, in order.
  void type(std::string_view text) {
    Input input;
    input.bytes.assign(text.begin(), text.end());
    inputs_.push(std::move(input));
  }
  void type_bytes(Bytes bytes) {
    Input input;
    input.bytes = std::move(bytes);
    inputs_.push(std::move(input));
  }
  void size_notice() {
    Input input;
    input.size_changed = true;
    inputs_.push(std::move(input));
  }
  void fail_input() {
    Input input;
    input.failed = true;
    inputs_.push(std::move(input));
  }
  // The terminal window was closed under the console.
  void hang_up() {
    Input input;
    input.failed = true;
    input.hung_up = true;
    inputs_.push(std::move(input));
  }
  void set_size(WindowSize size) {
    std::lock_guard lock(mutex_);
    size_ = size;
  }
  void fail_writes() { fail_writes_ = true; }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  int write_attempts() const { return write_attempts_; }
  int restores() const { return restores_; }
  int key_waits() const { return key_waits_; }

  WindowSize window_size() override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  Input read_input(std::chrono::milliseconds timeout) override {
    if (auto input = inputs_.pop_for(timeout)) return std::move(*input);
    return {};
  }
  bool write_output(const std::uint8_t* data, std::size_t size) override {
    ++write_attempts_;
    if (fail_writes_) return false;
    std::lock_guard lock(mutex_);
    output_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void wait_for_key() override { ++key_waits_; }
  bool allocated() const override { return allocated_; }
  void restore() override { ++restores_; }

private:
  const bool allocated_;
  common::BoundedQueue<Input> inputs_{1000};
  mutable std::mutex mutex_;
  WindowSize size_{80, 24};
  std::string output_;
  std::atomic<bool> fail_writes_{false};
  std::atomic<int> write_attempts_{0};
  std::atomic<int> restores_{0};
  std::atomic<int> key_waits_{0};
};

}  // namespace telvo::terminal::testing
