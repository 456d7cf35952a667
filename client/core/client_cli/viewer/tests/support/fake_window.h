// A scripted viewer window for session tests: the test changes the shared
// state (from any thread) and reads what the session did with the window.
#pragma once

#include "client_cli/viewer/window.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvo::lib::controller_testing {

struct FakeWindowState {
  std::mutex mutex;
  bool open = true;
  bool focused = true;
  viewer_window::Size client{640, 360};
  std::optional<std::pair<float, float>> pointer;
  std::uint32_t buttons = 0;
  std::deque<std::uint32_t> choices;  // one per step
  std::vector<keyboard_capture::KeyRecord> keys;
  std::pair<float, float> wheel{0, 0};
  std::optional<std::filesystem::path> file_choice;
  std::optional<std::filesystem::path> folder_choice;
  // What the session did.
  bool fullscreen = false;
  int presents = 0;
  std::vector<std::vector<viewer_window::Rect>> damage;  // of each fitted present
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<std::vector<lib::MenuItem>> files_menus;
  std::vector<std::vector<lib::MenuItem>> control_menus;
  std::string title;
  // Called, without the lock, as a dialog or box opens; gets its title.
  std::function<void(const std::string&)> on_dialog;
};

class FakeViewerWindow final : public viewer_window::ViewerWindow {
public:
  explicit FakeViewerWindow(std::shared_ptr<FakeWindowState> state) : s_(std::move(state)) {}

  bool is_open() const override { return lock(), s_->open; }
  void close() override {
    auto l = lock();
    s_->open = false;
  }
  viewer_window::Size client_size() const override { return lock(), s_->client; }
  std::optional<std::pair<float, float>> pointer_position() const override { return lock(), s_->pointer; }
  std::uint32_t button_bits() const override { return lock(), s_->buttons; }
  bool focused() const override { return lock(), s_->focused; }
  void present(const viewer_window::Pixels&, viewer_window::Size, std::uint32_t, std::uint32_t) override {
    auto l = lock();
    ++s_->presents;
  }
  void present_fit(const viewer_window::Pixels&, viewer_window::Size, viewer_window::Rect,
                   std::span<const viewer_window::Rect> damage) override {
    auto l = lock();
    ++s_->presents;
    s_->damage.emplace_back(damage.begin(), damage.end());
  }
  void pump() override {}
  void set_control_menu(std::span<const lib::MenuItem> items) override {
    auto l = lock();
    s_->control_menus.emplace_back(items.begin(), items.end());
  }
  void set_files_menu(std::span<const lib::MenuItem> items) override {
    auto l = lock();
    s_->files_menus.emplace_back(items.begin(), items.end());
  }
  std::optional<std::uint32_t> take_menu_choice() override {
    auto l = lock();
    if (s_->choices.empty()) return std::nullopt;
    auto c = s_->choices.front();
    s_->choices.pop_front();
    return c;
  }
  bool fullscreen() const override { return lock(), s_->fullscreen; }
  void toggle_fullscreen() override {
    auto l = lock();
    s_->fullscreen = !s_->fullscreen;
  }
  std::vector<keyboard_capture::KeyRecord> drain_keys() override {
    auto l = lock();
    return std::exchange(s_->keys, {});
  }
  std::pair<float, float> take_wheel() override {
    auto l = lock();
    return std::exchange(s_->wheel, {0, 0});
  }
  void message_box(const std::string& title, const std::string& text) override {
    opening(title);
    auto l = lock();
    s_->boxes.emplace_back(title, text);
  }
  bool ask_yes_no(const std::string& title, const std::string& text) override {
    message_box(title, text);
    return true;
  }
  std::optional<std::filesystem::path> choose_file(const std::string& title) override {
    opening(title);
    return lock(), s_->file_choice;
  }
  std::optional<std::filesystem::path> choose_folder(const std::string& title) override {
    opening(title);
    return lock(), s_->folder_choice;
  }

  // A factory for ControllerOptions::window_factory.
  static auto factory(std::shared_ptr<FakeWindowState> state) {
    return [state](const std::string& title, viewer_window::Size)
               -> common::Result<std::unique_ptr<viewer_window::ViewerWindow>> {
      {
        std::lock_guard l(state->mutex);
        state->title = title;
      }
      return std::unique_ptr<viewer_window::ViewerWindow>(new FakeViewerWindow(state));
    };
  }

private:
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(s_->mutex); }
  void opening(const std::string& title) {
    std::function<void(const std::string&)> hook;
    {
      auto l = lock();
      hook = s_->on_dialog;
    }
    if (hook) hook(title);
  }
  std::shared_ptr<FakeWindowState> s_;
};

}  // namespace telvo::lib::controller_testing
