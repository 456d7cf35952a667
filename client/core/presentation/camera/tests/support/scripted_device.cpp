/*
 * Plays V4L2 cameras in memory by filling the call table of a CameraSystem with functions that
 * work on one shared State. A camera goes through the usual order: open, set the format, request,
 * map and queue buffers, stream on, then poll and dequeue. One mutex guards the whole state, and
 * one condition variable wakes both the polls and the test that waits for closing. Device nodes
 * are empty files in a directory of the test's own, so listing walks real paths.
 */
#include "presentation/camera/tests/support/scripted_device.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace telvo::presentation::camera::testing {

namespace {

// One mapped buffer. It can be filled only while queued; dequeuing clears the mark until the
// caller queues it again.
struct Buffer {
  std::vector<std::uint8_t> memory;
  bool queued = false;
  std::uint32_t used = 0;
};

}  // namespace

struct ScriptedDevices::State {
  struct Device {
    ScriptedCamera camera;
    std::vector<Buffer> buffers;
    // Counts the pictures handed out and so is the index of the next. It survives closing, so a
    // camera opened again needs a new picture from add_picture before it shows anything.
    std::size_t delivered = 0;
    bool streaming = false;
    std::uint32_t set_format = 0;
    // A vanish_after of 0 means gone from the start: opening still works, but the first request
    // fails.
    bool gone() const { return camera.vanish_after && delivered >= *camera.vanish_after; }
    // A picture is due only while streaming, with one left in the script and a queued buffer to
    // take it.
    bool ready() const {
      if (!streaming || delivered >= camera.pictures.size()) return false;
      for (const auto& b : buffers) {
        if (b.queued) return true;
      }
      return false;
    }
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<Device>> by_path;
  // Shares the device with by_path, so an open descriptor keeps its device even if the node is
  // added anew.
  std::map<int, std::shared_ptr<Device>> by_fd;
  // Numbers are not used twice, so a call on a closed descriptor gives EBADF and never reaches
  // another camera.
  int next_fd = 1000;
  bool waits_released = false;
  int opens = 0, open_now = 0, blocked = 0;

  // The caller must hold the mutex, as for gone() and ready().
  std::shared_ptr<Device> device(int fd) {
    auto it = by_fd.find(fd);
    return it == by_fd.end() ? nullptr : it->second;
  }

  int fail(int error) {
    errno = error;
    return -1;
  }

  int open(const char* path) {
    std::lock_guard lock(mutex);
    auto it = by_path.find(path);
    if (it == by_path.end()) return fail(ENOENT);
    // A refused open changes neither counter, so open_count() counts successful opens only.
    if (it->second->camera.open_error != 0) return fail(it->second->camera.open_error);
    ++opens;
    ++open_now;
    by_fd[next_fd] = it->second;
    return next_fd++;
  }

  int close(int fd) {
    std::lock_guard lock(mutex);
    auto d = device(fd);
    if (!d) return fail(EBADF);
    d->streaming = false;
    by_fd.erase(fd);
    --open_now;
    changed.notify_all();
    return 0;
  }

  int ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard lock(mutex);
    auto d = device(fd);
    if (!d) return fail(EBADF);
    // A vanished device refuses each request, while close() still works, so the camera can let go
    // of it.
    if (d->gone()) return fail(ENODEV);
    const ScriptedCamera& c = d->camera;
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(arg);
        *caps = {};
        // The struct was zeroed and the last byte is left out, so a long name is cut but stays
        // terminated.
        std::strncpy(reinterpret_cast<char*>(caps->card), c.card.c_str(), sizeof caps->card - 1);
        // These flags describe the whole device and claim video capture even for a metadata node;
        // device_caps tells what this node can do.
        caps->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        caps->device_caps = c.metadata_node ? V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
                                            : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        // An index past the last format gives EINVAL, which is how a caller learns that the list
        // has ended.
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= c.formats.size()) return fail(EINVAL);
        desc->pixelformat = c.formats[desc->index];
        return 0;
      }
      case VIDIOC_G_FMT:
      case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || c.formats.empty()) return fail(EINVAL);
        // A format that is not offered is replaced by the first one instead of refused, as V4L2
        // drivers may do, so the caller has to read back what it got. The size is likewise the
        // script's, whatever was asked.
        std::uint32_t fourcc = c.formats[0];
        if (request == VIDIOC_S_FMT) {
          for (std::uint32_t offered : c.formats) {
            if (offered == format->fmt.pix.pixelformat) fourcc = offered;
          }
          d->set_format = fourcc;
        }
        format->fmt.pix.pixelformat = fourcc;
        format->fmt.pix.width = c.width;
        format->fmt.pix.height = c.height;
        // YUYV has two bytes a pixel, so 640 columns give 1280; a compressed picture has no row
        // length.
        format->fmt.pix.bytesperline = fourcc == V4L2_PIX_FMT_YUYV ? 2 * c.width : 0;
        format->fmt.pix.field = V4L2_FIELD_NONE;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* request_buffers = static_cast<v4l2_requestbuffers*>(arg);
        if (request_buffers->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
        // Room for a YUYV picture or the longest one scripted so far. A longer picture added later
        // is cut to this size when delivered.
        std::size_t size = std::size_t{c.width} * c.height * 2;
        for (const auto& p : c.pictures) size = std::max(size, p.size());
        // At most two buffers are granted, and the count is written back because the caller may
        // have asked for more.
        d->buffers.assign(std::min<std::uint32_t>(request_buffers->count, 2), Buffer{});
        for (auto& b : d->buffers) b.memory.assign(size, 0);
        request_buffers->count = static_cast<std::uint32_t>(d->buffers.size());
        return 0;
      }
      case VIDIOC_QUERYBUF:
      case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (buffer->index >= d->buffers.size()) return fail(EINVAL);
        buffer->length = static_cast<std::uint32_t>(d->buffers[buffer->index].memory.size());
        // The offset only names the buffer, 0 or 4096, and mmap() divides it back into the index.
        // It says nothing about the size.
        buffer->m.offset = buffer->index * 4096u;
        if (request == VIDIOC_QBUF) d->buffers[buffer->index].queued = true;
        changed.notify_all();
        return 0;
      }
      case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        // Never waits: with nothing due the caller gets EAGAIN and has to poll.
        if (!d->ready()) return fail(EAGAIN);
        // Takes the queued buffer with the lowest index, not the one queued first.
        for (std::uint32_t i = 0; i < d->buffers.size(); ++i) {
          Buffer& b = d->buffers[i];
          if (!b.queued) continue;
          const auto& picture = c.pictures[d->delivered++];
          const std::size_t size = std::min(picture.size(), b.memory.size());
          // Only the picture's bytes are written. After a short one the rest of the buffer still
          // holds older bytes, and bytesused is the sign of it.
          std::memcpy(b.memory.data(), picture.data(), size);
          b.used = static_cast<std::uint32_t>(size);
          b.queued = false;
          buffer->index = i;
          buffer->bytesused = b.used;
          return 0;
        }
        return fail(EAGAIN);
      }
      case VIDIOC_STREAMON:
        d->streaming = true;
        changed.notify_all();
        return 0;
      case VIDIOC_STREAMOFF:
        d->streaming = false;
        return 0;
      default:
        return fail(ENOTTY);
    }
  }

  void* mmap(std::size_t length, int fd, long offset) {
    std::lock_guard lock(mutex);
    auto d = device(fd);
    const std::size_t index = static_cast<std::size_t>(offset) / 4096;
    if (!d || index >= d->buffers.size() || length > d->buffers[index].memory.size()) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    // Points into the vector itself, so it holds until buffers are requested again; munmap
    // therefore has nothing to do.
    return d->buffers[index].memory.data();
  }

  // Looks at the first entry only. Waiting gives up the mutex, so other calls and the test can go
  // on meanwhile.
  int poll(pollfd* fds, int timeout_ms) {
    std::unique_lock lock(mutex);
    auto d = device(fds->fd);
    if (!d) return fail(EBADF);
    fds->revents = 0;
    if (d->camera.blocking_waits && !waits_released) {
      ++blocked;
      // Ignores the timeout on purpose of the script: only release_waits() ends this wait, even if
      // a picture is due.
      changed.wait(lock, [&] { return waits_released; });
      --blocked;
    } else {
      changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return d->ready() || d->gone(); });
    }
    // Checked before ready(), so a vanished device reports an error even when pictures are left.
    if (d->gone()) {
      fds->revents = POLLERR;
      return 1;
    }
    if (d->ready()) {
      fds->revents = POLLIN;
      return 1;
    }
    return 0;
  }
};

ScriptedDevices::ScriptedDevices() : state_(std::make_shared<State>()), system_(std::make_shared<CameraSystem>()) {
  system_->device_dir = dir_.path();
  std::filesystem::create_directories(dir_.path() / "v4l" / "by-id");
  // The functions hold the state and not this object, so a camera thread that is still running can
  // call them after the object is gone.
  auto s = state_;
  system_->calls.open = [s](const char* path, int) { return s->open(path); };
  system_->calls.ioctl = [s](int fd, unsigned long request, void* arg) { return s->ioctl(fd, request, arg); };
  system_->calls.mmap = [s](void*, std::size_t length, int, int, int fd, off_t offset) {
    return s->mmap(length, fd, offset);
  };
  system_->calls.munmap = [](void*, std::size_t) { return 0; };
  system_->calls.poll = [s](pollfd* fds, unsigned long, int timeout_ms) { return s->poll(fds, timeout_ms); };
  system_->calls.close = [s](int fd) { return s->close(fd); };
}

// Blocked waits have to be released first, or their threads could not close and the wait would
// last its full 30 seconds.
ScriptedDevices::~ScriptedDevices() {
  release_waits();
  wait_all_closed();
}

std::string ScriptedDevices::add(const std::string& node, ScriptedCamera camera, const std::string& by_id) {
  const auto path = dir_.path() / node;
  telvo::testing::write_file(path, "");
  std::string id = path.string();
  if (!by_id.empty()) {
    const auto link = dir_.path() / "v4l" / "by-id" / by_id;
    // The target is relative to the link's own directory: from v4l/by-id two steps up lead to the
    // node.
    std::filesystem::create_symlink("../../" + node, link);
    id = link.string();
  }
  auto device = std::make_shared<State::Device>();
  device->camera = std::move(camera);
  std::lock_guard lock(state_->mutex);
  // The key is the node's path even when the id is a link. Opening the link's path would give
  // ENOENT, so the camera code has to resolve it first.
  state_->by_path[path.string()] = std::move(device);
  return id;
}

void ScriptedDevices::add_picture(const std::string& node, std::vector<std::uint8_t> picture) {
  std::lock_guard lock(state_->mutex);
  // Wakes a poll that waits for a picture; a node that was never added throws std::out_of_range.
  state_->by_path.at((dir_.path() / node).string())->camera.pictures.push_back(std::move(picture));
  state_->changed.notify_all();
}

void ScriptedDevices::release_waits() {
  std::lock_guard lock(state_->mutex);
  // Stays set, so later waits on such a camera no longer block without limit.
  state_->waits_released = true;
  state_->changed.notify_all();
}

bool ScriptedDevices::wait_all_closed() {
  std::unique_lock lock(state_->mutex);
  // Also true at once when nothing has been opened yet, so a test first waits for a sign that the
  // camera was open.
  return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->open_now == 0; });
}

int ScriptedDevices::open_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens;
}
int ScriptedDevices::open_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_now;
}
int ScriptedDevices::blocked_waits() const {
  std::lock_guard lock(state_->mutex);
  return state_->blocked;
}
std::uint32_t ScriptedDevices::set_format(const std::string& node) const {
  std::lock_guard lock(state_->mutex);
  // Stays 0 until a format has been set; merely reading the format leaves it alone.
  return state_->by_path.at((dir_.path() / node).string())->set_format;
}

}  // namespace telvo::presentation::camera::testing
