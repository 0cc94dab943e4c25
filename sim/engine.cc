/*
 * Turns each request document of the trading service into a result document drawn from the
 * fixture. Answer and Call parse the Request root and its Cmd and SubCmd, then Dispatch finds a
 * member handler in a fixed table, falling back to the trade answers for order requests; Call
 * first applies the fixture's faults. When the fixture fixes the clock, fixed_time_ holds it, and
 * after construction only Advance and RestoreClock change it, under advance_mutex_. Advance
 * replays the clock events of each passing window against the order book. Book events become
 * pushes for the push sink, and the first service initialisation starts the web server.
 */
#include "sim/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include "platform/tls_server.h"
#include "platform/xml.h"
#include "sim/login_answer.h"
#include "sim/price_moves.h"
#include "sim/result_text.h"
#include "sim/trading_sessions.h"
#include "support/no_destructor.h"
#include "sim/signature_check.h"

namespace okapa::sim {

using platform::XmlNode;

namespace {

// Reads a base-10 integer attribute and rejects a missing or empty one, trailing characters
// ("12a") or a value strtol reports as out of range; "12" gives 12.
bool ReadInt(const XmlNode& node, const char* name, int* value) {
  std::string text;
  if (!node.GetAttribute(name, &text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Parameter i of a request ("Parameters/P<i>"); false when the request has none.
bool Param(const XmlNode& request, int i, std::string* value) {
  // Succeeds only as far as GetText does, so a missing P<i> leaves *value as the caller set it.
  return request.SelectSingle("Parameters/P" + std::to_string(i)).GetText(value);
}

std::string Unsupported(const std::string& what) {
  return ErrorResult(kResultFailed, kErrUnsupportedRequest, "the simulator does not serve " + what);
}

std::string BadParameter(const std::string& what) {
  return ErrorResult(kResultFailed, kErrBadParameter, what);
}

// The API name of the account query the library runs after a login for each stock and
// futures account; its p0 names the market, S or F.
constexpr char kAccountQueryApi[] = "efQueryAccount";

}  // namespace

// The initialisers depend on member order: pushes_ needs messages_, and web_ needs session_keys_,
// so both are declared after what they use. trade_ and web_ read the clock through Now, so a later
// Advance is seen at once.
Engine::Engine(Fixture fixture)
    : fixture_(std::move(fixture)),
      pushes_(fixture_, messages_),
      trade_(fixture_, [this] { return Now(); }),
      web_(fixture_, session_keys_, [this] { return Now(); }) {
  // Every order-book event is turned into pushes and handed on under push_sink_mutex_, so a
  // concurrent SetPushSink never swaps the sink mid-call.
  book().SetListener([this](const OrderEvent& event) {
    std::lock_guard<std::mutex> lock(push_sink_mutex_);
    if (!push_sink_) return;
    push_sink_(pushes_.For(event));
  });
  // The fixture reader checked the form, so a failure here only means the platform cannot
  // represent the time; the clock then runs.
  if (!fixture_.service.fixed_time.empty()) {
    int64_t fixed = 0;
    ParseServerTimeText(fixture_.service.fixed_time, &fixed);
    // If parsing fails, fixed stays 0 and the machine clock is used.
    fixed_time_ = fixed;
  }
}

int64_t Engine::Now() const {
  // The atomic is read once, so the test and the returned value agree even if Advance moves the
  // clock meanwhile.
  const int64_t fixed = fixed_time_;
  return fixed != 0 ? fixed : static_cast<int64_t>(std::time(nullptr));
}

std::string Engine::ServerTimeText() const { return FormatServerTime(Now()); }

Engine::~Engine() = default;

void Engine::SetPushSink(PushSink sink) {
  std::lock_guard<std::mutex> lock(push_sink_mutex_);
  push_sink_ = std::move(sink);
}

std::string Engine::InitService(const std::string& service) {
  // Only the first initialisation tries to start the web server; a failure is not retried here,
  // and its text stays in web_error_ via StartWebServices.
  std::call_once(web_first_start_, [this] {
    std::string error;
    StartWebServices(&error);
  });
  return InitResult(service);
}

std::string Engine::InitResult(const std::string& service) const {
  return DataResult(ServerTimeText(), "<Info><Service Name='" + EscapeXml(service) + "'/></Info>");
}

std::string Engine::ConfigFragment() const {
  const ServiceSettings& s = fixture_.service;
  const std::string server = web_.started() ? web_.BaseUrl() : s.symbol_server;
  return "<Data><Config><TSInitData><TradeAPI Permit='" + EscapeXml(s.permit) +
         "' SymbolTblServer='" + EscapeXml(server) + "'/></TSInitData></Config></Data>";
}

std::string Engine::WebHost() const {
  return web_.started() ? web_.HostPort() : fixture_.service.web_host;
}

bool Engine::StartWebServices(std::string* error) {
  const std::string& scheme = fixture_.service.web;
  if (scheme == "off") return true;
  // An empty Web setting picks https when the platform's TLS server is supported; any setting
  // other than "https" or "off" means plain http.
  const bool tls = scheme.empty() ? platform::TlsServer::Supported() : scheme == "https";
  if (web_.Start(tls, error)) return true;
  std::lock_guard<std::mutex> lock(web_error_mutex_);
  web_error_ = *error;
  return false;
}

std::string Engine::web_error() const {
  std::lock_guard<std::mutex> lock(web_error_mutex_);
  return web_error_;
}

Engine::Handler Engine::FindHandler(int cmd, int sub_cmd) {
  // Never destroyed: the simulator runs inside the customer's process, and its threads may
  // still answer while that process exits.
  using Handlers = std::map<std::pair<int, int>, Handler>;
  // Handlers are member-function pointers keyed by (Cmd, SubCmd). A pair missing from the table is
  // served by AnswerTrade if TradeAnswers claims it, else gets nullptr, which Dispatch turns into
  // an unsupported-request error.
  static const okapa::NoDestructor<Handlers> handlers(Handlers{
      {{1, 1}, &Engine::AnswerInit},     {{1, 2}, &Engine::AnswerTradeDate},
      {{1, 3}, &Engine::AnswerLogin},    {{1, 4}, &Engine::AnswerLogout},
      {{1, 8}, &Engine::AnswerSignCheck},
      {{6, 5}, &Engine::AnswerMixQuery},
  });
  auto it = handlers->find({cmd, sub_cmd});
  if (it != handlers->end()) return it->second;
  return TradeAnswers::Serves(cmd, sub_cmd) ? &Engine::AnswerTrade : nullptr;
}

bool Engine::AnswersQuickly(int cmd, int sub_cmd) {
  // Every Cmd 1 pair in the table counts as quick, so the 6/5 MIX query never does, even when it
  // only reads an account.
  return (cmd == 1 && FindHandler(cmd, sub_cmd) != nullptr) ||
         TradeAnswers::AboutOneOrder(cmd, sub_cmd);
}

bool Engine::ParseRequest(const std::string& request, XmlNode* root, int* cmd, int* sub_cmd,
                          std::string* error) {
  // A document that parses but whose root is not Request is refused the same way as unparseable
  // text.
  if (!platform::ParseXml(request, root).ok() || root->Name() != "Request") {
    *error = ErrorResult(kResultFailed, kErrMalformedRequest,
                         "the request is not a well-formed Request document");
    return false;
  }
  if (!ReadInt(*root, "Cmd", cmd) || !ReadInt(*root, "SubCmd", sub_cmd)) {
    *error = ErrorResult(kResultFailed, kErrMalformedRequest,
                         "the request has no numeric Cmd and SubCmd");
    return false;
  }
  return true;
}

std::string Engine::Dispatch(const XmlNode& root, int cmd, int sub_cmd) {
  Handler handler = FindHandler(cmd, sub_cmd);
  if (handler == nullptr) {
    return Unsupported("Cmd=" + std::to_string(cmd) + " SubCmd=" + std::to_string(sub_cmd));
  }
  return (this->*handler)(root);
}

std::string Engine::Answer(const std::string& request) {
  XmlNode root;
  int cmd = 0, sub_cmd = 0;
  std::string error;
  if (!ParseRequest(request, &root, &cmd, &sub_cmd, &error)) return error;
  return Dispatch(root, cmd, sub_cmd);
}

CallOutcome Engine::Call(const std::string& request) {
  CallOutcome outcome;
  XmlNode root;
  int cmd = 0, sub_cmd = 0;
  if (!ParseRequest(request, &root, &cmd, &sub_cmd, &outcome.result)) return outcome;
  // A dropped call returns before Dispatch, so it has no effect at all: a dropped login issues no
  // session key. A delayed call is dispatched now, and only its delivery waits delay_ms. A parse
  // error keeps kAnswer with the error result.
  if (const CallFault* fault = fixture_.FindFault(cmd, sub_cmd)) {
    if (fault->action == CallFault::Action::kDrop) {
      outcome.fate = CallOutcome::Fate::kDrop;
      return outcome;
    }
    outcome.fate = CallOutcome::Fate::kDelay;
    outcome.delay = std::chrono::milliseconds(fault->delay_ms);
  }
  outcome.result = Dispatch(root, cmd, sub_cmd);
  return outcome;
}

std::string Engine::AnswerInit(const XmlNode& request) { return InitResult(""); }

// P0 is the account type: 0 (any), 1, 2 or 3. Hong Kong's answer adds its market's date as a
// Group element inside TDate, so that the library can append it to the plain answer.
std::string Engine::AnswerTradeDate(const XmlNode& request) {
  std::string text;
  Param(request, 0, &text);
  // Exactly one digit 0 to 3: "3" passes, while "03" and an absent P0 are refused.
  if (text.size() != 1 || text[0] < '0' || text[0] > '3') {
    return BadParameter("P0 must be an account type 0 to 3: " + Quoted(text));
  }
  const int type = text[0] - '0';
  const std::string now = ServerTimeText();
  // The day is the first eight characters of the server time text; only type 3 adds the HK Group
  // element.
  const std::string day = now.substr(0, 8);
  const std::string group = type == 3 ? "<Group Market='HK' TDate='" + day + "'/>" : "";
  return DataResult(now, "<Info><TDate>" + day + group + "</TDate></Info>");
}

// P1 the user identifier, P2 the password. A refusal is a successful result whose Info says
// why, as the broker's service answers it.
std::string Engine::AnswerLogin(const XmlNode& request) {
  std::string uid, password;
  Param(request, 1, &uid);
  Param(request, 2, &password);
  const std::string now = ServerTimeText();
  const User* user = fixture_.FindUser(uid);
  // An unknown user, an empty password and a wrong password all get the same refusal. A grant
  // issues a fresh session key and a random auth key.
  if (user == nullptr || password.empty() || user->password != password) {
    return DataResult(now,
                      RefusedLoginInfo(kLoginRefusedCode, kErrLoginRefused, kLoginRefusedDesc));
  }
  LoginGrant grant;
  grant.session_key = session_keys_.Issue(uid);
  grant.auth_key = RandomToken();
  grant.server_time = now;
  return DataResult(now, GrantedLoginInfo(*user, grant));
}

// P1 the user identifier: every session key of that user stops working.
std::string Engine::AnswerLogout(const XmlNode& request) {
  std::string uid;
  // Only an absent or empty P1 is refused; otherwise the result is an empty Info after revoking
  // the user's keys.
  if (!Param(request, 1, &uid) || uid.empty()) return BadParameter("P1 (the user) is missing");
  session_keys_.RevokeUser(uid);
  return DataResult(ServerTimeText(), "");
}

// The certificate check: whether the request's signature is one of its account's
// certificate (sim/signature_check.h).
std::string Engine::AnswerSignCheck(const XmlNode& request) {
  return DataResult(ServerTimeText(), SignCheckInfo(fixture_, request));
}

std::string Engine::AnswerMixQuery(const XmlNode& request) {
  std::string api;
  request.GetAttribute("API", &api);
  // Branches on the request's API attribute: account sales, setting a price through the trade
  // answers, or moving the clock.
  if (api == kAccountQueryApi) return AccountSales(request);
  if (api == kSetPriceApi) return trade_.SetPrice(request);
  if (api == kAdvanceApi) return AdvanceClock(request);
  return Unsupported("the query API " + Quoted(api));
}

// Orders and order queries of the three markets, and the order-block cancels.
std::string Engine::AnswerTrade(const XmlNode& request) {
  int cmd = 0, sub_cmd = 0;
  // ParseRequest already checked both attributes on this same root, so these reads succeed.
  ReadInt(request, "Cmd", &cmd);
  ReadInt(request, "SubCmd", &sub_cmd);
  return trade_.Answer(cmd, sub_cmd, request);
}

// The sales person of the request's account; p0 names its market (S stock, F futures).
std::string Engine::AdvanceClock(const XmlNode& request) {
  // Moves the fixed clock forward by p0 seconds. Non-digits, a blank p0 or a value outside 1 to
  // kLongestAdvance are refused before Advance runs. The row reports the new time, the fills and
  // the price moves.
  std::string text;
  Param(request, 0, &text);
  char* end = nullptr;
  const long long seconds = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || seconds < 1 || seconds > kLongestAdvance) {
    return BadParameter("p0 must be the seconds to advance, 1 to " +
                        std::to_string(kLongestAdvance) + ": " + Quoted(text));
  }
  AdvanceReport report;
  std::string error;
  if (!Advance(seconds, &report, &error)) return BadParameter(error);
  const std::string now = FormatServerTime(report.now);
  return DataResult(now, "<Info><Data><Row Time='" + now + "' Filled='" +
                             std::to_string(report.filled) + "' Moves='" +
                             std::to_string(report.moves) + "'/></Data></Info>");
}

bool Engine::Advance(int64_t seconds, AdvanceReport* report, std::string* error) {
  // This check runs before taking advance_mutex_; seconds is checked again because callers other
  // than AdvanceClock reach Advance directly.
  if (fixed_time_ == 0) {
    *error = "simAdvance moves a fixed clock only: the fixture gives no ServerTime";
    return false;
  }
  if (seconds < 1 || seconds > kLongestAdvance) {
    *error = "the clock moves 1 to " + std::to_string(kLongestAdvance) + " seconds at a time";
    return false;
  }
  std::lock_guard<std::mutex> lock(advance_mutex_);
  // Windows of at most 3600 seconds: from T, 5000 seconds give T to T+3600, then T+3600 to T+5000.
  const int64_t to = fixed_time_ + seconds;
  *report = AdvanceReport();
  // An hour at a time, so that a long move never holds all its steps at once.
  for (int64_t from = fixed_time_; from < to;) {
    const int64_t until = std::min<int64_t>(to, from + 3600);
    for (const ClockEvent& event : ClockEventsBetween(fixture_, from, until)) {
      // The clock stands at each event's time while it happens, so anything that reads Now during
      // the fills sees that time.
      fixed_time_ = event.at;
      Happen(event, report);
    }
    from = until;
  }
  fixed_time_ = to;
  report->now = to;
  // advance_mutex_ is still held here, so a listener that called Advance would deadlock on it, and
  // no second Advance starts before the listener returns.
  std::lock_guard<std::mutex> clock_lock(clock_listener_mutex_);
  if (clock_listener_) clock_listener_(to);
  return true;
}

void Engine::Happen(const ClockEvent& event, AdvanceReport* report) {
  // The part of the formatted time from its tenth character onward is the time text given to the
  // book.
  const std::string time = FormatServerTime(event.at).substr(9);
  OrderBook& book = trade_.book();
  switch (event.kind) {
    case ClockEvent::Kind::kOpening:
      report->filled += book.FillOpened(event.market, time);
      return;
    case ClockEvent::Kind::kPathPoint:
      report->filled += book.SetLast(event.market, event.symbol, event.price, time);
      ++report->moves;
      return;
    case ClockEvent::Kind::kWalkStep:
      break;
  }
  int64_t last = 0, reference = 0;
  if (!book.Last(event.market, event.symbol, &last) ||
      !book.Reference(event.market, event.symbol, &reference)) {
    // A walk step that yields the same price, for example at a day limit, counts neither as a move
    // nor a fill.
    return;  // a walk of a symbol the broker does not know
  }
  // atoi takes the leading digits of the formatted time as the day, which selects the tick size
  // and the day's price limits around the reference price.
  const int today = std::atoi(FormatServerTime(event.at).c_str());
  const int64_t moved =
      MoveByTicks(event.market, event.symbol, today, last, event.ticks,
                  DayLimits(event.market, event.symbol, today, reference));
  if (moved == last) return;
  report->filled += book.SetLast(event.market, event.symbol, moved, time);
  ++report->moves;
}

bool Engine::RestoreClock(int64_t seconds) {
  // Sets the clock to an absolute time, which may be earlier than now; it replays no events and
  // does not notify the clock listener.
  if (fixed_time_ == 0 || seconds <= 0) return false;
  std::lock_guard<std::mutex> lock(advance_mutex_);
  fixed_time_ = seconds;
  return true;
}

void Engine::SetClockListener(ClockListener listener) {
  std::lock_guard<std::mutex> lock(clock_listener_mutex_);
  clock_listener_ = std::move(listener);
}

std::string Engine::AccountSales(const XmlNode& request) {
  std::string aid, market;
  request.SelectSingle("AccountsArray/Account/TradeID").GetText(&aid);
  Param(request, 0, &market);
  const Account* account = fixture_.FindAccount(aid);
  if (account == nullptr) {
    return ErrorResult(kResultFailed, kErrUnknownAccount, "no account " + Quoted(aid));
  }
  // Market S needs a type 1 account and market F a type 2 one. For example, S with a type 2
  // account fails both pairings and is refused.
  if ((market != "S" || account->type != 1) && (market != "F" || account->type != 2)) {
    return BadParameter("p0 " + Quoted(market) + " does not fit account " + aid);
  }
  return DataResult(ServerTimeText(), "<Info><Data><Row AID='" + EscapeXml(aid) + "' Sales='" +
                                          EscapeXml(account->sales) + "'/></Data></Info>");
}

std::string Engine::SingleStockQuota(const std::string& aid, const std::string& stock) const {
  if (fixture_.FindAccount(aid) == nullptr) {
    return ErrorResult(kResultFailed, kErrUnknownAccount, "no account " + Quoted(aid));
  }
  int64_t quantity = 0;
  for (const Quota& quota : fixture_.quotas) {
    // With several matching quotas the last one in the fixture wins; with none the quantity is 0.
    if (quota.aid == aid && quota.stock == stock) quantity = quota.quantity;
  }
  return DataResult(ServerTimeText(), "<Records><Record F0='" + EscapeXml(aid) + "' F1='" +
                                          EscapeXml(stock) + "' F2='" + std::to_string(quantity) +
                                          "'/></Records>");
}

}  // namespace okapa::sim
