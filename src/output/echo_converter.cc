#include "output/echo_converter.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "output/echo_codes.h"
#include "platform/local_time.h"
#include "quorobj.h"
#include "request/ts_request.h"
#include "support/no_destructor.h"

namespace okapa::echo {

using Tokens = std::vector<std::string>;

// Reads one parameter set by position and remembers whether a read went past its end, so a
// set shorter than its line is refused instead of giving a line with missing values.
class SetReader {
 public:
  explicit SetReader(const CTSParamSet& set) : set_(set) {}

  const std::string& P(int i) { return Read(set_.params(), i, true); }
  const std::string& Ex(int i) { return Read(set_.extras(), i, true); }
  // An extra value that the order-block cancel requests do not carry: empty when absent.
  const std::string& OptionalEx(int i) { return Read(set_.extras(), i, false); }
  const Tokens& AllP() const { return set_.params(); }
  bool complete() const { return complete_; }

 private:
  const std::string& Read(const Tokens& values, int i, bool required) {
    if (i < static_cast<int>(values.size())) return values[i];
    if (required) complete_ = false;
    return empty_;
  }

  const CTSParamSet& set_;
  bool complete_ = true;
  const std::string empty_;
};

// How one operation's line is made: its tag after "KEL", the fields after the account
// field, and whether the time stamp and the address close it.
struct LineKind {
  const char* tag;
  Tokens (*fields)(SetReader&);
  bool stamped;
};

namespace {

// The letter of the change a modify asks for, from the number in text: letters[n] for n in
// range, empty otherwise.
std::string KindLetter(const std::string& text, const char* letters) {
  const int n = CodeOf(text);
  for (int i = 0; letters[i] != '\0'; ++i) {
    if (i == n) return std::string(1, letters[i]);
  }
  return std::string();
}

void Append(Tokens& tokens, std::initializer_list<std::string> more) {
  tokens.insert(tokens.end(), more);
}

// Field lists, in output order (the account field comes first and is not part of them).
// Braced lists are evaluated left to right, so a field read only for some kinds of order
// is read only when it is written.

Tokens StockNewOrder(SetReader& r) {
  return {r.P(0),
          StockOrderKind(r.Ex(0)),
          "N",
          StockTradeType(r.P(1)),
          OrderType(r.P(2)),
          Side(r.P(3)),
          r.P(4),
          r.P(5),
          "0",
          StockPriceType(r.P(6)),
          r.P(7),
          "0",
          Condition(r.P(12)),
          "0"};
}

Tokens StockModify(SetReader& r) {
  const std::string kind = KindLetter(r.P(0), "CDP");
  const bool quantity = kind == "C" || kind == "D";
  const bool price = kind == "P";
  return {r.P(1),
          StockOrderKind(r.P(11)),
          kind,
          StockTradeType(r.P(2)),
          OrderType(r.P(3)),
          Side(r.P(7)),
          r.P(6),
          r.Ex(1),
          quantity ? r.P(8) : (price ? "0" : ""),
          StockPriceType(r.P(14)),
          r.Ex(0),
          price ? r.P(13) : (quantity ? "0" : ""),
          Condition(r.P(15)),
          r.P(5)};
}

Tokens StockCancel(SetReader& r) {
  return {r.P(2),
          StockOrderKind(r.P(13)),
          "D",
          StockTradeType(r.P(3)),
          OrderType(r.P(4)),
          Side(r.P(8)),
          r.P(7),
          r.OptionalEx(0),
          r.P(10),
          StockPriceType(r.P(16)),
          r.P(15),
          "0",
          Condition(r.P(17)),
          r.P(6)};
}

Tokens FutOptNewOrder(SetReader& r) {
  Tokens t{r.P(0), PreOrderFlag(r.Ex(0)), "N"};
  const std::string tradeType = FutOptTradeType(r.P(1));
  Append(t, {tradeType, Side(r.P(3)), r.P(2)});
  if (IsSpread(tradeType)) Append(t, {Side(r.P(10)), r.P(9)});
  Append(t, {r.P(6), "0", FutOptPriceType(r.P(4)), r.P(5), "0", Condition(r.P(8)), Offset(r.P(7)),
             "0"});
  return t;
}

// The two futures/options modify lines differ only in the changes they know: the type-2
// request is the one that changes the price.
Tokens FutOptModifyWith(SetReader& r, const char* kinds) {
  const std::string kind = KindLetter(r.P(0), kinds);
  Tokens t{r.P(1), PreOrderNumber(r.P(8)), kind};
  const std::string tradeType = FutOptTradeType(r.P(5));
  Append(t, {tradeType, Side(r.Ex(3)), r.Ex(0)});
  if (IsSpread(tradeType)) Append(t, {Side(r.Ex(4)), r.Ex(1)});
  Append(t, {r.Ex(8), kind.empty() ? "" : r.P(4), FutOptPriceType(r.Ex(9)), r.Ex(7),
             kind == "P" ? r.P(12) : (kind.empty() ? "" : "0"), Condition(r.Ex(5)), Offset(r.Ex(6)),
             r.P(3)});
  return t;
}

Tokens FutOptModify(SetReader& r) { return FutOptModifyWith(r, "CD"); }
Tokens FutOptModifyTypeTwo(SetReader& r) { return FutOptModifyWith(r, "CDP"); }

Tokens FutOptCancel(SetReader& r) {
  Tokens t{r.P(2), PreOrderNumber(r.P(9)), "D"};
  const std::string tradeType = FutOptTradeType(r.P(6));
  Append(t, {tradeType, Side(r.Ex(3)), r.Ex(1)});
  if (IsSpread(tradeType)) Append(t, {Side(r.Ex(4)), r.Ex(2)});
  Append(t, {r.OptionalEx(7), r.P(7), FutOptPriceType(r.OptionalEx(9)), r.OptionalEx(8), "0",
             Condition(r.Ex(5)), Offset(r.Ex(6)), r.P(4)});
  return t;
}

Tokens FutOptGeneric(SetReader& r) { return r.AllP(); }

Tokens HKNewOrder(SetReader& r) {
  return {r.P(0), "N", "0", "0", Side(r.P(3)), r.P(4), r.P(5), "0", r.P(7), "0"};
}

Tokens HKModify(SetReader& r) {
  const std::string kind = KindLetter(r.P(0), "CD");
  return {r.P(1),  kind,   "0", "0", Side(r.P(6)), r.P(5), r.Ex(4), kind.empty() ? "" : r.P(8),
          r.Ex(3), r.Ex(5)};
}

// No request of this library carries a Hong Kong cancel block, so none of its extras is
// required.
Tokens HKCancel(SetReader& r) {
  return {
      r.P(2),         "D", "0", "0", Side(r.P(8)), r.P(7), r.P(9), r.OptionalEx(1), r.OptionalEx(3),
      r.OptionalEx(6)};
}

constexpr LineKind kStockNewOrder{"S", StockNewOrder, true};
constexpr LineKind kStockModify{"S", StockModify, true};
constexpr LineKind kStockCancel{"S", StockCancel, true};
constexpr LineKind kFutOptNewOrder{"F", FutOptNewOrder, true};
constexpr LineKind kFutOptModify{"F", FutOptModify, true};
constexpr LineKind kFutOptModifyTypeTwo{"F", FutOptModifyTypeTwo, true};
constexpr LineKind kFutOptCancel{"F", FutOptCancel, true};
constexpr LineKind kFutOptGeneric{"AP", FutOptGeneric, false};
constexpr LineKind kHKNewOrder{"G", HKNewOrder, true};
constexpr LineKind kHKModify{"G", HKModify, true};
constexpr LineKind kHKCancel{"G", HKCancel, true};

constexpr int kCmdStock = 2;
constexpr int kCmdFutOpt = 4;
constexpr int kCmdHK = 5;
constexpr int kCmdBlock = 6;

// An order block's line by the market of its account: 1 stock, 2 futures/options, 3 HK.
const LineKind* ByAccountType(int type, const LineKind* stock, const LineKind* futOpt,
                              const LineKind* hk) {
  switch (type) {
    case 1:
      return stock;
    case 2:
      return futOpt;
    case 3:
      return hk;
    default:
      return nullptr;
  }
}

// The line of cmd/subCmd; null when the command has none.
const LineKind* Select(int cmd, int subCmd, const CTSAccountEntry& account) {
  switch (cmd) {
    case kCmdStock:
      if (subCmd == 1) return &kStockNewOrder;
      if (subCmd == 2 || subCmd == 62) return &kStockModify;
      return nullptr;
    case kCmdFutOpt:
      if (subCmd == 1) return &kFutOptNewOrder;
      if (subCmd == 2) return &kFutOptModify;
      if (subCmd == 48) return &kFutOptModifyTypeTwo;
      if (subCmd == 13 || subCmd == 50 || subCmd == 52) return &kFutOptGeneric;
      return nullptr;
    case kCmdHK:
      if (subCmd == 1) return &kHKNewOrder;
      if (subCmd == 2) return &kHKModify;
      return nullptr;
    case kCmdBlock:
      if (subCmd == 1) {
        return ByAccountType(account.m_nType, &kStockNewOrder, &kFutOptNewOrder, &kHKNewOrder);
      }
      if (subCmd == 2) {
        return ByAccountType(account.m_nType, &kStockCancel, &kFutOptCancel, &kHKCancel);
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// The account ID as the line carries it: without the dashes between its digit groups.
std::string AccountField(const std::string& id) {
  std::string field;
  for (char c : id) {
    if (c != '-') field += c;
  }
  return field;
}

std::string Join(const Tokens& tokens) {
  std::string line;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i != 0) line += '_';
    line += tokens[i];
  }
  return line;
}

int SystemMillis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() %
                          1000);
}

std::mutex& SourceLock() {
  static std::mutex lock;
  return lock;
}

std::function<CCQuorApp*()>& TransportSource() {
  // Never destroyed: exports still running while the process exits may sign orders.
  static okapa::NoDestructor<std::function<CCQuorApp*()>> source;
  return *source;
}

}  // namespace
}  // namespace okapa::echo

namespace okapa {

EchoSources TransportEchoSources(CCQuorApp* transport) {
  EchoSources sources;
  if (transport == nullptr) return sources;
  sources.serverTime = [transport] { return transport->GetServerTime(); };
  sources.localAddress = [transport] { return transport->GetLocalIP(); };
  return sources;
}

int MakeEchoLines(int echoType, int cmd, int subCmd, const std::vector<const CTSParamSet*>& sets,
                  const CTSAccountEntry* account, std::string& out) {
  std::function<CCQuorApp*()> source;
  {
    std::lock_guard<std::mutex> lock(echo::SourceLock());
    source = echo::TransportSource();
  }
  CEchoConverter converter(echoType, TransportEchoSources(source ? source() : nullptr));
  if (!converter.Load(sets)) return 0;
  return converter.MakeEchoText(cmd, subCmd, out, account);
}

void SetEchoTransportSource(std::function<CCQuorApp*()> source) {
  std::lock_guard<std::mutex> lock(echo::SourceLock());
  echo::TransportSource() = std::move(source);
}

}  // namespace okapa

namespace {
constexpr int kEchoTypeLine = 3;  // the only echo type that has a line
}  // namespace

CEchoConverter::CEchoConverter(int echoType, okapa::EchoSources sources)
    : echo_type_(echoType), sources_(std::move(sources)) {}

int CEchoConverter::Load(const std::vector<const CTSParamSet*>& sets) {
  if (echo_type_ != kEchoTypeLine) return 0;
  sets_ = sets;
  return 1;
}

int CEchoConverter::MakeEchoText(int cmd, int subCmd, std::string& out,
                                 const CTSAccountEntry* account) const {
  if (echo_type_ != kEchoTypeLine || account == nullptr) return 0;
  const okapa::echo::LineKind* kind = okapa::echo::Select(cmd, subCmd, *account);
  if (kind == nullptr) return 0;
  return Convert(*kind, *account, out);
}

int CEchoConverter::Convert(const okapa::echo::LineKind& kind, const CTSAccountEntry& account,
                            std::string& out) const {
  using okapa::echo::Tokens;
  for (const CTSParamSet* set : sets_) {
    if (set == nullptr) return 0;
    okapa::echo::SetReader reader(*set);
    const Tokens fields = kind.fields(reader);
    if (!reader.complete()) return 0;
    Tokens tokens{"KEL", kind.tag, okapa::echo::AccountField(account.m_strTradeID)};
    tokens.insert(tokens.end(), fields.begin(), fields.end());
    if (kind.stamped) {
      tokens.push_back(TimeStamp());
      tokens.push_back(LocalAddress());
    }
    const std::string line = okapa::echo::Join(tokens);
    out = out.empty() ? line : out + "|" + line;
  }
  return 1;
}

std::string CEchoConverter::TimeStamp() const {
  if (!sources_.serverTime) return std::string();
  std::tm tm{};
  if (!okapa::platform::LocalCalendarTime(sources_.serverTime(), &tm)) return std::string();
  const int millis = sources_.localMillis ? sources_.localMillis() : okapa::echo::SystemMillis();
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string CEchoConverter::LocalAddress() const {
  if (!sources_.localAddress) return std::string();
  const std::string text = sources_.localAddress();
  return text.substr(0, text.find(' '));
}
