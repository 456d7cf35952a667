#include "client_cli/host/recording.h"

#include "common/atomic_file.h"
#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace telvo::recording {
namespace {

using common::errno_text;

Error system_error(int err) { return Error(errno_text(err)); }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_fourcc(std::vector<std::uint8_t>& out, const char* code) {
  out.insert(out.end(), code, code + 4);
}

Result<void> write_all(int fd, std::uint64_t& end, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = size;
  while (left > 0) {
    ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(end));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    end += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The numbered variants of a recording name: "name.avi", "name (1).avi", ...
std::filesystem::path numbered(const std::filesystem::path& path, int n) {
  if (n == 0) return path;
  std::string stem = path.stem().string();
  std::string ext = path.extension().string();
  return path.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
}

constexpr int kMaxNumberedNames = 9999;

bool valid_fps(std::uint8_t fps) {
  return fps == 1 || fps == 2 || fps == 5 || fps == 10 || fps == 15;
}

}  // namespace

// TurboJPEG compressor with one output buffer sized for the worst case of the
// recording's frame size, reused for every frame.
class JpegEncoder {
public:
  JpegEncoder(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  ~JpegEncoder() {
    if (buffer_ != nullptr) tjFree(buffer_);
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes straight from the RGBA rows (alpha is ignored by the encoder).
  Result<std::pair<const std::uint8_t*, std::size_t>> encode(const FrameView& frame) {
    // Allocated at the first frame, so that a recording without frames
    // costs nothing.
    if (handle_ == nullptr) handle_ = tjInitCompress();
    if (buffer_ == nullptr) {
      capacity_ = tjBufSize(static_cast<int>(width_), static_cast<int>(height_), TJSAMP_420);
      if (capacity_ != static_cast<unsigned long>(-1) && capacity_ <= 0x7fffffffUL) {
        buffer_ = tjAlloc(static_cast<int>(capacity_));
      }
    }
    if (handle_ == nullptr || buffer_ == nullptr) {
      return std::unexpected(Error("Cannot start the JPEG encoder"));
    }
    unsigned long size = capacity_;
    unsigned char* out = buffer_;
    int rc = tjCompress2(handle_, frame.pixels, static_cast<int>(frame.width),
                         static_cast<int>(frame.stride), static_cast<int>(frame.height), TJPF_RGBA,
                         &out, &size, TJSAMP_420, kJpegQuality, TJFLAG_NOREALLOC);
    if (rc != 0) return std::unexpected(Error(tjGetErrorStr2(handle_)));
    return std::pair<const std::uint8_t*, std::size_t>(out, size);
  }

private:
  std::uint32_t width_;
  std::uint32_t height_;
  tjhandle handle_ = nullptr;
  unsigned long capacity_ = 0;
  unsigned char* buffer_ = nullptr;
};

AviRecorder::AviRecorder(AviRecorder&& o) noexcept { *this = std::move(o); }

AviRecorder& AviRecorder::operator=(AviRecorder&& o) noexcept {
  if (this != &o) {
    finish_recording(*this);
    open_ = o.open_;
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    index_ = std::move(o.index_);
    next_frame_time_ = o.next_frame_time_;
    offset_ = o.offset_;
    movi_size_offset_ = o.movi_size_offset_;
    width_ = o.width_;
    height_ = o.height_;
    fps_ = o.fps_;
    jpeg_ = std::move(o.jpeg_);
    o.open_ = false;
    o.fd_ = -1;
  }
  return *this;
}

AviRecorder::~AviRecorder() { finish_recording(*this); }

void AviRecorder::close_file() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<std::uint64_t> begin_list(int fd, std::uint64_t& end, const char type[4]) {
  std::vector<std::uint8_t> bytes;
  put_fourcc(bytes, "LIST");
  put_u32(bytes, 0);
  put_fourcc(bytes, type);
  std::uint64_t size_offset = end + 4;
  if (auto r = write_all(fd, end, bytes.data(), bytes.size()); !r) return std::unexpected(r.error());
  return size_offset;
}

Result<void> patch_u32(int fd, std::uint64_t offset, std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  std::uint64_t at = offset;
  return write_all(fd, at, bytes.data(), bytes.size());
}

Result<void> end_list(int fd, std::uint64_t end, std::uint64_t size_offset) {
  return patch_u32(fd, size_offset, static_cast<std::uint32_t>(end - size_offset - 4));
}

Result<AviRecorder> start_recording(const RecordingConfig& config, std::uint32_t width,
                                    std::uint32_t height) {
  if (!valid_fps(config.fps)) return common::fail("Invalid recording frame rate");
  if (width < 1 || width > 32767 || height < 1 || height > 32767) {
    return common::fail("Screen is too large to record");
  }
  if (config.path.has_parent_path()) {
    // A folder made here is private; one that exists keeps its mode.
    if (auto made = common::create_directories(config.path.parent_path(), common::kPrivateFolderMode); !made) {
      return common::fail("Cannot create recordings directory", made.error());
    }
  }

  // Never truncate an earlier recording: two sessions accepted in the same
  // second would otherwise overwrite each other's file.
  int fd = -1;
  std::filesystem::path path;
  for (int n = 0; n <= kMaxNumberedNames && fd < 0; ++n) {
    path = numbered(config.path, n);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, common::kPrivateFileMode);
    if (fd < 0 && errno != EEXIST) {
      return common::fail("Cannot create screen recording", system_error(errno));
    }
  }
  if (fd < 0) return common::fail("Cannot create screen recording", system_error(EEXIST));

  AviRecorder rec;
  rec.fd_ = fd;
  rec.path_ = path;
  rec.width_ = width;
  rec.height_ = height;
  rec.fps_ = config.fps;
  const std::uint32_t frame_bytes = width * height * 3;  // fits: both below 32768

  std::vector<std::uint8_t> h;
  h.reserve(212);
  put_fourcc(h, "RIFF");
  put_u32(h, 0);
  put_fourcc(h, "AVI ");
  put_fourcc(h, "LIST");  // header list, size patched below
  put_u32(h, 0);
  put_fourcc(h, "hdrl");
  put_fourcc(h, "avih");
  put_u32(h, 56);
  put_u32(h, 1000000u / config.fps);
  put_u32(h, 0);     // max bytes per second
  put_u32(h, 0);     // padding granularity
  put_u32(h, 0x10);  // has index
  put_u32(h, 0);     // total frames
  put_u32(h, 0);     // initial frames
  put_u32(h, 1);     // streams
  put_u32(h, frame_bytes);
  put_u32(h, width);
  put_u32(h, height);
  for (int i = 0; i < 4; ++i) put_u32(h, 0);
  put_fourcc(h, "LIST");  // stream list, size patched below
  put_u32(h, 0);
  put_fourcc(h, "strl");
  put_fourcc(h, "strh");
  put_u32(h, 56);
  put_fourcc(h, "vids");
  put_fourcc(h, "MJPG");
  put_u32(h, 0);  // flags
  put_u16(h, 0);  // priority
  put_u16(h, 0);  // language
  put_u32(h, 0);  // initial frames
  put_u32(h, 1);  // scale
  put_u32(h, config.fps);
  put_u32(h, 0);  // start
  put_u32(h, 0);  // length
  put_u32(h, 0);  // suggested buffer size
  put_u32(h, 0xffffffffu);  // quality
  put_u32(h, 0);            // sample size
  put_u16(h, 0);
  put_u16(h, 0);
  put_u16(h, static_cast<std::uint16_t>(width));
  put_u16(h, static_cast<std::uint16_t>(height));
  put_fourcc(h, "strf");
  put_u32(h, 40);
  put_u32(h, 40);
  put_u32(h, width);
  put_u32(h, height);
  put_u16(h, 1);
  put_u16(h, 24);
  put_fourcc(h, "MJPG");
  put_u32(h, frame_bytes);
  for (int i = 0; i < 4; ++i) put_u32(h, 0);

  auto fail_write = [&](const Error& e) -> Result<AviRecorder> {
    rec.close_file();  // the partly written file stays on disk
    return std::unexpected(e);
  };
  if (auto r = write_all(fd, rec.offset_, h.data(), h.size()); !r) return fail_write(r.error());
  if (auto r = end_list(fd, rec.offset_, 92); !r) return fail_write(r.error());
  if (auto r = end_list(fd, rec.offset_, 16); !r) return fail_write(r.error());
  auto movi = begin_list(fd, rec.offset_, "movi");
  if (!movi) return fail_write(movi.error());
  rec.movi_size_offset_ = *movi;
  rec.jpeg_ = std::make_unique<JpegEncoder>(width, height);
  rec.next_frame_time_ = std::chrono::steady_clock::now();
  rec.open_ = true;
  return rec;
}

Result<void> append_frame(AviRecorder& recorder, const FrameView& frame, bool sign_in) {
  return append_frame_at(recorder, frame, sign_in, std::chrono::steady_clock::now());
}

Result<void> append_frame_at(AviRecorder& rec, const FrameView& frame, bool sign_in,
                             std::chrono::steady_clock::time_point now) {
  if (sign_in) return {};
  if (now < rec.next_frame_time_) return {};
  rec.next_frame_time_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(1.0 / std::max<int>(rec.fps_, 1)));
  if (frame.width != rec.width_ || frame.height != rec.height_) {
    return common::fail("Screen size changed during recording");
  }
  if (frame.stride < 4 * frame.width ||
      (frame.height != 0 && frame.stride > std::numeric_limits<std::uint64_t>::max() / frame.height) ||
      frame.pixels == nullptr || frame.size < frame.stride * frame.height) {
    return common::fail("Invalid screen frame");
  }
  if (!rec.jpeg_) return common::fail("Recording is already finished");
  auto jpeg = rec.jpeg_->encode(frame);
  if (!jpeg) return std::unexpected(jpeg.error());
  if (!rec.open_) return common::fail("Recording is already finished");

  const std::uint64_t n = jpeg->second;
  const std::uint64_t frames = rec.index_.size();
  // Everything here is far below 2^64; the sum is checked against the 32-bit
  // RIFF size limit before anything is written.
  const std::uint64_t projected = rec.offset_ + 8 + n + (n % 2) + 8 + 16 * (frames + 1);
  if (projected - 8 > 0xffffffffull) return common::fail("AVI recording reached its maximum size");

  const std::uint64_t chunk_offset = rec.offset_;
  std::vector<std::uint8_t> head;
  put_fourcc(head, "00dc");
  put_u32(head, static_cast<std::uint32_t>(n));
  if (auto r = write_all(rec.fd_, rec.offset_, head.data(), head.size()); !r) return r;
  if (auto r = write_all(rec.fd_, rec.offset_, jpeg->first, n); !r) return r;
  if (n % 2 == 1) {
    const std::uint8_t zero = 0;
    if (auto r = write_all(rec.fd_, rec.offset_, &zero, 1); !r) return r;
  }
  rec.index_.push_back({static_cast<std::uint32_t>(chunk_offset - kMoviOffset), static_cast<std::uint32_t>(n)});
  return {};
}

void finish_recording(AviRecorder& rec) {
  if (!rec.open_) {
    rec.close_file();
    return;
  }
  rec.open_ = false;
  rec.jpeg_.reset();
  // Any failure stops the remaining steps; the file is closed either way.
  (void)[&]() -> Result<void> {
    const std::uint64_t end = rec.offset_;
    if (auto r = patch_u32(rec.fd_, kMoviSizeOffset, static_cast<std::uint32_t>(end - kMoviSizeOffset - 4)); !r) return r;
    std::vector<std::uint8_t> idx;
    idx.reserve(8 + 16 * rec.index_.size());
    put_fourcc(idx, "idx1");
    put_u32(idx, static_cast<std::uint32_t>(16 * rec.index_.size()));
    for (const auto& e : rec.index_) {
      put_fourcc(idx, "00dc");
      put_u32(idx, 0x10);
      put_u32(idx, e.offset);
      put_u32(idx, e.size);
    }
    if (auto r = write_all(rec.fd_, rec.offset_, idx.data(), idx.size()); !r) return r;
    const std::uint32_t frames = static_cast<std::uint32_t>(rec.index_.size());
    if (auto r = patch_u32(rec.fd_, kTotalFramesOffset, frames); !r) return r;
    if (auto r = patch_u32(rec.fd_, kStreamLengthOffset, frames); !r) return r;
    return patch_u32(rec.fd_, 4, static_cast<std::uint32_t>(rec.offset_ - 8));
  }();
  rec.close_file();
}

Result<std::filesystem::path> check_recording(const std::filesystem::path& folder,
                                              const std::filesystem::path& picked) {
  std::error_code ec;
  auto root = std::filesystem::canonical(folder, ec);
  if (ec) return common::fail("Recording folder is unavailable", Error(ec.message()));
  auto file = std::filesystem::canonical(picked, ec);
  if (ec) return common::fail("Recording is unavailable", Error(ec.message()));

  auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end()) return common::fail("Select a recording inside the recording folder");

  std::string ext = file.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != "avi" && ext != "mp4") return common::fail("Select an AVI or MP4 recording");

  // Never waits: a FIFO or a device named like a recording is opened without
  // blocking and then refused as not a regular file.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(system_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (!S_ISREG(st.st_mode)) return common::fail("Select a recording file");

  std::array<std::uint8_t, 12> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail("Recording is incomplete", system_error(errno));
    }
    if (n == 0) return common::fail("Recording is incomplete", Error("failed to fill whole buffer"));
    got += static_cast<std::size_t>(n);
  }
  if (ext == "mp4") {
    if (std::memcmp(head.data() + 4, "ftyp", 4) != 0) return common::fail("Invalid MP4 recording");
    return file;
  }
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "AVI ", 4) != 0) {
    return common::fail("Invalid AVI recording");
  }
  const std::uint64_t riff = static_cast<std::uint64_t>(head[4]) | (static_cast<std::uint64_t>(head[5]) << 8) |
                             (static_cast<std::uint64_t>(head[6]) << 16) | (static_cast<std::uint64_t>(head[7]) << 24);
  if (riff == 0) return common::fail("Recording is not finished");
  if (static_cast<std::uint64_t>(st.st_size) != riff + 8) return common::fail("Recording is incomplete or damaged");
  return file;
}

}  // namespace telvo::recording
