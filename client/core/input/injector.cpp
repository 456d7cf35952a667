#include "input/injector.h"

#include "common/log.h"

#include <spdlog/logger.h>

#include <algorithm>

namespace telvo::input {
namespace {

std::shared_ptr<spdlog::logger> input_log() { return common::log::logger("telvo_input"); }

bool is_modifier_usage(std::uint32_t key_code) { return key_code >= 224 && key_code <= 231; }

}  // namespace

InputInjector::~InputInjector() { release_all_held(*this); }

InjectResult inject_event(InputInjector& injector, const InputEvent& event) {
  if (auto r = injector.backend_->inject(event); !r) return r;
  track_event(injector, event);
  return {};
}

void set_display_size(InputInjector& injector, std::uint64_t width, std::uint64_t height) {
  injector.backend().set_display_size(width, height);
}

void track_event(InputInjector& injector, const InputEvent& event) {
  switch (event.event_case()) {
    case InputEvent::kMouseMoveEvent:
      for (auto& held : injector.held_buttons_) {
        held.x = event.mouse_move_event().x();
        held.y = event.mouse_move_event().y();
      }
      break;
    case InputEvent::kMouseButtonEvent: {
      const auto& b = event.mouse_button_event();
      std::erase_if(injector.held_buttons_, [&](const HeldButton& h) { return h.button == b.button(); });
      if (b.state() == 1) injector.held_buttons_.push_back({b.button(), b.state(), b.x(), b.y()});
      break;
    }
    case InputEvent::kKeyEvent: {
      const auto& k = event.key_event();
      std::erase_if(injector.held_keys_, [&](const KeyEvent& h) {
        return h.key_code() == k.key_code() && h.code_type() == k.code_type();
      });
      if (k.state() == 1) injector.held_keys_.push_back(k);
      break;
    }
    case InputEvent::kMouseScrollEvent:
    case InputEvent::EVENT_NOT_SET: break;
  }
}

void release_all_held(InputInjector& injector) {
  std::vector<KeyEvent> keys = std::move(injector.held_keys_);
  injector.held_keys_.clear();
  // Modifiers go last, so that no released key is read as a shortcut.
  std::stable_partition(keys.begin(), keys.end(), [](const KeyEvent& k) { return !is_modifier_usage(k.key_code()); });
  for (const auto& held : keys) {
    InputEvent release;
    auto* key = release.mutable_key_event();
    key->set_text(held.text());
    key->set_key_code(held.key_code());
    key->set_code_type(held.code_type());
    key->set_state(0);
    if (auto r = injector.backend_->inject(release); !r) {
      input_log()->warn("Failed to release key at disconnect: {}", r.error().text());
    }
  }

  std::vector<HeldButton> buttons = std::move(injector.held_buttons_);
  injector.held_buttons_.clear();
  for (const auto& held : buttons) {
    InputEvent release;
    auto* button = release.mutable_mouse_button_event();
    button->set_button(held.button);
    button->set_state(0);
    button->set_x(held.x);
    button->set_y(held.y);
    if (auto r = injector.backend_->inject(release); !r) {
      input_log()->warn("Failed to release mouse button at disconnect: {}", r.error().text());
    }
  }
}

InjectResult RecordingInputBackend::inject(const InputEvent& event) {
  events_.push_back(event);
  return {};
}

void RecordingInputBackend::set_display_size(std::uint64_t width, std::uint64_t height) {
  width_ = width;
  height_ = height;
}

}  // namespace telvo::input
