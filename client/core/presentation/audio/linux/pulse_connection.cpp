/*
 * Turns the sound server's callback interface into blocking calls. A query starts an operation,
 * runs the loop on the calling thread until a callback marks the answer complete, and returns a
 * copy. Nothing arrives unless the loop is iterated, and callbacks run inside that iteration, so
 * the results need no lock. Queries expect a context that open() has brought to the ready state.
 */
#include "presentation/audio/linux/pulse_connection.h"

#include <pulse/pulseaudio.h>

namespace telvo::presentation::audio::pulse {
namespace {

// A query's result and its state, filled by the server's callbacks.
template <typename T>
struct Query {
  // Set when the server has finished answering, whether or not it had anything to give.
  bool done = false;
  // Set when there is a usable result; an unknown name ends with done true and this false.
  bool found = false;
  T value{};
};

}  // namespace

common::Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name,
                                                             std::chrono::milliseconds limit) {
  // The constructor is private, so make_unique cannot be used. Each early return below destroys
  // the half-built object, and the destructor checks for null members.
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa_mainloop_new();
  if (c->loop_ == nullptr) return common::fail("Cannot create the sound server loop");
  c->context_ = pa_context_new(pa_mainloop_get_api(c->loop_), client_name.c_str());
  if (c->context_ == nullptr) return common::fail("Cannot create the sound server context");
  // With NOAUTOSPAWN an absent server is a failure instead of being started by this call.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return common::fail(c->error_text());
  }
  // The condition also holds for a failed or ended context, so a refusal ends the wait at once;
  // the state is therefore checked again afterwards.
  const bool ready = c->iterate_until(
      [&] {
        const auto state = pa_context_get_state(c->context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      limit);
  if (!ready || pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
    const int code = pa_context_errno(c->context_);
    // After a plain timeout the context may hold no error code, hence the fixed text.
    return common::fail(code != 0 ? pa_strerror(code) : "The sound server did not answer");
  }
  return c;
}

Connection::~Connection() {
  if (context_ != nullptr) {
    // The context runs on the loop's API, so it is disconnected and released before the loop is
    // freed.
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_mainloop_free(loop_);
}

bool Connection::good() const { return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string Connection::error_text() const {
  const int code = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
  // Code 0 would read as success in a failure message, so it is replaced by the unknown error.
  return pa_strerror(code != 0 ? code : PA_ERR_UNKNOWN);
}

void Connection::iterate(std::chrono::milliseconds limit) {
  // The three calls are one loop iteration, split so that a time limit can be given. The limit is
  // in microseconds: 5 ms becomes 5000.
  if (pa_mainloop_prepare(loop_, static_cast<int>(limit.count() * 1000)) < 0) return;
  if (pa_mainloop_poll(loop_) < 0) return;
  pa_mainloop_dispatch(loop_);
}

bool Connection::iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // A context that has failed delivers no more answers, so waiting out the limit would be
    // pointless.
    if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return done();
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // The cast rounds down, so 0.4 ms left would become 0 and spin; the added 1 ms prevents that.
    // With 120 ms left the wait is capped at 50 ms, after which the condition, state and time are
    // checked again.
    iterate(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + std::chrono::milliseconds(1),
                     std::chrono::milliseconds(50)));
  }
  return true;
}

namespace {

// Runs `op` to its end; false when the connection failed meanwhile.
bool finish(Connection& c, pa_operation* op, const bool& done) {
  // A null operation means the request could not even be issued.
  if (op == nullptr) return false;
  const bool ok = c.iterate_until([&] { return done; });
  // The callback writes into a Query on the caller's stack. Without the cancel, a late answer
  // would write there after the caller has returned.
  if (!ok) pa_operation_cancel(op);
  pa_operation_unref(op);
  return ok && done;
}

// Copies the strings, because the server's record is valid only during the callback. A missing
// description falls back to the name.
SinkEntry sink_entry(const pa_sink_info* info) {
  SinkEntry e;
  e.index = info->index;
  e.name = info->name != nullptr ? info->name : "";
  e.description = info->description != nullptr ? info->description : e.name;
  e.monitor_source = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
  return e;
}

SourceEntry source_entry(const pa_source_info* info) {
  SourceEntry e;
  e.name = info->name != nullptr ? info->name : "";
  e.description = info->description != nullptr ? info->description : e.name;
  // A source that monitors no sink carries the invalid index, which marks a real input.
  e.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  return e;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query<SinkEntry>*>(userdata);
  // The callback comes once per entry with eol 0, then once more with a nonzero eol: positive at
  // the end of the list, negative on an error.
  if (eol != 0) {
    q->done = true;
    return;
  }
  if (info != nullptr && !q->found) {
    q->found = true;
    q->value = sink_entry(info);
  }
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query<SourceEntry>*>(userdata);
  if (eol != 0) {
    q->done = true;
    return;
  }
  if (info != nullptr && !q->found) {
    q->found = true;
    q->value = source_entry(info);
  }
}

}  // namespace

common::Result<ServerDefaults> Connection::defaults() {
  Query<ServerDefaults> q;
  auto* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query<ServerDefaults>*>(userdata);
        // This query has one callback and no end marker. Null info means failure, while a missing
        // default is still a success with an empty name.
        if (info != nullptr) {
          q->found = true;
          q->value.sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
          q->value.source = info->default_source_name != nullptr ? info->default_source_name : "";
        }
        q->done = true;
      },
      &q);
  if (!finish(*this, op, q.done) || !q.found) return common::fail(error_text());
  return q.value;
}

common::Result<std::vector<SourceEntry>> Connection::sources() {
  Query<std::vector<SourceEntry>> q;
  auto* op = pa_context_get_source_info_list(
      context_,
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query<std::vector<SourceEntry>>*>(userdata);
        if (eol < 0) q->found = false;
        if (eol != 0) {
          q->done = true;
          return;
        }
        q->found = true;
        if (info != nullptr) q->value.push_back(source_entry(info));
      },
      &q);
  // Callbacks run only inside finish(), so this comes before all of them. It makes an empty list a
  // success, while a negative eol still clears the flag and reports an error.
  q.found = true;
  if (!finish(*this, op, q.done) || !q.found) return common::fail(error_text());
  return q.value;
}

common::Result<SourceEntry> Connection::source(const std::string& name) {
  Query<SourceEntry> q;
  auto* op = pa_context_get_source_info_by_name(context_, name.c_str(), on_source, &q);
  if (!finish(*this, op, q.done) || !q.found) return common::fail(error_text());
  return q.value;
}

common::Result<SinkEntry> Connection::sink(const std::string& name) {
  Query<SinkEntry> q;
  auto* op = pa_context_get_sink_info_by_name(context_, name.c_str(), on_sink, &q);
  if (!finish(*this, op, q.done) || !q.found) return common::fail(error_text());
  return q.value;
}

// Looks up by number, as a sink input names its sink by index.
common::Result<SinkEntry> Connection::sink(std::uint32_t index) {
  Query<SinkEntry> q;
  auto* op = pa_context_get_sink_info_by_index(context_, index, on_sink, &q);
  if (!finish(*this, op, q.done) || !q.found) return common::fail(error_text());
  return q.value;
}

}  // namespace telvo::presentation::audio::pulse
