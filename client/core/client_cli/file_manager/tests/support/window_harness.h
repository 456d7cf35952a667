// The file window in the test's own process, on the fixture's display: the
// test plays the worker (it writes the shared state and reads the actions
// the window queues) and looks at the window's widgets on the window's
// thread.
//
//   WindowHarness h;
//   h.update([](FileWindowState& s) { ... });
//   h.run([&] {                       // on a thread of its own
//     h.wait_action("more");
//     h.on_window([] { ... gtk ... });
//   });                               // the window closes when the body ends
#pragma once

#include "client_cli/file_manager/window_state.h"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace telvo::native_windows::testing {

class WindowHarness {
public:
  WindowHarness();

  void update(const std::function<void(native_manager::FileWindowState&)>& change);
  // A copy of the shared state (selections are written there directly).
  native_manager::FileWindowState state();

  // Runs the window on the calling thread and `body` on another; the parent
  // goes away when `body` returns, which ends the window.
  void run(const std::function<void()>& body);

  // Runs `f` on the window's thread and gives its result (T's default when
  // the window does not answer within 20 s).
  template <typename T>
  T on_window(std::function<T()> f) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    post([done, f = std::move(f)] { done->set_value(f()); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return T{};
    return result.get();
  }

  // The next queued action named `name` (earlier ones are dropped), or
  // nullopt after `limit`.
  std::optional<nlohmann::json> wait_action(const std::string& name,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::optional<native_manager::ConflictAnswer> wait_answer(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Each on the window's thread only: the main window, a widget by name or
  // by tooltip under `root`, the X window id of a toplevel.
  static GtkWidget* main_window();
  static GtkWidget* toplevel_titled(const std::string& title);
  static GtkWidget* find_named(GtkWidget* root, const std::string& name);
  static GtkWidget* find_by_tooltip(GtkWidget* root, const std::string& tooltip);
  static unsigned long xid(GtkWidget* toplevel);

private:
  void post(std::function<void()> job);

  native_manager::FileWindowWorker worker_;
  common::Receiver<nlohmann::json> actions_;
  common::Receiver<native_manager::ConflictAnswer> answers_;
};

}  // namespace telvo::native_windows::testing
