#include "presentation/watch/shared.h"

#include "presentation/speakers/speakers.h"
#include "presentation/stage/letterbox.h"

namespace telvo::presentation::watch {

WatchMedia::WatchMedia() : speakers(std::make_shared<speakers::Speakers>()) {}

std::vector<std::uint32_t> PictureQueue::take_buffer() {
  std::lock_guard lock(pool_mutex_);
  if (pool_.empty()) return {};
  auto buffer = std::move(pool_.back());
  pool_.pop_back();
  return buffer;
}

void PictureQueue::recycle(std::vector<std::uint32_t> buffer) {
  if (buffer.capacity() == 0) return;
  std::lock_guard lock(pool_mutex_);
  if (pool_.size() < kPoolBuffers) pool_.push_back(std::move(buffer));
}

std::int64_t PlayoutAnchor::position(std::chrono::steady_clock::time_point now) const {
  return base + std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count() / 100;
}

void PictureQueue::recycle_all(std::vector<std::vector<std::uint32_t>>& buffers) {
  for (auto& buffer : buffers) recycle(std::move(buffer));
}

void PictureQueue::trim_locked(std::optional<std::int64_t> position,
                               std::vector<std::vector<std::uint32_t>>& dropped) {
  auto overtaken = [&] { return position && items_[1].time <= *position + kPlayoutLead; };
  while (items_.size() > 1 && (items_.size() > kMaxPictures || bytes_ > kMaxBytes || overtaken()))
    dropped.push_back(pop_front_locked().pixels);
}

void PictureQueue::push(WatchPicture picture) {
  std::vector<std::vector<std::uint32_t>> dropped;
  {
    std::lock_guard lock(mutex_);
    bytes_ += picture.pixels.size() * sizeof(std::uint32_t);
    items_.push_back(std::move(picture));
    trim_locked(std::nullopt, dropped);
  }
  recycle_all(dropped);
}

void PictureQueue::push(WatchPicture picture, std::chrono::steady_clock::time_point now,
                        std::optional<std::int64_t> sound_clock) {
  std::vector<std::vector<std::uint32_t>> dropped;
  {
    std::lock_guard lock(mutex_);
    bytes_ += picture.pixels.size() * sizeof(std::uint32_t);
    items_.push_back(std::move(picture));
    std::optional<std::int64_t> position = sound_clock;
    if (!position && clock_) position = clock_->position(now);
    // Until the window's clock runs, the clock that the window would start
    // from what is queued: 250 ms behind the newest.
    if (!position) position = items_.back().time - kPlayoutDelay;
    trim_locked(position, dropped);
  }
  recycle_all(dropped);
}

bool PictureQueue::take_due(std::optional<WatchPicture>& current, std::chrono::steady_clock::time_point now,
                            std::optional<std::int64_t> sound_clock) {
  bool took = false;
  std::vector<std::vector<std::uint32_t>> spent;
  {
    std::lock_guard lock(mutex_);
    std::int64_t position = 0;
    if (sound_clock) {
      clock_.reset();
      position = *sound_clock;
      if (items_.empty()) return false;
    } else {
      if (items_.empty()) return false;
      if (!clock_) clock_ = PlayoutAnchor{now, items_.front().time - kPlayoutDelay};
      position = clock_->position(now);
      const std::int64_t newest = items_.back().time;
      if (newest > position + kResyncAhead) {
        clock_ = PlayoutAnchor{now, newest - kPlayoutDelay};
        position = clock_->base;
      }
    }
    while (!items_.empty() && items_.front().time <= position + kPlayoutLead) {
      if (current) spent.push_back(std::move(current->pixels));
      current = pop_front_locked();
      took = true;
    }
    if (!items_.empty() && items_.back().time + kResyncBehind < position) {
      while (!items_.empty()) {
        if (current) spent.push_back(std::move(current->pixels));
        current = pop_front_locked();
      }
      took = true;
    }
  }
  recycle_all(spent);
  return took;
}

WatchPicture PictureQueue::pop_front_locked() {
  WatchPicture picture = std::move(items_.front());
  items_.pop_front();
  bytes_ -= picture.pixels.size() * sizeof(std::uint32_t);
  return picture;
}

std::vector<WatchPicture> PictureQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<WatchPicture> pictures;
  pictures.reserve(items_.size());
  while (!items_.empty()) pictures.push_back(pop_front_locked());
  return pictures;
}

std::vector<std::int64_t> PictureQueue::times() {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> times;
  times.reserve(items_.size());
  for (const auto& picture : items_) times.push_back(picture.time);
  return times;
}

std::size_t PictureQueue::size() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t PictureQueue::queued_bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void queue_picture(WatchMedia& media, WatchPicture picture, std::chrono::steady_clock::time_point now) {
  std::optional<std::int64_t> sound;
  if (media.sound_clock_valid.load()) sound = media.sound_clock.load();
  media.pictures.push(std::move(picture), now, sound);
}

void set_picture_area(WatchMedia& media, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t area = width == 0 || height == 0 ? 0 : std::uint64_t{width} << 32 | height;
  media.picture_area.store(area);
}

std::pair<std::uint32_t, std::uint32_t> shown_size(const WatchMedia& media, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t area = media.picture_area.load();
  if (area == 0 || width == 0 || height == 0) return {width, height};
  const stage::StageRect into{0, 0, static_cast<std::uint32_t>(area >> 32), static_cast<std::uint32_t>(area)};
  const stage::StageRect fitted = stage::letterbox(into, width, height).picture;
  return {fitted.width, fitted.height};
}

void SoundQueue::push(SoundChunk chunk) {
  std::lock_guard lock(mutex_);
  chunks_.push_back(std::move(chunk));
  while (chunks_.size() > kMaxChunks) chunks_.pop_front();
}

std::size_t SoundQueue::queued_samples() {
  std::lock_guard lock(mutex_);
  std::size_t sum = 0;
  for (const auto& chunk : chunks_) sum += chunk.samples.size();
  return sum;
}

std::optional<SoundChunk> SoundQueue::pop() {
  std::lock_guard lock(mutex_);
  if (chunks_.empty()) return std::nullopt;
  SoundChunk chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return chunk;
}

void SoundQueue::drop_oldest_keeping(std::size_t keep) {
  std::lock_guard lock(mutex_);
  std::size_t queued = 0;
  for (const auto& chunk : chunks_) queued += chunk.samples.size();
  while (!chunks_.empty() && queued - chunks_.front().samples.size() >= keep) {
    queued -= chunks_.front().samples.size();
    chunks_.pop_front();
  }
}

std::size_t SoundQueue::size() {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

std::pair<common::Sender<DecoderInput>, common::Receiver<DecoderInput>> make_decoder_channel() {
  return common::make_channel<DecoderInput>(
      kDecoderChannel, {.max_bytes = kDecoderChannelBytes, .weigh = [](const DecoderInput& item) -> std::size_t {
        if (const auto* video = std::get_if<VideoInput>(&item)) return video->data.size();
        if (const auto* audio = std::get_if<AudioInput>(&item)) return audio->data.size();
        return 0;
      }});
}

}  // namespace telvo::presentation::watch
