#include "client_cli/file_manager/tests/support/window_harness.h"

#include "client_cli/file_manager/file_window.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None) clash with its names.
#include <gdk/gdkx.h>

#include <thread>

namespace telvo::native_windows::testing {

using native_manager::ConflictAnswer;
using native_manager::FileWindowState;

WindowHarness::WindowHarness() {
  auto [actions_tx, actions_rx] = common::make_channel<nlohmann::json>(native_manager::kActionCapacity);
  auto [answers_tx, answers_rx] = common::make_channel<ConflictAnswer>(native_manager::kAnswerCapacity);
  worker_.actions = std::move(actions_tx);
  worker_.answers = std::move(answers_tx);
  worker_.shared = std::make_shared<native_manager::SharedState>();
  worker_.alive = std::make_shared<int>(0);
  actions_ = std::move(actions_rx);
  answers_ = std::move(answers_rx);
}

void WindowHarness::update(const std::function<void(FileWindowState&)>& change) {
  std::lock_guard lock(worker_.shared->mutex);
  change(worker_.shared->state);
}

FileWindowState WindowHarness::state() {
  std::lock_guard lock(worker_.shared->mutex);
  return worker_.shared->state;
}

void WindowHarness::run(const std::function<void()>& body) {
  std::thread driver([&] {
    body();
    update([](FileWindowState& s) { s.parent_gone = true; });
  });
  auto ended = build_file_window(worker_);
  driver.join();
  EXPECT_TRUE(ended) << ended.error().message();
}

void WindowHarness::post(std::function<void()> job) {
  auto* held = new std::function<void()>(std::move(job));
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      held);
}

std::optional<nlohmann::json> WindowHarness::wait_action(const std::string& name, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto action = actions_.recv_for(std::chrono::milliseconds(50));
    if (action && action->value("action", "") == name) return action;
  }
  return std::nullopt;
}

std::optional<ConflictAnswer> WindowHarness::wait_answer(std::chrono::milliseconds limit) {
  return answers_.recv_for(limit);
}

GtkWidget* WindowHarness::toplevel_titled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t != nullptr && title == t && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
  }
  g_list_free(all);
  return found;
}

GtkWidget* WindowHarness::main_window() { return toplevel_titled("OVRA Telvo \u2014 File Transfer"); }

namespace {

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (root == nullptr) return nullptr;
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found;
  } search{&match, nullptr};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr) s->found = find_widget(child, *s->match);
      },
      &search);
  return search.found;
}

}  // namespace

GtkWidget* WindowHarness::find_named(GtkWidget* root, const std::string& name) {
  return find_widget(root, [&](GtkWidget* w) { return name == gtk_widget_get_name(w); });
}

GtkWidget* WindowHarness::find_by_tooltip(GtkWidget* root, const std::string& tooltip) {
  return find_widget(root, [&](GtkWidget* w) {
    gchar* text = gtk_widget_get_tooltip_text(w);
    const bool same = text != nullptr && tooltip == text;
    g_free(text);
    return same;
  });
}

unsigned long WindowHarness::xid(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  return window != nullptr ? gdk_x11_window_get_xid(window) : 0;
}

}  // namespace telvo::native_windows::testing
