// Session keys across a restart: a key issued before is taken after, found by its hash; the
// file never holds a key's text; revoking (by key, by user) holds across the restart too.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apps/okapa-sim/state/key_hash.h"
#include "okapa_sim_state/state_test_support.h"
#include "sim/session_keys.h"

namespace okapa::sim::state {
namespace {

using testing::TempDir;

std::unique_ptr<ServerState> OpenState(const TempDir& dir) {
  std::string error;
  auto state = ServerState::Open(dir.path(), &error);
  EXPECT_NE(state, nullptr) << error;
  return state;
}

// A server's life on one folder: its keys restored from the file and recorded into it.
struct Server {
  explicit Server(const TempDir& dir) : state(OpenState(dir)) {
    std::string error;
    if (state != nullptr) attached = state->sessions().Attach(keys, &error);
    EXPECT_TRUE(attached) << error;
  }
  SessionKeys keys;
  std::unique_ptr<ServerState> state;  // after keys: detaches from them first
  bool attached = false;
};

std::string Owner(const SessionKeys& keys, const std::string& key) {
  std::string uid;
  return keys.Find(key, &uid) ? uid : "(none)";
}

TEST(SessionStore, AKeyIssuedBeforeARestartIsTakenAfterItAndTheFileHoldsOnlyItsHash) {
  TempDir dir;
  std::string a1, a2, b1;
  {
    Server server(dir);
    ASSERT_TRUE(server.attached);
    a1 = server.keys.Issue("A123456789");
    a2 = server.keys.Issue("A123456789");
    b1 = server.keys.Issue("B223456789");
    const std::string bytes = testing::StateBytes(dir);
    ASSERT_FALSE(bytes.empty());
    for (const std::string& key : {a1, a2, b1}) {
      EXPECT_EQ(bytes.find(key), std::string::npos) << "the file holds key " << key;
      // The hash is what is kept: the test reads the right bytes.
      EXPECT_NE(bytes.find(HashSessionKey(key)), std::string::npos);
    }
  }
  Server server(dir);
  ASSERT_TRUE(server.attached);
  EXPECT_EQ(Owner(server.keys, a1), "A123456789");
  EXPECT_EQ(Owner(server.keys, a2), "A123456789");
  EXPECT_EQ(Owner(server.keys, b1), "B223456789");
  EXPECT_EQ(Owner(server.keys, "0123456789ABCDEF0123456789ABCDEF"), "(none)");
  EXPECT_EQ(Owner(server.keys, ""), "(none)");
  // The hash itself is no key.
  EXPECT_EQ(Owner(server.keys, HashSessionKey(a1)), "(none)");
  std::string uid, error;
  EXPECT_TRUE(server.state->sessions().Find(b1, &uid, &error)) << error;
  EXPECT_EQ(uid, "B223456789");
  for (const std::string& key : {a1, a2, b1}) {
    EXPECT_EQ(testing::StateBytes(dir).find(key), std::string::npos);
  }
}

TEST(SessionStore, RevokingByKeyAndByUserHoldsAcrossRestarts) {
  TempDir dir;
  std::string a1, a2, b1, b2;
  {
    Server server(dir);
    a1 = server.keys.Issue("A123456789");
    a2 = server.keys.Issue("A123456789");
    b1 = server.keys.Issue("B223456789");
    server.keys.RevokeUser("B223456789");  // a key issued in this life
    EXPECT_EQ(Owner(server.keys, b1), "(none)");
  }
  {
    Server server(dir);
    EXPECT_EQ(Owner(server.keys, b1), "(none)");
    // Keys of the life before, known only by their hash, revoked in this one.
    server.keys.Revoke(a1);
    EXPECT_EQ(Owner(server.keys, a1), "(none)");
    EXPECT_EQ(Owner(server.keys, a2), "A123456789");
    b2 = server.keys.Issue("B223456789");
  }
  {
    Server server(dir);
    EXPECT_EQ(Owner(server.keys, a1), "(none)");
    EXPECT_EQ(Owner(server.keys, a2), "A123456789");
    EXPECT_EQ(Owner(server.keys, b2), "B223456789");
    server.keys.RevokeUser("A123456789");
    EXPECT_EQ(Owner(server.keys, a2), "(none)");
    EXPECT_EQ(Owner(server.keys, b2), "B223456789");
  }
  Server server(dir);
  EXPECT_EQ(Owner(server.keys, a2), "(none)");
  EXPECT_EQ(Owner(server.keys, b2), "B223456789");
  EXPECT_EQ(server.state->write_error(), "");
}

}  // namespace
}  // namespace okapa::sim::state
