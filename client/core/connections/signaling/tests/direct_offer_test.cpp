#include "connections/signaling/direct_offer.h"

#include <gtest/gtest.h>

namespace telvo::signaling {
namespace {

const std::string kProof(64, 'a');

common::Result<std::vector<SocketAddress>> check(std::vector<std::string> endpoints, std::string proof = kProof) {
  return validate_direct_offer(DirectOffer{std::move(endpoints), std::move(proof)});
}

TEST(DirectOfferTest, ValidationTable) {
  constexpr const char* kProofError = "Invalid direct proof";
  constexpr const char* kCount = "Invalid direct candidate count";
  constexpr const char* kEndpoint = "Invalid direct endpoint";
  constexpr const char* kForbidden = "Forbidden direct endpoint";
  constexpr const char* kInconsistent = "Inconsistent direct endpoints";
  struct Row {
    std::vector<std::string> endpoints;
    std::string proof;
    const char* error;  // nullptr: passes
  };
  const std::vector<Row> rows = {
      {{"127.0.0.1:5000"}, std::string(63, 'a'), kProofError},
      {{"192.168.1.5:5000"}, std::string(65, 'a'), kProofError},
      {{"192.168.1.5:5000"}, std::string(63, 'a') + "g", kProofError},
      {{"192.168.1.5:5000"}, std::string(32, 'A') + std::string(32, '9'), nullptr},
      {{}, kProof, kCount},
      {{"10.0.0.1:5000", "10.0.0.2:5000", "10.0.0.3:5000", "10.0.0.4:5000", "10.0.0.5:5000"}, kProof, kCount},
      {{"192.168.1.5"}, kProof, kEndpoint},
      {{"host.example:5000"}, kProof, kEndpoint},
      {{"::1:5000"}, kProof, kEndpoint},
      {{"127.0.0.1:5000"}, kProof, kForbidden},
      {{"0.0.0.0:5000"}, kProof, kForbidden},
      {{"169.254.1.1:5000"}, kProof, kForbidden},
      {{"224.0.0.1:5000"}, kProof, kForbidden},
      {{"255.255.255.255:5000"}, kProof, kForbidden},
      {{"[::]:5000"}, kProof, kForbidden},
      {{"[::1]:5000"}, kProof, kForbidden},
      {{"[fe80::1]:5000"}, kProof, kForbidden},
      {{"[febf::1]:5000"}, kProof, kForbidden},
      {{"[ff02::1]:5000"}, kProof, kForbidden},
      {{"[::ffff:127.0.0.1]:5000"}, kProof, kForbidden},
      {{"[fd00:ec2::254]:5000"}, kProof, kForbidden},
      {{"[64:ff9b::7f00:1]:5000"}, kProof, kForbidden},
      {{"[64:ff9b::a9fe:a9fe]:5000"}, kProof, kForbidden},
      {{"192.168.1.5:1023"}, kProof, kForbidden},
      {{"192.168.1.5:5000", "10.0.0.7:5001"}, kProof, kInconsistent},
      {{"192.168.1.5:5000", "192.168.1.5:5000"}, kProof, kInconsistent},
      {{"[2001:db8::5]:5000", "[2001:db8:0::5]:5000"}, kProof, kInconsistent},
      {{"192.168.1.5:5000", "[2001:db8::5]:5000"}, kProof, nullptr},
      {{"10.1.2.3:1024", "172.16.0.1:1024", "100.64.0.1:1024", "[fc00::1]:1024"}, kProof, nullptr},
      {{"[64:ff9b::c0a8:105]:5000"}, kProof, nullptr},
      {{"[::ffff:192.168.1.5]:5000"}, kProof, nullptr},
      {{"[fd00:ec2::253]:5000"}, kProof, nullptr},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const auto& e : row.endpoints) label += e + " ";
    auto got = check(row.endpoints, row.proof);
    if (row.error == nullptr) {
      ASSERT_TRUE(got) << label << ": " << got.error().chain_text();
      EXPECT_EQ(got->size(), row.endpoints.size()) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().message(), row.error) << label;
    }
  }
}

TEST(DirectOfferTest, AddressesComeBackInOrderAndInStandardForm) {
  auto got = check({"192.168.1.5:5000", "[2001:DB8:0:0::5]:5000"});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].text(), "192.168.1.5:5000");
  EXPECT_EQ((*got)[1].text(), "[2001:db8::5]:5000");
  EXPECT_TRUE((*got)[1].is_v6());
  auto bad = check({"192.168.1.5"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().has_causes()) << "the parser's error is attached";
}

TEST(DirectOfferTest, SocketAddressParser) {
  for (const char* bad : {"1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:+1", "[::1]", "[::1]5000", "1.2.3:80", " 1.2.3.4:80"}) {
    EXPECT_FALSE(parse_socket_address(bad)) << bad;
  }
  EXPECT_EQ(parse_socket_address("1.2.3.4:65535").value().port(), 65535);
}

}  // namespace
}  // namespace telvo::signaling
