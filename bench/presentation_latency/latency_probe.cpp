// The attendee's side of the latency benchmark: the attendee's network
// thread and decoder in this process, without a window. It reads the
// present-watch secrets line on stdin, joins the presentation, and for each
// decoded picture as it becomes ready for playout writes
//
//   decoded VALUE MONOTONIC-NS
//
// (VALUE the frame counter read from the picture, "-" when it cannot be
// read), and "state WORD" whenever the state word changes. It ends when the
// session ends (the presenter ended the presentation).
#include "clock.h"
#include "counter_blocks.h"
#include "presentation/mp4/startup.h"
#include "secrets_line.h"
#include "presentation/watch/decoder.h"
#include "presentation/watch/watch.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace {

using namespace telvo;
using namespace telvo::presentation::watch;

// Takes every queued picture and reads its counter.
void report_pictures(WatchMedia& media, const bench::CounterLayout& layout) {
  std::vector<WatchPicture> ready = media.pictures.take_all();
  const std::int64_t at = monotonic_ns();
  for (auto& picture : ready) {
    const auto value = bench::read_counter(picture.pixels, picture.width, picture.height, layout);
    if (value) std::printf("decoded %u %lld\n", static_cast<unsigned>(*value), static_cast<long long>(at));
    else std::printf("decoded - %lld\n", static_cast<long long>(at));
    media.pictures.recycle(std::move(picture.pixels));
  }
  if (!ready.empty()) std::fflush(stdout);
}

}  // namespace

int main() {
  const auto secrets = bench::read_secrets_line();
  if (!secrets) return 1;
  if (auto started = presentation::mp4::start_media_foundation(); !started) {
    std::fprintf(stderr, "%s\n", started.error().chain_text().c_str());
    return 1;
  }
  auto media = std::make_shared<WatchMedia>();
  auto state = std::make_shared<WatchState>();
  auto [events_tx, events_rx] = common::make_channel<WatchEvent>(static_cast<std::size_t>(-1));
  auto [commands_tx, commands_rx] = common::make_channel<WatchCommand>(16);
  auto [decoder_tx, decoder_rx] = make_decoder_channel();
  std::thread network([&, credentials = secrets->credentials, id = secrets->id, events = std::move(events_tx),
                       commands = std::move(commands_rx), decoder = std::move(decoder_tx)]() mutable {
    run_network(std::move(credentials), std::move(id), std::move(events), std::move(commands), std::move(decoder),
                media, state, SessionOptions{});
  });
  // The events are not needed; draining them keeps the channel small.
  std::thread events([rx = std::move(events_rx)]() mutable {
    while (rx.recv()) {
    }
  });

  const bench::CounterLayout layout;
  Decoder decoder(*media);
  std::string word;
  while (true) {
    {
      std::lock_guard lock(state->mutex);
      if (state->data.state != word) {
        word = state->data.state;
        std::printf("state %s\n", word.c_str());
        std::fflush(stdout);
      }
    }
    auto item = decoder_rx.recv_for(std::chrono::milliseconds(200));
    if (!item) {
      if (decoder_rx.is_closed()) break;
      continue;
    }
    if (auto handled = decoder.handle(std::move(*item)); !handled) {
      std::fprintf(stderr, "%s\n", handled.error().chain_text().c_str());
      break;
    }
    report_pictures(*media, layout);
  }
  media->stop.store(true);
  network.join();
  {
    std::lock_guard lock(state->mutex);
    std::printf("state %s\n", state->data.state.c_str());
  }
  events.join();
  return 0;
}
