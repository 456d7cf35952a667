#include "windows_host/agent/agent.h"
#include "windows_host/agent/launch.h"

#include <gtest/gtest.h>

#include <set>

namespace telvo::windows_host::agent {
namespace {

TEST(AgentEndpointTest, OnlyThePrefixAndThirtyTwoHexDigits) {
  const std::string p = kAgentPipePrefix;
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {p + std::string(32, 'a'), true},
      {p + "0123456789ABCDEFabcdef0123456789", true},
      {p + std::string(31, 'a'), false},
      {p + std::string(33, 'a'), false},
      {p + std::string(31, 'a') + "g", false},
      {"OVRATelvoHost." + std::string(32, 'a'), false},
      {"x" + p + std::string(31, 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_agent_endpoint(c.name), c.valid) << c.name;
}

TEST(AgentEndpointTest, RandomNamesAreValidLowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = random_agent_pipe_name();
    ASSERT_TRUE(valid_agent_endpoint(name)) << name;
    ASSERT_EQ(name.size(), std::string(kAgentPipePrefix).size() + 32);
    for (char c : name.substr(std::string(kAgentPipePrefix).size())) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << name;
    }
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(AgentStageTest, CaptureAndInputFailureStages) {
  EXPECT_EQ(capture_failure_stage(capture::CaptureError::x11_native("XShmGetImage", "BadMatch")),
            StartupStage::AgentFrame);
  EXPECT_EQ(capture_failure_stage(capture::CaptureError::desktop_unavailable()), StartupStage::AgentFrame);
  EXPECT_EQ(input_failure_stage(input::InputError::invalid_event("x")), StartupStage::AgentInputInvalid);
  EXPECT_EQ(input_failure_stage(input::InputError::send_input_failed("x")), StartupStage::AgentInput);
  EXPECT_EQ(input_failure_stage(input::InputError::platform("x")), StartupStage::AgentInput);
  EXPECT_EQ(input_failure_stage(input::InputError::permission_denied()), StartupStage::AgentInput);
}

}  // namespace
}  // namespace telvo::windows_host::agent
