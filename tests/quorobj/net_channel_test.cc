// The text naming a network channel: its settings, and what it refuses with the reason.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "channel_address.h"
#include "channel_factory.h"

namespace {

using okapa::quorobj::ChannelAddress;
using okapa::quorobj::ParseChannelAddress;


TEST(ChannelAddressTest, ReadsSettingsAndRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;  // ok: unused
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:7000", true, ""},
      {"tcp://localhost:7000?timeout_ms=500&connect_ms=200&heartbeat_ms=100", true, ""},
      {"tcp://[::1]:7000", true, ""},
      {"tcp://10.1.2.3:7000?allow_remote=1", true, ""},
      {"tls://broker.example:443", true, ""},
      {"tcp://10.1.2.3:7000", false, "allow_remote=1"},
      {"tcp://127.0.0.1", false, "no port"},
      {"tcp://:7000", false, "no host"},
      {"tcp://127.0.0.1:0", false, "port"},
      {"tcp://127.0.0.1:70000", false, "port"},
      {"tcp://127.0.0.1:7000?timeout=5", false, "unknown setting 'timeout'"},
      {"tcp://127.0.0.1:7000?timeout_ms=12ms", false, "timeout_ms must be"},
      {"tcp://127.0.0.1:7000?connect_ms=-1", false, "connect_ms must be"},
      {"tcp://127.0.0.1:7000?heartbeat_ms=", false, "heartbeat_ms must be"},
      {"tcp://127.0.0.1:7000?allow_remote=yes", false, "allow_remote must be"},
      {"tcp://127.0.0.1:7000?connect_ms", false, "has no value"},
      {"tcp://[::1:7000", false, "not closed"},
      {"http://127.0.0.1:7000", false, "not a network channel"},
  };
  for (const Case& c : cases) {
    ChannelAddress address;
    std::string error;
    EXPECT_EQ(ParseChannelAddress(c.text, &address, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << ": " << error;
    }
  }

  ChannelAddress address;
  std::string error;
  ASSERT_TRUE(ParseChannelAddress("tcp://localhost:7000", &address, &error));
  EXPECT_EQ(address.host, "localhost");
  EXPECT_EQ(address.port, 7000);
  EXPECT_EQ(address.timeout_ms, 120000u);
  EXPECT_EQ(address.connect_ms, 5000u);
  EXPECT_EQ(address.heartbeat_ms, 1000u);
  EXPECT_FALSE(address.tls);
  ASSERT_TRUE(ParseChannelAddress(
      "tcp://[::1]:7001?timeout_ms=500&connect_ms=200&heartbeat_ms=100&allow_remote=1", &address,
      &error));
  EXPECT_EQ(address.host, "::1");
  EXPECT_EQ(address.port, 7001);
  EXPECT_EQ(address.timeout_ms, 500u);
  EXPECT_EQ(address.connect_ms, 200u);
  EXPECT_EQ(address.heartbeat_ms, 100u);
  EXPECT_TRUE(address.allow_remote);

  // The factory passes the reason on, and keeps tls:// for a later build.
  EXPECT_EQ(okapa::quorobj::OpenChannel("tcp://127.0.0.1:7000?x=1", &error), nullptr);
  EXPECT_NE(error.find("unknown setting 'x'"), std::string::npos) << error;
  EXPECT_EQ(okapa::quorobj::OpenChannel("tls://127.0.0.1:7000", &error), nullptr);
  EXPECT_NE(error.find("not available"), std::string::npos) << error;
}

}  // namespace
