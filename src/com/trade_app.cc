// TradeApp: each method runs the body of its exported twin (api/twin_bodies.h), or the export
// itself where the two do not differ, and adds only the method's own result conventions. The
// object's receiver takes the hub's events and hands each to the advised sinks in turn.

#include "zamotrade/trade_app.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "api/export_shield.h"
#include "api/twin_bodies.h"
#include "api/zamo_trade_obj.h"
#include "support/log.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::Caller;
namespace twin = okapa::twin;

constexpr Caller kMe = Caller::kTradeApp;
constexpr int kAnyAccountType = -1;

// The methods that can fail answer S_FALSE for a failed operation.
int OkOrFalse(int result) { return result != 0 ? kTradeAppOk : kTradeAppFalse; }

// How a method's argument reaches the parameter of type P of its twin. Numbers cross as ints
// and texts as C strings, and the twin would silently cut what they cannot hold (a quantity of
// 2^32+1000 becomes 1000, "23\0" "30" becomes "23"): such an argument does not fit. Outs and
// the caller tag pass as they are.
template <typename P>
struct TwinArg {
  template <typename A>
  static bool Fits(const A&) {
    return true;
  }
  template <typename A>
  static A& Pass(A& value) {
    return value;
  }
};

template <>
struct TwinArg<int> {
  static bool Fits(long value) { return static_cast<int>(value) == value; }
  static int Pass(long value) { return static_cast<int>(value); }
};

template <>
struct TwinArg<const char*> {
  static bool Fits(const std::string& text) { return text.find('\0') == std::string::npos; }
  static const char* Pass(const std::string& text) { return text.c_str(); }
  // A null text of the method's own, such as "every login".
  static bool Fits(const char*) { return true; }
  static const char* Pass(const char* text) { return text; }
};

// True when every argument fits its parameter of the twin; otherwise logs under the method's
// name which parameter of the export (counted from 1) cannot hold its value.
template <typename... P, typename... A>
bool ArgumentsFit(const char* method, const A&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "one argument per parameter of the twin");
  int position = 0;
  int unfit = 0;
  ((++position, unfit = unfit == 0 && !TwinArg<P>::Fits(args) ? position : unfit), ...);
  if (unfit == 0) return true;
  g_Log(okapa::kLogError)
      .Write(
          "%s() Parameter %d of the exported function cannot hold the value given; nothing "
          "was done.",
          method, unfit);
  return false;
}

// What Checked answers: for a function without a result, whether it ran; otherwise its
// result, or nothing when it did not run.
template <typename R>
using CheckedResult = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

// Runs an export with the method's arguments, unless one of them does not fit (see
// ArgumentsFit), in which case nothing runs.
template <typename R, typename... P, typename... A>
CheckedResult<R> Checked(const char* method, R (*body)(P...), A&&... args) {
  if (!ArgumentsFit<P...>(method, args...)) return {};
  if constexpr (std::is_void_v<R>) {
    body(TwinArg<P>::Pass(args)...);
    return true;
  } else {
    return body(TwinArg<P>::Pass(args)...);
  }
}

// The same for a twin body, which is told that TradeApp calls it.
template <typename R, typename... P, typename... A>
CheckedResult<R> CheckedTwin(const char* method, R (*body)(Caller, P...), A&&... args) {
  if (!ArgumentsFit<P...>(method, args...)) return {};
  if constexpr (std::is_void_v<R>) {
    body(kMe, TwinArg<P>::Pass(args)...);
    return true;
  } else {
    return body(kMe, TwinArg<P>::Pass(args)...);
  }
}

// A method's result once its twin ran (or not).
template <typename Ran>
int OkIfRan(const Ran& ran) {
  return ran ? kTradeAppOk : kTradeAppInvalidArg;
}

}  // namespace

namespace {

// The hub's event sink and the list of advised sinks. Sinks are called on the hub's delivery
// thread, outside the list's lock, so that a sink may advise or unadvise from its callback;
// Unadvise from any other thread waits until a call to that sink in progress has returned.
// The hub shares its ownership, so an event in delivery keeps it alive after its TradeApp has
// gone; by then every connection is closed and nothing more is called.
class EventReceiver : public IZamoTradeNotify {
 public:
  int OnNotify(long nEventID, const std::string& sData) override {
    try {
      Deliver(nEventID, sData);
    } catch (...) {
      // The hub would stop delivering this message to its other sinks.
    }
    return 0;
  }

  int Advise(ITradeAppEvents* sink, unsigned long* cookie) {
    if (sink == nullptr || cookie == nullptr) return kTradeAppPointer;
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned long assigned = next_cookie_;
    try {
      connections_.push_back(Connection{assigned, sink});
    } catch (const std::bad_alloc&) {
      return kTradeAppAdviseLimit;
    }
    if (++next_cookie_ == 0) next_cookie_ = 1;  // 0 is never a cookie
    *cookie = assigned;
    return kTradeAppOk;
  }

  int Unadvise(unsigned long cookie) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = Find(cookie);
    if (it == connections_.end()) return kTradeAppNoConnection;
    connections_.erase(it);
    WaitUnlessDelivering(lock, [&] { return calling_ != cookie; });
    return kTradeAppOk;
  }

  // Closes every connection for an object that is going away: no sink is called once this
  // returns (from any thread but the delivery thread, where the caller is inside a sink and
  // the sinks after it simply find no connection).
  void Close() {
    std::unique_lock<std::mutex> lock(mutex_);
    connections_.clear();
    WaitUnlessDelivering(lock, [&] { return calling_ == 0; });
  }

 private:
  struct Connection {
    unsigned long cookie;
    ITradeAppEvents* sink;
  };

  std::vector<Connection>::iterator Find(unsigned long cookie) {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->cookie == cookie) return it;
    }
    return connections_.end();
  }

  // On the delivery thread itself the call in progress is the caller's own.
  template <typename Done>
  void WaitUnlessDelivering(std::unique_lock<std::mutex>& lock, Done done) {
    if (std::this_thread::get_id() != delivery_thread_) idle_.wait(lock, done);
  }

  // Every sink advised when the event arrived, in advising order, unless it was unadvised
  // before its turn.
  void Deliver(long nEventID, const std::string& sData) {
    std::vector<unsigned long> cookies;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delivery_thread_ = std::this_thread::get_id();
      cookies.reserve(connections_.size());
      for (const Connection& c : connections_) cookies.push_back(c.cookie);
    }
    for (unsigned long cookie : cookies) {
      ITradeAppEvents* sink = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = Find(cookie);
        if (it == connections_.end()) continue;
        sink = it->sink;
        calling_ = cookie;
      }
      try {
        sink->OnDataResponse(nEventID, sData);
      } catch (...) {
        // One sink's failure does not keep the event from the others, and is not hidden.
        g_Log(okapa::kLogError).Write(
            "TradeApp::OnDataResponse() A sink threw on event %ld; the other sinks still "
            "receive it.",
            nEventID);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calling_ = 0;
      }
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;  // signalled when a sink's call has returned
  std::vector<Connection> connections_;
  unsigned long next_cookie_ = 1;
  unsigned long calling_ = 0;  // the cookie whose sink is being called; 0 for none
  std::thread::id delivery_thread_;
};

}  // namespace

class TradeApp::Impl {
 public:
  Impl() : receiver(std::make_shared<EventReceiver>()) {}
  std::shared_ptr<EventReceiver> receiver;
};

TradeApp::TradeApp() : m_impl(std::make_unique<Impl>()) {
  TheTradeObj().Notify().AddEvent(m_impl->receiver);
}

TradeApp::~TradeApp() {
  // Clears the hub's event sink whichever object set it, without waiting for a delivery: the
  // hub keeps the receiver alive for an event in hand, and closing the receiver's connections
  // makes sure no sink hears from this object again. From inside a sink's own callback (a
  // handler releasing its object) nothing waits.
  try {
    TheTradeObj().Notify().RemoveEvent(m_impl->receiver.get());
    m_impl->receiver->Close();
  } catch (...) {
  }
}

int TradeApp::Advise(ITradeAppEvents* pSink, unsigned long* pdwCookie) {
  return m_impl->receiver->Advise(pSink, pdwCookie);
}

int TradeApp::Unadvise(unsigned long dwCookie) { return m_impl->receiver->Unadvise(dwCookie); }

// --- Session. ---

int TradeApp::Init(const std::string& sTradeMIVS, long& pnErrCode, std::string& psErrMsg,
                   long& pnRet) {
  const auto started = Checked(__func__, ZamoTradeInit, sTradeMIVS, pnErrCode, psErrMsg);
  if (!started) return kTradeAppInvalidArg;
  pnRet = *started;
  if (pnRet != 0) pnErrCode = 0;
  return kTradeAppOk;
}

bool TradeApp::IsStarted() const {
  bool started = false;
  // In a scope, as the exports are: a shut-down then cannot destroy what IsInited reads.
  okapa::ShieldedVoid([&] {
    okapa::ExportScope scope;
    started = scope.Entered() && TheTradeObj().IsInited() != 0;
  });
  return started;
}

int TradeApp::Fini() {
  ZamoTradeFini();
  return kTradeAppOk;
}

int TradeApp::Login(const std::string& sUID, const std::string& sPassword, long& pnErrCode,
                    std::string& psErrMsg, long& pnRet) {
  const auto done = CheckedTwin(__func__, twin::Login, sUID, sPassword, pnErrCode, psErrMsg);
  if (!done) return kTradeAppInvalidArg;
  pnRet = *done;
  if (pnRet != 0) pnErrCode = 0;
  return kTradeAppOk;
}

int TradeApp::Logout(const std::string& sUID) {
  return OkIfRan(CheckedTwin(__func__, twin::Logout, sUID));
}

int TradeApp::Connect(long& pnRet) {
  pnRet = twin::Connect(kMe, nullptr);
  return kTradeAppOk;
}

int TradeApp::Disconnect() {
  twin::Disconnect(kMe, nullptr);
  return kTradeAppOk;
}

int TradeApp::Init2(const std::string& sTradeMIVS, const std::string& sUID,
                    const std::string& sPassword, long& pnErrCode, std::string& psErrMsg,
                    long& pnRet) {
  IZamoTradeNotify* const no_sink = nullptr;  // TradeApp's events come through its sinks
  const auto done =
      CheckedTwin(__func__, twin::Init2, sTradeMIVS, sUID, sPassword, pnErrCode, psErrMsg, no_sink);
  if (!done) return kTradeAppInvalidArg;
  pnRet = *done;
  if (pnRet != 0) pnErrCode = 0;
  return kTradeAppOk;
}

int TradeApp::Fini2(const std::string& sUID) {
  IZamoTradeNotify* const no_sink = nullptr;
  return OkIfRan(CheckedTwin(__func__, twin::Fini2, sUID, no_sink));
}

// --- Accounts and settings. ---

int TradeApp::GetAccountCount(long& pnRet) {
  pnRet = twin::GetAccountCount(kMe, nullptr);
  return kTradeAppOk;
}

int TradeApp::GetAccount(long idx, std::string& psResult) {
  const char* const every_login = nullptr;
  return OkIfRan(CheckedTwin(__func__, twin::GetAccount, idx, psResult, every_login));
}

int TradeApp::GetAccountList(std::string& psResult) {
  twin::GetAccountList(kMe, psResult, nullptr);
  return kTradeAppOk;
}

int TradeApp::SetLogPath(const std::string& sLogPath, std::string& psError) {
  if (!ArgumentsFit<const char*>(__func__, sLogPath)) return kTradeAppInvalidArg;
  try {
    if (sLogPath.empty()) psError = "Warn: Set Use Default Setting";
  } catch (...) {
    return kTradeAppFalse;
  }
  return OkOrFalse(ZamoTradeSetLogPath(sLogPath.c_str(), psError));
}

int TradeApp::SetLotSizeData(const std::string& sLotSizeData) {
  return OkIfRan(CheckedTwin(__func__, twin::SetLotSizeData, sLotSizeData));
}

int TradeApp::SetExecOrderType(long lType) {
  return OkIfRan(Checked(__func__, ZamoTradeSetExecOrderType, lType));
}

int TradeApp::SetEchoType(long lCmdType, long lEchoType) {
  const auto done = Checked(__func__, ZamoTradeSetEchoType, lCmdType, lEchoType);
  return done ? OkOrFalse(*done) : kTradeAppInvalidArg;
}

int TradeApp::GetAIDByUID(const std::string& sUID, std::string& psResult) {
  const auto done = Checked(__func__, ZamoTradeGetAIDByUID, sUID, psResult);
  return done ? OkOrFalse(*done) : kTradeAppInvalidArg;
}

// --- Orders and queries: the answer is in psResult, exactly as the export writes it. ---

int TradeApp::Stock_NewOrder(const std::string& sAccountID, long lTradeDate, long nTT, long nOT,
                             long nBS, const std::string& sStockID, long lQty, long nPT,
                             const std::string& sPrice, const std::string& sBroker, long nPayType,
                             long nOrderType, const std::string& sCond, std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::Stock_NewOrder, sAccountID, lTradeDate, nTT, nOT, nBS,
                             sStockID, lQty, nPT, sPrice, sBroker, nPayType, nOrderType, sCond,
                             psResult));
}

int TradeApp::Stock_ModifyOrder(const std::string& sAccountID, long nTradeDate, long nTT, long nOT,
                                const std::string& sOID, const std::string& sOrderNo,
                                const std::string& sStockID, long nBS, long nQty, long nQcurrent,
                                long nQmatch, long nPreOrder, const std::string& sNewPrice,
                                const std::string& szNewPT, long bChangePrice,
                                const std::string& szNewCond, const std::string& szCond,
                                std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::Stock_ModifyOrder, sAccountID, nTradeDate, nTT, nOT,
                             sOID, sOrderNo, sStockID, nBS, nQty, nQcurrent, nQmatch, nPreOrder,
                             sNewPrice, szNewPT, bChangePrice, szNewCond, szCond, psResult));
}

int TradeApp::Stock_QueryOrder(const std::string& sAccountID, long nForceQuery,
                               std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::Stock_QueryOrder, sAccountID, nForceQuery, psResult));
}

int TradeApp::Stock_QueryMatch(const std::string& sAccountID, long nForceQuery,
                               std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::Stock_QueryMatch, sAccountID, nForceQuery, psResult));
}

int TradeApp::Stock_QueryPosition(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                                  std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::Stock_QueryPosition, sAccountID, nTradeDate,
                             nForceQuery, psResult));
}

int TradeApp::FutOpt_NewOrder(const std::string& sAccountID, long nTradeDate, long nTT,
                              const std::string& sTradeID1, long nBS1, long nPT,
                              const std::string& sPrice, long nQty, long nOffset, long nCond,
                              const std::string& sTradeID2, long nBS2, long nPreOrder,
                              std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::FutOpt_NewOrder, sAccountID, nTradeDate, nTT,
                             sTradeID1, nBS1, nPT, sPrice, nQty, nOffset, nCond, sTradeID2, nBS2,
                             nPreOrder, psResult));
}

int TradeApp::FutOpt_ModifyOrder(const std::string& sAccountID, long nType, long nTradeDate,
                                 const std::string& sOID, const std::string& sOrderNo, long nQty,
                                 long nTT, long nQcurrent, long nQmatch, long nPreOrder,
                                 long nNewPT, const std::string& sNewPrice, long nNewCond,
                                 const std::string& sCommID1, const std::string& sCommID2,
                                 long nBS1, long nBS2, long nCond, long nOffset, long nQtyOriginal,
                                 const std::string& strOriPrice, std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::FutOpt_ModifyOrder, sAccountID, nType, nTradeDate,
                             sOID, sOrderNo, nQty, nTT, nQcurrent, nQmatch, nPreOrder, nNewPT,
                             sNewPrice, nNewCond, sCommID1, sCommID2, nBS1, nBS2, nCond, nOffset,
                             nQtyOriginal, strOriPrice, psResult));
}

int TradeApp::FutOpt_QueryOrder(const std::string& sAccountID, long nTT, long nForceQuery,
                                std::string& psResult) {
  return OkIfRan(
      CheckedTwin(__func__, twin::FutOpt_QueryOrder, sAccountID, nTT, nForceQuery, psResult));
}

int TradeApp::FutOpt_QueryMatch(const std::string& sAccountID, long nForceQuery,
                                std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::FutOpt_QueryMatch, sAccountID, nForceQuery, psResult));
}

int TradeApp::FutOpt_QueryOI(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                             std::string& psResult) {
  return OkIfRan(
      CheckedTwin(__func__, twin::FutOpt_QueryOI, sAccountID, nTradeDate, nForceQuery, psResult));
}

int TradeApp::HK_NewOrder(const std::string& sAccountID, long lTradeDate, long nTT, long nOT,
                          long nBS, const std::string& sStockID, long lQty, long nPT,
                          const std::string& sPrice, std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::HK_NewOrder, sAccountID, lTradeDate, nTT, nOT, nBS,
                             sStockID, lQty, nPT, sPrice, psResult));
}

int TradeApp::HK_ModifyOrder(const std::string& sAccountID, long nTradeDate, long nTT, long nOT,
                             const std::string& sOID, const std::string& sStockID, long nBS,
                             long nOrgQty, long nNewQty, long nPreOrder, const std::string& sPrice,
                             const std::string& sOrderNo, std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::HK_ModifyOrder, sAccountID, nTradeDate, nTT, nOT, sOID,
                             sStockID, nBS, nOrgQty, nNewQty, nPreOrder, sPrice, sOrderNo,
                             psResult));
}

int TradeApp::HK_QueryOrder(const std::string& sAccountID, long nForceQuery,
                            std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::HK_QueryOrder, sAccountID, nForceQuery, psResult));
}

int TradeApp::HK_QueryMatch(const std::string& sAccountID, long nForceQuery,
                            std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::HK_QueryMatch, sAccountID, nForceQuery, psResult));
}

int TradeApp::HK_QueryPosition(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                               std::string& psResult) {
  return OkIfRan(
      CheckedTwin(__func__, twin::HK_QueryPosition, sAccountID, nTradeDate, nForceQuery, psResult));
}

int TradeApp::MIX_QueryData(const std::string& sAccountID, const std::string& sAPI,
                            const std::string& sParamString, std::string& psResult) {
  const long any_type = kAnyAccountType;
  return OkIfRan(CheckedTwin(__func__, twin::MIX_QueryData, sAccountID, any_type, sAPI,
                             sParamString, psResult));
}

int TradeApp::Stock_CancelOrder(const std::string& sAccountID, long nTradeDate, long nTT, long nOT,
                                const std::string& sOID, const std::string& sOrderNo,
                                const std::string& sStockID, long nBS, long nQty, long nQcurrent,
                                long nQmatch, long nPreOrder, const std::string& szPrice, long nPT,
                                const std::string& szCond, std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::Stock_CancelOrder, sAccountID, nTradeDate, nTT, nOT,
                             sOID, sOrderNo, sStockID, nBS, nQty, nQcurrent, nQmatch, nPreOrder,
                             szPrice, nPT, szCond, psResult));
}

int TradeApp::FutOpt_CancelOrder(const std::string& sAccountID, long nTradeDate,
                                 const std::string& sOID, const std::string& sOrderNo, long nQty,
                                 long nTT, long nQcurrent, long nQmatch, long nPreOrder,
                                 const std::string& sCommID1, const std::string& sCommID2,
                                 long nBS1, long nBS2, long nCond, long nOffset,
                                 std::string& psResult) {
  return OkIfRan(CheckedTwin(__func__, twin::FutOpt_CancelOrder, sAccountID, nTradeDate, sOID,
                             sOrderNo, nQty, nTT, nQcurrent, nQmatch, nPreOrder, sCommID1, sCommID2,
                             nBS1, nBS2, nCond, nOffset, psResult));
}
