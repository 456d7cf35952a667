#include "windows_host/pipe/startup_report.h"
#include "windows_host/pipe/protocol.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace telvo::windows_host {
namespace {

TEST(StartupReportTest, TextsAndLogForms) {
  struct Case {
    StartupReport report;
    const char* text;
    const char* log;
  };
  const Case cases[] = {
      {{StartupStage::ConnectAgent, 2, std::nullopt},
       "Windows sign-in startup failed at connect_private_agent (Windows error 2)",
       "stage=connect_private_agent win32=2 child_exit=none"},
      {{StartupStage::Unknown, std::nullopt, std::nullopt}, "Windows sign-in startup failed at unknown",
       "stage=unknown win32=none child_exit=none"},
      {{StartupStage::AgentHandshake, 5, 0xC0000005u},
       "Windows sign-in startup failed at agent_handshake (Windows error 5) (agent exit 0xC0000005)",
       "stage=agent_handshake win32=5 child_exit=0xC0000005"},
      {{StartupStage::AgentInputInvalid, -1, 1u},
       "Windows sign-in startup failed at sign_in_input_unsupported (Windows error -1) (agent exit 0x00000001)",
       "stage=sign_in_input_unsupported win32=-1 child_exit=0x00000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.report.text(), c.text);
    EXPECT_EQ(c.report.log_form(true), c.log);
    auto bytes = c.report.encode();
    auto back = StartupReport::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.report);
  }
  EXPECT_EQ(stage_log_name(StartupStage::BrokerRelay), "relay_sign_in_reply");
  EXPECT_EQ(stage_log_name(StartupStage::AgentInput), "inject_sign_in_input");
  EXPECT_EQ(stage_name(StartupStage::CaptureReadPixels), "CaptureReadPixels");
}

TEST(StartupReportTest, EncodingOfAbsentCodes) {
  StartupReport none{StartupStage::CreateJob, std::nullopt, std::nullopt};
  auto bytes = none.encode();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "OVS1");
  EXPECT_EQ(bytes[4], 3);
  EXPECT_EQ(bytes[5], 0);
  for (std::size_t i = 6; i < 14; ++i) EXPECT_EQ(bytes[i], 0) << i;
  StartupReport both{StartupStage::CreateJob, 5, 0xC0000005u};
  EXPECT_EQ(both.encode()[5], 3);
}

TEST(StartupReportTest, DecodeRefusesInvalidBodies) {
  StartupReport r{StartupStage::AgentInputInvalid, std::nullopt, std::nullopt};
  auto good = r.encode();
  std::string body(good.begin(), good.end());
  EXPECT_TRUE(StartupReport::decode(body).has_value()) << "stage 47 decodes";
  std::string stage48 = body;
  stage48[4] = 48;
  std::string flags4 = body;
  flags4[5] = 4;
  std::string magic = body;
  magic[0] = 'X';
  for (const auto& bad : {body.substr(0, 13), body + "x", stage48, flags4, magic}) {
    EXPECT_FALSE(StartupReport::decode(bad).has_value());
  }
}

TEST(StartupReportTest, ReportOfError) {
  StartupReport inner{StartupStage::AgentInput, 87, std::nullopt};
  EXPECT_EQ(report_of_error(PipeError::report(inner), StartupStage::BrokerRelay), inner)
      << "a report keeps its own stage";
  auto sys = report_of_error(PipeError::system(EPIPE), StartupStage::BrokerRelay);
  EXPECT_EQ(sys.stage, StartupStage::BrokerRelay);
  EXPECT_EQ(sys.win32, EPIPE);
  auto plain = report_of_error(PipeError::message("Message limit"), StartupStage::BrokerRelay);
  EXPECT_FALSE(plain.win32.has_value());
  EXPECT_FALSE(report_of_error(PipeError::system(0), StartupStage::Unknown).win32.has_value());
}

}  // namespace
}  // namespace telvo::windows_host
