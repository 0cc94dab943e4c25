// A client's bytes as the server reads them once the hello is done: frames decoded as a
// server decodes them, and each call and join put to the connection's gate on the built-in
// fixture the way the server's call desk puts them. A login the fixture's user could make is
// taken as granted and a logout ends that user's session, so that later frames meet a gate
// with users bound. Checked on every frame, against the fixture's own list of who owns what:
// - a call carries exactly the arguments its operation reads (the desk indexes them);
// - a request passes the gate only as a readable login, or with a user bound, a logout only
//   of a bound user, and every account it names owned by a bound user;
// - a stock quota and a join pass only for an account or group of a bound user.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "connection_sessions.h"
#include "fuzz_input.h"
#include "protocol/frame.h"
#include "protocol/frame_decoder.h"
#include "sim/fixture.h"

namespace {

using okapa::protocol::CallOp;
using okapa::protocol::Frame;
using okapa::protocol::FrameDecoder;
using okapa::protocol::Peer;
using okapa::simserver::ConnectionSessions;
using okapa::simserver::ReadRequestFacts;
using okapa::simserver::RequestFacts;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

const okapa::sim::Fixture& BuiltinFixture() {
  static const okapa::sim::Fixture fixture = [] {
    okapa::sim::Fixture parsed;
    std::string error;
    Check(okapa::sim::ParseFixture(okapa::sim::BuiltinFixtureText(), &parsed, &error));
    return parsed;
  }();
  return fixture;
}

// Who the fuzzer has logged in, and what that lets the connection reach, worked out from the
// fixture on its own.
class Model {
 public:
  explicit Model(const okapa::sim::Fixture& fixture) : fixture_(fixture) {}
  void Bind(const std::string& uid) { users_.insert(uid); }
  void Unbind(const std::string& uid) { users_.erase(uid); }
  bool AnyBound() const { return !users_.empty(); }
  bool Bound(const std::string& uid) const { return users_.count(uid) != 0; }
  bool OwnsAccount(const std::string& aid) const {
    for (const auto& user : fixture_.users) {
      if (!Bound(user.uid)) continue;
      for (const auto& account : user.accounts) {
        if (account.id == aid) return true;
      }
    }
    return false;
  }
  bool OwnsGroup(const std::string& msg_id, const std::string& group) const {
    for (const auto& user : fixture_.users) {
      if (!Bound(user.uid)) continue;
      for (const auto& account : user.accounts) {
        const std::string& own = account.msg.group.empty() ? account.id : account.msg.group;
        if (account.msg.id == msg_id && own == group) return true;
      }
    }
    return false;
  }

 private:
  const okapa::sim::Fixture& fixture_;
  std::set<std::string> users_;
};

bool MayPass(const Model& model, const RequestFacts& facts) {
  if (facts.parsed && facts.IsLogin()) return true;
  if (!model.AnyBound()) return false;
  if (facts.IsLogout() && !model.Bound(facts.user)) return false;
  for (const std::string& aid : facts.aids) {
    if (!model.OwnsAccount(aid)) return false;
  }
  return true;
}

void OnRequest(const std::string& document, ConnectionSessions& sessions, Model& model) {
  const RequestFacts facts = ReadRequestFacts(document);
  const bool passed = sessions.CheckRequest(facts).empty();
  Check(passed == MayPass(model, facts));
  if (!passed) return;
  if (facts.IsLogin() && BuiltinFixture().FindUser(facts.user) != nullptr) {
    sessions.Bind(facts.user);
    model.Bind(facts.user);
  } else if (facts.IsLogout()) {
    sessions.Unbind(facts.user);
    model.Unbind(facts.user);
  }
  Check(sessions.IsBound(facts.user) == model.Bound(facts.user));
}

void OnCall(const okapa::protocol::Call& call, ConnectionSessions& sessions, Model& model) {
  switch (call.op) {
    case CallOp::kServiceInit:
    case CallOp::kServerTime:
      Check(call.args.empty());
      return;
    case CallOp::kResume:
      Check(call.args.size() == 1);
      return;
    case CallOp::kStockQuota:
      Check(call.args.size() == 2);
      Check(sessions.CheckAccount(call.args[0]).empty() == model.OwnsAccount(call.args[0]));
      return;
    case CallOp::kRequest:
      Check(call.args.size() == 1);
      OnRequest(call.args[0], sessions, model);
      return;
  }
  Check(false);  // the decoder let an unknown operation through
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ConnectionSessions sessions(BuiltinFixture());
  Model model(BuiltinFixture());
  FrameDecoder decoder(Peer::kClient);
  const std::string stream = okapa::fuzz::Bytes(data, size);
  decoder.Feed(stream.data(), stream.size());
  Frame frame;
  while (decoder.Next(&frame) == FrameDecoder::Result::kFrame) {
    if (const auto* call = std::get_if<okapa::protocol::Call>(&frame.body)) {
      OnCall(*call, sessions, model);
    } else if (const auto* join = std::get_if<okapa::protocol::Join>(&frame.body)) {
      Check(sessions.CheckGroup(join->msg_id, join->group).empty() ==
            model.OwnsGroup(join->msg_id, join->group));
    }
  }
  return 0;
}
