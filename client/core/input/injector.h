// Input injection: an InputInjector applies the Controller's InputEvent
// messages through one backend and remembers the keys and buttons that are
// held, so that a disconnect never leaves any of them down.
//
//   input::InputInjector injector(std::move(backend));
//   if (auto r = input::inject_event(injector, event); !r) ...r.error().text()...
//   input::release_all_held(injector);   // when the Controller leaves
//
// One injector belongs to one session's command handling; no locking inside.
#pragma once

#include "input/input_error.h"
#include "proto/session.pb.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace telvo::input {

using InjectResult = std::expected<void, InputError>;

class InputBackend {
public:
  virtual ~InputBackend() = default;
  virtual InjectResult inject(const InputEvent& event) = 0;
  virtual void set_display_size(std::uint64_t width, std::uint64_t height) = 0;
};

struct HeldButton {
  std::int32_t button = 0;
  std::int32_t state = 0;
  float x = 0;
  float y = 0;
};

class InputInjector {
public:
  explicit InputInjector(std::unique_ptr<InputBackend> backend) : backend_(std::move(backend)) {}
  // Releases whatever is still held, then drops the backend.
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  const std::vector<HeldButton>& held_buttons() const { return held_buttons_; }
  const std::vector<KeyEvent>& held_keys() const { return held_keys_; }
  InputBackend& backend() { return *backend_; }

private:
  friend InjectResult inject_event(InputInjector&, const InputEvent&);
  friend void release_all_held(InputInjector&);
  friend void track_event(InputInjector&, const InputEvent&);

  std::vector<HeldButton> held_buttons_;  // in the order pressed
  std::vector<KeyEvent> held_keys_;       // in the order pressed
  std::unique_ptr<InputBackend> backend_;
};

// Injects through the backend; only a successful injection updates the
// held lists.
InjectResult inject_event(InputInjector& injector, const InputEvent& event);
void set_display_size(InputInjector& injector, std::uint64_t width, std::uint64_t height);

// The held-list bookkeeping of one injected event.
void track_event(InputInjector& injector, const InputEvent& event);

// Releases every held key (modifiers, usages 224..231, last) and then every
// held button at its last position, straight through the backend. A failed
// release is logged and the others still go out; the lists end empty.
void release_all_held(InputInjector& injector);

// Keeps every event; the Host's synthetic display uses it.
class RecordingInputBackend : public InputBackend {
public:
  InjectResult inject(const InputEvent& event) override;
  void set_display_size(std::uint64_t width, std::uint64_t height) override;

  const std::vector<InputEvent>& events() const { return events_; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }

private:
  std::vector<InputEvent> events_;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
};

// The backend of this platform (XTest on the X display of DISPLAY on Linux).
std::expected<std::unique_ptr<InputBackend>, InputError> platform_backend();

}  // namespace telvo::input
