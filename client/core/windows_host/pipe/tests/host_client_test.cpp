#include "windows_host/pipe/host_client.h"

#include "proto/session.pb.h"
#include "service/host_service_double/host_service_double.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace telvo::windows_host {
namespace {

using telvo::testing::HostServiceDouble;
using Reply = HostServiceDouble::Reply;

InputEvent key_event() {
  InputEvent e;
  e.mutable_key_event()->set_key_code(30);
  e.mutable_key_event()->set_state(1);
  return e;
}

ClientTimings quick() {
  ClientTimings t;
  t.startup = std::chrono::milliseconds(2000);
  return t;
}

TEST(HostServiceClientTest, DisabledClientNeverContactsTheService) {
  HostServiceDouble service;
  auto client = spawn_service_worker(false, quick());
  ASSERT_TRUE(client.has_value());
  EXPECT_FALSE(client->enrolled());
  EXPECT_FALSE(client->sas_allowed());
  EXPECT_EQ(client->query_status(), 0);
  EXPECT_EQ(client->start_signin().error().text(), "Windows host service is not enrolled for this user");
  EXPECT_EQ(client->transfer_console(0).error().text(), "Windows host service is not enrolled for this user");
  EXPECT_EQ(client->send_secure_attention().error().text(), "Windows policy does not permit service Ctrl+Alt+Del");
  EXPECT_EQ(client->send_signin_input(key_event()).error().text(), "Sign-in agent is inactive");
  EXPECT_EQ(service.connections(), 0);
}

TEST(HostServiceClientTest, EnrolledClientStatusSignInFramesAndInput) {
  HostServiceDouble service;
  auto client = spawn_service_worker(true, quick());
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE(client->enrolled());
  EXPECT_TRUE(client->sas_allowed());
  EXPECT_EQ(client->query_status(), 2);
  EXPECT_EQ(client->capture_signin_frame().error().text(), "Sign-in agent is inactive");

  ASSERT_TRUE(client->start_signin().has_value());
  EXPECT_TRUE(client->is_agent_active());
  auto frame = client->capture_signin_frame();
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 2u);
  EXPECT_EQ(frame->stride, 16u);
  ASSERT_EQ(frame->pixels.size(), 32u);
  EXPECT_EQ(frame->pixels[0], 10);
  EXPECT_EQ(frame->pixels[3], 255);
  EXPECT_GT(frame->timestamp, 0u);
  ASSERT_TRUE(client->send_signin_input(key_event()).has_value());
  ASSERT_TRUE(client->send_secure_attention().has_value());
  client->release_signin();
  EXPECT_FALSE(client->is_agent_active());
  EXPECT_EQ(client->query_status(), 2) << "the client reconnects after a release";

  auto kinds = service.requests();
  // start-up status, status, start, frame, input, Ctrl+Alt+Del, stop, status
  std::vector<std::uint8_t> expected = {1, 1, 2, 3, 4, 6, 5, 1};
  EXPECT_EQ(kinds, expected);
}

TEST(HostServiceClientTest, StatusRepliesAndEnrollment) {
  struct Case {
    std::string status;
    bool enrolled;
    bool sas;
    std::uint8_t state;
  };
  for (const Case& c : {Case{std::string("\x00\x01", 2), true, false, 1}, Case{std::string("\x01", 1), true, true, 0},
                        Case{std::string("\x03\x05", 2), true, true, 0}, Case{"", false, false, 0}}) {
    HostServiceDouble service;
    service.set_handler([&](std::uint8_t kind, const std::string& body) -> std::optional<Reply> {
      if (kind == 1) return Reply{1, c.status};
      return HostServiceDouble::default_reply(kind, body);
    });
    auto client = spawn_service_worker(true, quick());
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->enrolled(), c.enrolled);
    EXPECT_EQ(client->sas_allowed(), c.sas);
    EXPECT_EQ(client->query_status(), c.state) << "the worker serves even when the status body was empty";
  }
}

TEST(HostServiceClientTest, FrameDecodingTable) {
  struct Case {
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {std::string(7, '\0'), "Truncated desktop frame"},
      {HostServiceDouble::frame_body(0, 2), "Invalid display"},
      {HostServiceDouble::frame_body(2, 2).substr(0, 8 + 15), "Invalid desktop frame"},
      {std::string("\xFF\xFF\x00\x00\xFF\xFF\x00\x00", 8), "Frame limit"},
  };
  for (const auto& c : cases) {
    HostServiceDouble service;
    service.set_handler([&](std::uint8_t kind, const std::string& body) -> std::optional<Reply> {
      if (kind == 3) return Reply{3, c.body};
      return HostServiceDouble::default_reply(kind, body);
    });
    auto client = spawn_service_worker(true, quick());
    ASSERT_TRUE(client->start_signin().has_value());
    auto frame = client->capture_signin_frame();
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().text(), c.error);
    EXPECT_FALSE(client->is_agent_active()) << "a bad frame drops the connection and the agent";
  }
}

TEST(HostServiceClientTest, RefusedInputKeepsTheAgentOnlyForItsOwnStages) {
  for (auto stage : {StartupStage::AgentInput, StartupStage::AgentInputInvalid, StartupStage::BrokerRelay}) {
    HostServiceDouble service;
    service.set_handler([&](std::uint8_t kind, const std::string& body) -> std::optional<Reply> {
      if (kind == 4) return HostServiceDouble::failure(stage);
      return HostServiceDouble::default_reply(kind, body);
    });
    auto client = spawn_service_worker(true, quick());
    ASSERT_TRUE(client->start_signin().has_value());
    ASSERT_TRUE(client->send_signin_input(key_event()).has_value()) << "queued";
    EXPECT_EQ(client->query_status(), 2);  // served after the input
    auto frame = client->capture_signin_frame();
    if (stage == StartupStage::BrokerRelay) {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().text(), "Sign-in agent is inactive");
    } else {
      ASSERT_TRUE(frame.has_value()) << frame.error().text();
      EXPECT_TRUE(client->is_agent_active());
      EXPECT_EQ(service.connections(), 2) << "start-up connection plus one kept connection";
    }
    if (stage == StartupStage::BrokerRelay) {
      EXPECT_EQ(service.connections(), 3) << "the status request had to connect anew";
    }
  }
}

TEST(HostServiceClientTest, ConsoleTransferReplies) {
  struct Case {
    Reply reply;
    const char* error;
    std::uint8_t result;
  };
  const Case cases[] = {
      {{7, std::string("\x02", 1)}, nullptr, 2},
      {{7, std::string("\x04", 1)}, nullptr, 4},
      {{7, std::string("\x00", 1)}, "Unexpected console transfer reply", 0},
      {{7, std::string("\x05", 1)}, "Unexpected console transfer reply", 0},
      {{7, ""}, "Unexpected console transfer reply", 0},
      {HostServiceDouble::failure(StartupStage::BrokerRelay), "Windows sign-in startup failed at relay_sign_in_reply", 0},
  };
  for (const auto& c : cases) {
    HostServiceDouble service;
    service.set_handler([&](std::uint8_t kind, const std::string& body) -> std::optional<Reply> {
      if (kind == 7) return c.reply;
      return HostServiceDouble::default_reply(kind, body);
    });
    auto client = spawn_service_worker(true, quick());
    ASSERT_TRUE(client->start_signin().has_value());
    auto r = client->transfer_console(0);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, c.result);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_TRUE(client->is_agent_active()) << "the connection is kept";
    EXPECT_FALSE(is_moved_console_session());
  }
}

TEST(HostServiceClientTest, LateAnswerIsDiscardedAndTheNextCommandServed) {
  HostServiceDouble service;
  ClientTimings t = quick();
  t.status = std::chrono::milliseconds(200);
  auto client = spawn_service_worker(true, t);
  ASSERT_TRUE(client->enrolled());
  service.set_reply_delay(std::chrono::milliseconds(600));
  EXPECT_EQ(client->query_status(), 0) << "timed out waiting";
  service.set_reply_delay(std::chrono::milliseconds(0));
  ASSERT_TRUE(client->start_signin().has_value());
  EXPECT_EQ(client->query_status(), 2);
}

TEST(HostServiceClientTest, SixtyFifthPostIsRefused) {
  HostServiceDouble service;
  auto client = spawn_service_worker(true, quick());
  ASSERT_TRUE(client->start_signin().has_value());
  service.set_reply_delay(std::chrono::milliseconds(1500));
  ASSERT_TRUE(client->send_signin_input(key_event()).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker is now inside that request
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(client->send_signin_input(key_event()).has_value()) << i;
  auto refused = client->send_signin_input(key_event());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "sending on a full channel");
  service.set_reply_delay(std::chrono::milliseconds(0));
}

TEST(HostServiceClientTest, ReleaseAndLockClosesTheClient) {
  HostServiceDouble service;
  auto client = spawn_service_worker(true, quick());
  ASSERT_TRUE(client->start_signin().has_value());
  client->release_and_lock();
  EXPECT_FALSE(client->is_agent_active());
  EXPECT_EQ(client->query_status(), 0);
  EXPECT_EQ(client->start_signin().error().text(), "Windows sign-in connection closed");
  EXPECT_EQ(client->capture_signin_frame().error().text(), "Sign-in agent is inactive");
  EXPECT_EQ(client->transfer_console(1).error().text(), "Connection closed");
}

TEST(HostServiceClientTest, UntrustedOrStoppedServiceIsNotEnrolled) {
  {
    HostServiceDouble service;
    std::ofstream(service.dir() / "service.pid") << 1 << "\n";  // another process
    auto client = spawn_service_worker(true, quick());
    EXPECT_FALSE(client->enrolled());
    auto stream = connect_pipe(kServicePipeName);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().text(), "Untrusted service pipe");
    EXPECT_EQ(client->query_status(), 0) << "the worker ended: every post fails";
  }
  {
    HostServiceDouble service;
    std::filesystem::remove(service.dir() / "service.pid");
    auto stream = connect_pipe(kServicePipeName);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().text(), "Host service is not running");
  }
  {
    HostServiceDouble service;
    std::filesystem::permissions(service.dir(), std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    auto stream = connect_pipe(kServicePipeName);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().text(), "Untrusted service pipe");
  }
  {
    setenv("TELVO_HOST_SERVICE_DIR", "/nonexistent/telvo-service", 1);
    auto stream = connect_pipe(kServicePipeName);
    ASSERT_FALSE(stream.has_value()) << "a missing pipe fails at once";
    EXPECT_EQ(stream.error().os_code(), ENOENT);
    unsetenv("TELVO_HOST_SERVICE_DIR");
  }
}

}  // namespace
}  // namespace telvo::windows_host
