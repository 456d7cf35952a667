/*
 * Asks the codec libraries directly, then through the start-up call, whose error text is printed
 * when a component is missing.
 */
#include "presentation/mp4/startup.h"

#include <gtest/gtest.h>

namespace telvo::presentation::mp4 {
namespace {

TEST(MediaStartup, TheCodecLibrariesHoldEverythingTheMediaLayerUses) {
  EXPECT_TRUE(media_components_present());
  auto started = start_media_foundation();
  EXPECT_TRUE(started) << started.error().chain_text();
}

}  // namespace
}  // namespace telvo::presentation::mp4
