#pragma once
// The broker simulator's engine: answers the trading service's calls from its fixture and
// runs the broker's web services on a web server of its own. Used in process by the
// transport's sim channel, and later behind the TCP gateway. Thread-safe: every operation may
// run on any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/fixture.h"
#include "sim/message_book.h"
#include "sim/order_pushes.h"
#include "sim/price_moves.h"
#include "sim/session_keys.h"
#include "sim/trade_answers.h"
#include "sim/web_services.h"

namespace okapa::platform {
class XmlNode;
}

namespace okapa::sim {

// Result code and ErrCode texts of the simulator's own error results.
constexpr int kResultFailed = -1;
constexpr char kErrMalformedRequest[] = "9990";
constexpr char kErrUnsupportedRequest[] = "9991";
constexpr char kErrUnknownAccount[] = "9992";
constexpr char kErrBadParameter[] = "9993";
// The refusal of a login (inside the answer's Info, whose Data carries kLoginRefusedCode).
constexpr int kLoginRefusedCode = -1;
constexpr char kErrLoginRefused[] = "1001";
constexpr char kLoginRefusedDesc[] = "Invalid user id or password";

// What one move of the fixed clock did.
struct AdvanceReport {
  int64_t now = 0;  // the clock after it, seconds since 1970
  int filled = 0;   // orders that filled (in part or whole), counted at each fill
  int moves = 0;    // changes of a last price by a path or a walk
};
// The longest move of the clock at once, in seconds: a year.
constexpr int64_t kLongestAdvance = 366LL * 86400;

// What becomes of one call: answered now, answered late, or never answered (the fixture's
// Fault elements decide).
struct CallOutcome {
  enum class Fate { kAnswer, kDelay, kDrop };
  Fate fate = Fate::kAnswer;
  std::chrono::milliseconds delay{0};  // kDelay
  std::string result;                  // empty for kDrop
};

class Engine {
 public:
  explicit Engine(Fixture fixture);

  ~Engine();

  // The result document of the service initialisation call (Cmd 1, SubCmd 1). The transport's
  // first initialisation also starts the web services (StartWebServices); a failure to start
  // them is kept in web_error() and the fixture's addresses stay in force.
  std::string InitService(const std::string& service);
  // The service's configuration: "<Data><Config><TSInitData><TradeAPI Permit=..
  // SymbolTblServer=../></TSInitData></Config></Data>". SymbolTblServer is the base URL of the
  // engine's web server once it was started, else the fixture's.
  std::string ConfigFragment() const;
  // Host of the broker's web services: "127.0.0.1:PORT" of the engine's web server once it
  // was started, else the fixture's WebHost.
  std::string WebHost() const;

  // Starts the web server as the fixture's Web setting says (http, https, or the build's
  // best), unless it runs or the setting is off. False with *error set (and kept in
  // web_error()) when it cannot start.
  bool StartWebServices(std::string* error);
  // The web services: faults, release of delayed replies, stopping the server.
  WebServices& web() { return web_; }
  // The PEM file of the CA that clients must trust for the https server; "" otherwise.
  std::string WebCaFile() const { return web_.CaFile(); }
  std::string web_error() const;

  // A new session key for uid: the key the web services require in SORL-COOKIE. A login
  // issues one; a logout revokes every key of its user.
  std::string IssueSessionKey(const std::string& uid) { return session_keys_.Issue(uid); }
  void RevokeSessionKey(const std::string& key) { session_keys_.Revoke(key); }
  bool IsSessionKey(const std::string& key) const { return session_keys_.Find(key, nullptr); }
  // The live session keys themselves: what a store of them restores and listens to.
  SessionKeys& session_keys() { return session_keys_; }
  // True when key is live; *uid is set to the user it was issued to.
  bool FindSessionKey(const std::string& key, std::string* uid) const {
    return session_keys_.Find(key, uid);
  }
  // The result document for a request document, faults aside. A request that is not
  // well-formed, or of a kind the simulator does not serve, gets an error result; never an
  // empty text.
  std::string Answer(const std::string& request);
  // The call as the broker handles it: the answer, unless a fault of the fixture drops the
  // call (it is then not handled at all) or delays its answer.
  CallOutcome Call(const std::string& request);
  // Whether a request of cmd/sub_cmd is answered in about the time of one order: a session's
  // calls and those about one order, never a list or a MIX API that may fill many orders.
  static bool AnswersQuickly(int cmd, int sub_cmd);
  // The single-stock quota of an account as a result document: one record F0 account,
  // F1 stock, F2 quantity (0 when the fixture gives none); an error result for an unknown
  // account.
  std::string SingleStockQuota(const std::string& aid, const std::string& stock) const;
  // The broker's clock: seconds since 1970; the fixture's fixed time when it gives one.
  int64_t Now() const;
  // Moves a fixed clock forward by seconds (1 to kLongestAdvance), second by second as far
  // as anything happens: each market's opening fills what crosses then, each point of a
  // price path and each step of a price walk moves a last price and fills what it crosses.
  // False with *error when the clock is not fixed or seconds is out of range.
  bool Advance(int64_t seconds, AdvanceReport* report, std::string* error);
  // Puts a fixed clock where a restarted broker left it; false when the clock is not fixed.
  bool RestoreClock(int64_t seconds);
  // Told the clock's new time after each Advance, before the next one may start (an empty
  // listener: none). It must not call Advance.
  using ClockListener = std::function<void(int64_t now)>;
  void SetClockListener(ClockListener listener);

  const Fixture& fixture() const { return fixture_; }
  MessageBook& messages() { return messages_; }
  // Where the pushes of order events to joined message groups go (an empty sink drops them):
  // all the pushes of one event in one call, in order (none when the event reaches no joined
  // group), so that a sink keeps them together. The sink runs on the thread that changed the
  // order book, under the book's lock: it must only hand the pushes on, never call the engine.
  using PushSink = std::function<void(const std::vector<SimPush>& pushes)>;
  void SetPushSink(PushSink sink);
  // The orders, fills and reference prices the trading requests work on.
  OrderBook& book() { return trade_.book(); }

 private:
  using Handler = std::string (Engine::*)(const platform::XmlNode& request);
  static Handler FindHandler(int cmd, int sub_cmd);
  // Parses request; on failure *error is the error result to answer with.
  static bool ParseRequest(const std::string& request, platform::XmlNode* root, int* cmd,
                           int* sub_cmd, std::string* error);
  std::string Dispatch(const platform::XmlNode& root, int cmd, int sub_cmd);
  std::string AnswerInit(const platform::XmlNode& request);
  std::string AnswerTradeDate(const platform::XmlNode& request);
  std::string AnswerLogin(const platform::XmlNode& request);
  std::string AnswerLogout(const platform::XmlNode& request);
  std::string AnswerSignCheck(const platform::XmlNode& request);
  std::string AnswerMixQuery(const platform::XmlNode& request);
  std::string AnswerTrade(const platform::XmlNode& request);
  std::string AccountSales(const platform::XmlNode& request);
  std::string ServerTimeText() const;

  std::string InitResult(const std::string& service) const;

  // The simAdvance MIX API: moves the fixed clock forward by p0 seconds, opening each session
  // on the way (the orders that cross then fill).
  std::string AdvanceClock(const platform::XmlNode& request);
  void Happen(const ClockEvent& event, AdvanceReport* report);

  const Fixture fixture_;
  std::atomic<int64_t> fixed_time_{0};  // 0: the machine's clock
  std::mutex advance_mutex_;            // one simAdvance at a time
  std::mutex clock_listener_mutex_;
  ClockListener clock_listener_;
  MessageBook messages_;
  OrderPushes pushes_;
  std::mutex push_sink_mutex_;
  PushSink push_sink_;
  SessionKeys session_keys_;
  TradeAnswers trade_;
  WebServices web_;  // after what it refers to: it goes first
  std::once_flag web_first_start_;
  mutable std::mutex web_error_mutex_;
  std::string web_error_;
};

}  // namespace okapa::sim
