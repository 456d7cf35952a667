// Console display modes: list them, choose the one closest to a requested
// size, change to it and restore the mode the display had before.
//
// The choice and the change are written against DisplayModeControl, the
// few display calls they need; the platform's control (XRandR on the X
// display named by DISPLAY, linux/xrandr_modes.cpp) stands behind the
// functions without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvo::capture {

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct DisplayModeList {
  // Unique, in the order first seen.
  std::vector<DisplayMode> modes;
  // The current mode; absent when it cannot be read.
  std::optional<DisplayMode> current;
};

struct ResolutionOutcome {
  enum class Kind : std::uint8_t { Changed = 0, AlreadySet = 1, NoMode = 2, Failed = 3 };
  Kind kind = Kind::NoMode;
  // Changed: the new size; AlreadySet: the current size; Failed: the size
  // that was tried.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Failed: the code the display call returned.
  std::int32_t code = 0;
  friend bool operator==(const ResolutionOutcome&, const ResolutionOutcome&) = default;
};

// At most this many modes are written out by describe_display_modes.
inline constexpr std::size_t kDescribedModes = 24;
// Modes whose aspect ratio is this close to the request's count as the same
// shape.
inline constexpr double kAspectTolerance = 0.02;

class DisplayModeControl {
public:
  virtual ~DisplayModeControl() = default;
  virtual DisplayModeList enumerate() = 0;
  // Whether `mode` could be applied although it is not in the list.
  virtual bool test(DisplayMode mode) = 0;
  // Applies `mode` for the running session; 0 on success, else a code.
  virtual std::int32_t apply(DisplayMode mode) = 0;
  // Returns the display to the mode it had before the first change.
  virtual bool restore() = 0;
};

// The mode for a request of w x h: the exact size when listed; else, among
// the modes of nearly the same aspect ratio, the largest that fits (the
// later one on equal areas) or, when none fits, the smallest (the earlier
// one); else the mode of the closest ratio, then the closest area, then the
// earlier one. None for a width or height of 0 or an empty list.
std::optional<DisplayMode> closest_display_mode(const std::vector<DisplayMode>& modes,
                                                std::uint32_t w, std::uint32_t h);

// "3 modes: 1920x1080 1600x900 1280x720": the count of all modes, then at
// most 24 of them, widest first (then tallest first).
std::string describe_display_modes(const DisplayModeList& list);

// Lists the modes, picks the target (the exact size when listed or accepted
// by the control's test, else the closest mode), and applies it unless it is
// the current mode already.
ResolutionOutcome set_display_resolution(DisplayModeControl& control, std::uint32_t w, std::uint32_t h);

// The same against the platform's console display.
DisplayModeList enumerate_display_modes();
ResolutionOutcome set_display_resolution(std::uint32_t w, std::uint32_t h);
bool restore_display_mode();
std::string describe_display_modes();

}  // namespace telvo::capture
