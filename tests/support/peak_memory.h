// The test process's own memory figures from /proc/self/status, for tests
// that hold a hostile input's cost under a bound.
//
//   ASSERT_TRUE(testing::reset_peak_resident());
//   const auto before = testing::status_bytes("VmRSS");
//   ... the input ...
//   EXPECT_LE(testing::status_bytes("VmHWM") - before, bound);
#pragma once

#include <cstddef>
#include <string>

namespace telvo::testing {

// The figure `field` ("VmHWM", "VmRSS") in bytes; 0 when it is not there.
std::size_t status_bytes(const std::string& field);

// Starts the peak (VmHWM) over from what the process holds now.
bool reset_peak_resident();

}  // namespace telvo::testing
