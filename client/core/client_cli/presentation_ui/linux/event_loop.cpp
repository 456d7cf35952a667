/*
 * Carries events from any thread to a handler on the window thread through a locked queue and GLib
 * idle sources. send() queues an event and schedules at most one pending dispatch, which takes the
 * whole queue and finishes with a tick. A timer adds ticks while nothing is posted. The shared
 * state is reference counted, so a proxy stays usable after its loop is gone and then just reports
 * false.
 */
#include "client_cli/presentation_ui/event_loop.h"

#include "client_cli/launcher/linux/web_view.h"

#include <gtk/gtk.h>

#include <csignal>
#include <deque>
#include <mutex>

namespace telvo::presentation_ui {

struct EventLoopProxy::Shared {
  std::mutex mutex;
  std::deque<PresentationWindowEvent> queue;
  bool ended = false;
  bool exiting = false;
  // True from scheduling a dispatch until it takes the queue; three quick sends thus cost one idle
  // source.
  bool dispatch_pending = false;
  LoopHandler* handler = nullptr;  // set while run() runs; window thread only
  GMainLoop* main_loop = nullptr;
};

namespace {

using Shared = EventLoopProxy::Shared;

// Gives a scheduled dispatch its own reference, so the state outlives the loop if the source fires
// or is destroyed later.
struct SharedRef {
  std::shared_ptr<Shared> shared;
};

// Hands the queued events to the handler on the window thread, then ticks.
gboolean dispatch(gpointer data) {
  auto& shared = *static_cast<SharedRef*>(data)->shared;
  std::deque<PresentationWindowEvent> events;
  {
    std::lock_guard lock(shared.mutex);
    shared.dispatch_pending = false;
    // Swapping under the lock lets the handler run without it, so a handler may itself call
    // send(); such an event goes into the emptied queue and gets a new dispatch.
    events.swap(shared.queue);
  }
  if (shared.handler == nullptr) return G_SOURCE_REMOVE;
  for (auto& event : events) {
    // Checked before each event, because the previous one may have called exit(); the rest of the
    // batch is dropped.
    if (shared.exiting) return G_SOURCE_REMOVE;
    shared.handler->event(std::move(event));
  }
  if (!shared.exiting) shared.handler->tick();
  return G_SOURCE_REMOVE;
}

gboolean wake(gpointer data) {
  auto& shared = *static_cast<Shared*>(data);
  if (shared.exiting || shared.handler == nullptr) return G_SOURCE_REMOVE;
  shared.handler->tick();
  // The tick itself may have called exit(), in which case the timer removes itself.
  return shared.exiting ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

bool EventLoopProxy::send(PresentationWindowEvent event) const {
  if (!shared) return false;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->ended || shared->exiting) return false;
    shared->queue.push_back(std::move(event));
    if (shared->dispatch_pending) return true;
    shared->dispatch_pending = true;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, new SharedRef{shared},
                  [](gpointer p) { delete static_cast<SharedRef*>(p); });
  return true;
}

EventLoop::EventLoop() { proxy_.shared = std::make_shared<Shared>(); }

EventLoop::~EventLoop() {
  std::lock_guard lock(proxy_.shared->mutex);
  proxy_.shared->ended = true;
  proxy_.shared->queue.clear();
}

void EventLoop::run(LoopHandler& handler, std::chrono::milliseconds wake_every) {
  auto& shared = *proxy_.shared;
  if (shared.exiting) return;
  shared.handler = &handler;
  shared.main_loop = g_main_loop_new(nullptr, FALSE);
  const guint timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wake_every.count()), wake, &shared,
                                         nullptr);
  // Events posted before the loop started.
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.queue.empty() && !shared.dispatch_pending) {
      shared.dispatch_pending = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, new SharedRef{proxy_.shared},
                      [](gpointer p) { delete static_cast<SharedRef*>(p); });
    }
  }
  if (!shared.exiting) g_main_loop_run(shared.main_loop);
  // The timer may already have removed itself in wake(), so it is looked up first instead of being
  // removed by an id that may be gone.
  if (GSource* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
  g_main_loop_unref(shared.main_loop);
  shared.main_loop = nullptr;
  shared.handler = nullptr;
  std::lock_guard lock(shared.mutex);
  // From here on send() returns false, so a loop runs only once.
  shared.ended = true;
  shared.queue.clear();
}

void EventLoop::exit() {
  auto& shared = *proxy_.shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.exiting = true;
  }
  // There is no main loop before run(); the flag alone then makes run() return at once.
  if (shared.main_loop != nullptr) g_main_loop_quit(shared.main_loop);
}

bool EventLoop::exiting() const { return proxy_.shared->exiting; }

common::Result<std::unique_ptr<EventLoop>> create_event_loop() {
  std::signal(SIGPIPE, SIG_IGN);
  // The windows' web views run as the launcher's do.
  web_window::keep_driver_caches_off();
  if (!gtk_init_check(nullptr, nullptr)) return common::fail("no display could be opened");
  return std::make_unique<EventLoop>();
}

}  // namespace telvo::presentation_ui
