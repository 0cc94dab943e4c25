#include "call_desk.h"

#include <asio/steady_timer.hpp>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "server_log.h"
#include "sim/login_answer.h"
#include "sim/result_text.h"
#include "sim/trading_sessions.h"

namespace okapa::simserver {

namespace {

using protocol::CallOp;
using protocol::Completion;

Completion Answered(std::vector<std::string> values) {
  Completion completion;
  completion.status = protocol::CallStatus::kAnswered;
  completion.values = std::move(values);
  return completion;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Completion Refused(const std::string& reason) {
  Completion completion;
  completion.status = protocol::CallStatus::kRefused;
  completion.values = {reason};
  return completion;
}

CallDesk::CallDesk(sim::Engine& engine, asio::io_context& timers, const FaultSwitches& faults)
    : engine_(engine), timers_(timers), faults_(faults) {}

DeskCall CallDesk::Take(protocol::Call call) {
  DeskCall taken;
  if (call.op == CallOp::kRequest && !call.args.empty()) {
    taken.facts = ReadRequestFacts(call.args[0]);
  }
  taken.call = std::move(call);
  return taken;
}

CallDesk::AtOnce CallDesk::TryAtOnce(const DeskCall& call) {
  bool quick = false;
  switch (call.call.op) {
    case CallOp::kServerTime:
    case CallOp::kStockQuota:
    case CallOp::kResume:
      quick = true;
      break;
    case CallOp::kRequest:
      quick = call.facts.parsed && sim::Engine::AnswersQuickly(call.facts.cmd, call.facts.sub_cmd);
      break;
    case CallOp::kServiceInit:  // reads the CA's file
      break;
  }
  if (!quick || at_once_taken_.exchange(true, std::memory_order_acquire)) return AtOnce();
  return AtOnce(&at_once_taken_);
}

void CallDesk::Run(const DeskCall& desk_call, ConnectionSessions& sessions, bool loopback,
                   const std::string& peer, Done done) {
  const protocol::Call& call = desk_call.call;
  auto refuse = [&](const std::string& reason) {
    LogLine(peer + " call refused: " + reason);
    done(Refused(reason));
  };
  switch (call.op) {
    case CallOp::kServiceInit:
      done(ServiceInit(call, loopback));
      return;
    case CallOp::kServerTime:
      done(Answered({std::to_string(engine_.Now())}));
      return;
    case CallOp::kStockQuota: {
      const std::string reason = sessions.CheckAccount(call.args[0]);
      if (!reason.empty()) return refuse("stock quota: " + reason);
      done(Answered({engine_.SingleStockQuota(call.args[0], call.args[1])}));
      return;
    }
    case CallOp::kResume: {
      std::string uid;
      // The key itself is never logged: it is as good as the user's password.
      if (!engine_.FindSessionKey(call.args[0], &uid)) return refuse("unknown session key");
      sessions.Bind(uid);
      LogLine(peer + " resumed the session of user " + uid);
      done(Answered({uid}));
      return;
    }
    case CallOp::kRequest:
      Request(desk_call, sessions, peer, std::move(done));
      return;
  }
  refuse("unknown operation");
}

Completion CallDesk::ServiceInit(const protocol::Call& call, bool loopback) {
  const std::string result = engine_.InitService(call.service);
  // The CA of the web services travels only to a client on this machine, and only when this
  // server made that CA itself: no other client has a reason to trust it.
  const std::string ca_file = engine_.WebCaFile();
  const std::string ca_pem = loopback && !ca_file.empty() ? FileText(ca_file) : std::string();
  return Answered({result, "1", engine_.ConfigFragment(), engine_.WebHost(), ca_pem});
}

void CallDesk::Request(const DeskCall& call, ConnectionSessions& sessions,
                       const std::string& peer, Done done) {
  const std::string& document = call.call.args[0];
  const RequestFacts& facts = call.facts;
  const std::string reason = sessions.CheckRequest(facts);
  if (!reason.empty()) {
    const std::string what = facts.parsed ? "request Cmd=" + std::to_string(facts.cmd) +
                                                " SubCmd=" + std::to_string(facts.sub_cmd)
                                          : std::string("request");
    LogLine(peer + " call refused: " + what + ": " + reason);
    done(Refused(reason));
    return;
  }
  if (facts.IsMixQuery(sim::kAdvanceApi)) {
    // Every client trades on the one clock: none of them may move it under the others.
    LogLine(peer + " " + sim::kAdvanceApi + " refused: the clock moves on the admin line only");
    done(Answered({sim::ErrorResult(sim::kResultFailed, sim::kErrUnsupportedRequest,
                                    kClientAdvanceRefused)}));
    return;
  }
  if (facts.IsLogin() && faults_.refusing_logins()) {
    // The broker's own refusal, without asking the engine: no session key is issued.
    LogLine(peer + " login of user " + facts.user + " refused on command");
    done(Answered(
        {sim::DataResult(sim::FormatServerTime(engine_.Now()),
                         sim::RefusedLoginInfo(sim::kLoginRefusedCode, sim::kErrLoginRefused,
                                               sim::kLoginRefusedDesc))}));
    return;
  }
  sim::CallOutcome outcome = engine_.Call(document);
  if (outcome.fate == sim::CallOutcome::Fate::kDrop) return;
  // The binding changes before the answer leaves, so that the client's next call, sent once
  // it has the answer, is already judged by it.
  if (facts.IsLogin() && LoginGranted(outcome.result)) {
    sessions.Bind(facts.user);
    LogLine(peer + " user " + facts.user + " logged in");
  } else if (facts.IsLogout()) {
    sessions.Unbind(facts.user);
    LogLine(peer + " user " + facts.user + " logged out");
  }
  Completion completion = Answered({std::move(outcome.result)});
  if (outcome.fate == sim::CallOutcome::Fate::kAnswer) {
    done(completion);
    return;
  }
  // Waits on a timer, not on this worker: later calls are answered meanwhile.
  auto timer = std::make_shared<asio::steady_timer>(timers_, outcome.delay);
  timer->async_wait([timer, completion = std::move(completion),
                     done = std::move(done)](const std::error_code& error) {
    if (!error) done(completion);
  });
}

}  // namespace okapa::simserver
