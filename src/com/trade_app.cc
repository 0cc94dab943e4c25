// TradeApp: each method runs the body of its exported twin (api/twin_bodies.h), or the export
// itself where the two do not differ, and adds only the method's own result conventions. The
// object's receiver takes the hub's events and hands each to the advised sinks in turn.

#include "zamotrade/trade_app.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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

const char* C(const std::string& text) { return text.c_str(); }

// Numbers cross as 32-bit integers, as they do for the COM object.
int I(long value) { return static_cast<int>(value); }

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
  pnRet = ZamoTradeInit(C(sTradeMIVS), pnErrCode, psErrMsg);
  if (pnRet != 0) pnErrCode = 0;
  return kTradeAppOk;
}

int TradeApp::Fini() {
  ZamoTradeFini();
  return kTradeAppOk;
}

int TradeApp::Login(const std::string& sUID, const std::string& sPassword, long& pnErrCode,
                    std::string& psErrMsg, long& pnRet) {
  pnRet = twin::Login(kMe, C(sUID), C(sPassword), pnErrCode, psErrMsg);
  if (pnRet != 0) pnErrCode = 0;
  return kTradeAppOk;
}

int TradeApp::Logout(const std::string& sUID) {
  twin::Logout(kMe, C(sUID));
  return kTradeAppOk;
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
  pnRet = twin::Init2(kMe, C(sTradeMIVS), C(sUID), C(sPassword), pnErrCode, psErrMsg, nullptr);
  if (pnRet != 0) pnErrCode = 0;
  return kTradeAppOk;
}

int TradeApp::Fini2(const std::string& sUID) {
  twin::Fini2(kMe, C(sUID), nullptr);
  return kTradeAppOk;
}

// --- Accounts and settings. ---

int TradeApp::GetAccountCount(long& pnRet) {
  pnRet = twin::GetAccountCount(kMe, nullptr);
  return kTradeAppOk;
}

int TradeApp::GetAccount(long idx, std::string& psResult) {
  twin::GetAccount(kMe, I(idx), psResult, nullptr);
  return kTradeAppOk;
}

int TradeApp::GetAccountList(std::string& psResult) {
  twin::GetAccountList(kMe, psResult, nullptr);
  return kTradeAppOk;
}

int TradeApp::SetLogPath(const std::string& sLogPath, std::string& psError) {
  try {
    if (sLogPath.empty()) psError = "Warn: Set Use Default Setting";
  } catch (...) {
    return kTradeAppFalse;
  }
  return OkOrFalse(ZamoTradeSetLogPath(C(sLogPath), psError));
}

int TradeApp::SetLotSizeData(const std::string& sLotSizeData) {
  twin::SetLotSizeData(kMe, C(sLotSizeData));
  return kTradeAppOk;
}

int TradeApp::SetExecOrderType(long lType) {
  ZamoTradeSetExecOrderType(I(lType));
  return kTradeAppOk;
}

int TradeApp::SetEchoType(long lCmdType, long lEchoType) {
  return OkOrFalse(ZamoTradeSetEchoType(I(lCmdType), I(lEchoType)));
}

int TradeApp::GetAIDByUID(const std::string& sUID, std::string& psResult) {
  return OkOrFalse(ZamoTradeGetAIDByUID(C(sUID), psResult));
}

// --- Orders and queries: the answer is in psResult, exactly as the export writes it. ---

int TradeApp::Stock_NewOrder(const std::string& sAccountID, long lTradeDate, long nTT, long nOT,
                             long nBS, const std::string& sStockID, long lQty, long nPT,
                             const std::string& sPrice, const std::string& sBroker, long nPayType,
                             long nOrderType, const std::string& sCond, std::string& psResult) {
  twin::Stock_NewOrder(kMe, C(sAccountID), I(lTradeDate), I(nTT), I(nOT), I(nBS), C(sStockID),
                       I(lQty), I(nPT), C(sPrice), C(sBroker), I(nPayType), I(nOrderType),
                       C(sCond), psResult);
  return kTradeAppOk;
}

int TradeApp::Stock_ModifyOrder(const std::string& sAccountID, long nTradeDate, long nTT,
                                long nOT, const std::string& sOID, const std::string& sOrderNo,
                                const std::string& sStockID, long nBS, long nQty, long nQcurrent,
                                long nQmatch, long nPreOrder, const std::string& sNewPrice,
                                const std::string& szNewPT, long bChangePrice,
                                const std::string& szNewCond, const std::string& szCond,
                                std::string& psResult) {
  twin::Stock_ModifyOrder(kMe, C(sAccountID), I(nTradeDate), I(nTT), I(nOT), C(sOID),
                          C(sOrderNo), C(sStockID), I(nBS), I(nQty), I(nQcurrent), I(nQmatch),
                          I(nPreOrder), C(sNewPrice), C(szNewPT), I(bChangePrice), C(szNewCond),
                          C(szCond), psResult);
  return kTradeAppOk;
}

int TradeApp::Stock_QueryOrder(const std::string& sAccountID, long nForceQuery,
                               std::string& psResult) {
  twin::Stock_QueryOrder(kMe, C(sAccountID), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::Stock_QueryMatch(const std::string& sAccountID, long nForceQuery,
                               std::string& psResult) {
  twin::Stock_QueryMatch(kMe, C(sAccountID), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::Stock_QueryPosition(const std::string& sAccountID, long nTradeDate,
                                  long nForceQuery, std::string& psResult) {
  twin::Stock_QueryPosition(kMe, C(sAccountID), I(nTradeDate), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::FutOpt_NewOrder(const std::string& sAccountID, long nTradeDate, long nTT,
                              const std::string& sTradeID1, long nBS1, long nPT,
                              const std::string& sPrice, long nQty, long nOffset, long nCond,
                              const std::string& sTradeID2, long nBS2, long nPreOrder,
                              std::string& psResult) {
  twin::FutOpt_NewOrder(kMe, C(sAccountID), I(nTradeDate), I(nTT), C(sTradeID1), I(nBS1),
                        I(nPT), C(sPrice), I(nQty), I(nOffset), I(nCond), C(sTradeID2), I(nBS2),
                        I(nPreOrder), psResult);
  return kTradeAppOk;
}

int TradeApp::FutOpt_ModifyOrder(const std::string& sAccountID, long nType, long nTradeDate,
                                 const std::string& sOID, const std::string& sOrderNo, long nQty,
                                 long nTT, long nQcurrent, long nQmatch, long nPreOrder,
                                 long nNewPT, const std::string& sNewPrice, long nNewCond,
                                 const std::string& sCommID1, const std::string& sCommID2,
                                 long nBS1, long nBS2, long nCond, long nOffset,
                                 long nQtyOriginal, const std::string& strOriPrice,
                                 std::string& psResult) {
  twin::FutOpt_ModifyOrder(kMe, C(sAccountID), I(nType), I(nTradeDate), C(sOID), C(sOrderNo),
                           I(nQty), I(nTT), I(nQcurrent), I(nQmatch), I(nPreOrder), I(nNewPT),
                           C(sNewPrice), I(nNewCond), C(sCommID1), C(sCommID2), I(nBS1), I(nBS2),
                           I(nCond), I(nOffset), I(nQtyOriginal), C(strOriPrice), psResult);
  return kTradeAppOk;
}

int TradeApp::FutOpt_QueryOrder(const std::string& sAccountID, long nTT, long nForceQuery,
                                std::string& psResult) {
  twin::FutOpt_QueryOrder(kMe, C(sAccountID), I(nTT), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::FutOpt_QueryMatch(const std::string& sAccountID, long nForceQuery,
                                std::string& psResult) {
  twin::FutOpt_QueryMatch(kMe, C(sAccountID), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::FutOpt_QueryOI(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                             std::string& psResult) {
  twin::FutOpt_QueryOI(kMe, C(sAccountID), I(nTradeDate), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::HK_NewOrder(const std::string& sAccountID, long lTradeDate, long nTT, long nOT,
                          long nBS, const std::string& sStockID, long lQty, long nPT,
                          const std::string& sPrice, std::string& psResult) {
  twin::HK_NewOrder(kMe, C(sAccountID), I(lTradeDate), I(nTT), I(nOT), I(nBS), C(sStockID),
                    I(lQty), I(nPT), C(sPrice), psResult);
  return kTradeAppOk;
}

int TradeApp::HK_ModifyOrder(const std::string& sAccountID, long nTradeDate, long nTT, long nOT,
                             const std::string& sOID, const std::string& sStockID, long nBS,
                             long nOrgQty, long nNewQty, long nPreOrder,
                             const std::string& sPrice, const std::string& sOrderNo,
                             std::string& psResult) {
  twin::HK_ModifyOrder(kMe, C(sAccountID), I(nTradeDate), I(nTT), I(nOT), C(sOID), C(sStockID),
                       I(nBS), I(nOrgQty), I(nNewQty), I(nPreOrder), C(sPrice), C(sOrderNo),
                       psResult);
  return kTradeAppOk;
}

int TradeApp::HK_QueryOrder(const std::string& sAccountID, long nForceQuery,
                            std::string& psResult) {
  twin::HK_QueryOrder(kMe, C(sAccountID), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::HK_QueryMatch(const std::string& sAccountID, long nForceQuery,
                            std::string& psResult) {
  twin::HK_QueryMatch(kMe, C(sAccountID), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::HK_QueryPosition(const std::string& sAccountID, long nTradeDate, long nForceQuery,
                               std::string& psResult) {
  twin::HK_QueryPosition(kMe, C(sAccountID), I(nTradeDate), I(nForceQuery), psResult);
  return kTradeAppOk;
}

int TradeApp::MIX_QueryData(const std::string& sAccountID, const std::string& sAPI,
                            const std::string& sParamString, std::string& psResult) {
  twin::MIX_QueryData(kMe, C(sAccountID), kAnyAccountType, C(sAPI), C(sParamString), psResult);
  return kTradeAppOk;
}

int TradeApp::Stock_CancelOrder(const std::string& sAccountID, long nTradeDate, long nTT,
                                long nOT, const std::string& sOID, const std::string& sOrderNo,
                                const std::string& sStockID, long nBS, long nQty, long nQcurrent,
                                long nQmatch, long nPreOrder, const std::string& szPrice,
                                long nPT, const std::string& szCond, std::string& psResult) {
  twin::Stock_CancelOrder(kMe, C(sAccountID), I(nTradeDate), I(nTT), I(nOT), C(sOID),
                          C(sOrderNo), C(sStockID), I(nBS), I(nQty), I(nQcurrent), I(nQmatch),
                          I(nPreOrder), C(szPrice), I(nPT), C(szCond), psResult);
  return kTradeAppOk;
}

int TradeApp::FutOpt_CancelOrder(const std::string& sAccountID, long nTradeDate,
                                 const std::string& sOID, const std::string& sOrderNo, long nQty,
                                 long nTT, long nQcurrent, long nQmatch, long nPreOrder,
                                 const std::string& sCommID1, const std::string& sCommID2,
                                 long nBS1, long nBS2, long nCond, long nOffset,
                                 std::string& psResult) {
  twin::FutOpt_CancelOrder(kMe, C(sAccountID), I(nTradeDate), C(sOID), C(sOrderNo), I(nQty),
                           I(nTT), I(nQcurrent), I(nQmatch), I(nPreOrder), C(sCommID1),
                           C(sCommID2), I(nBS1), I(nBS2), I(nCond), I(nOffset), psResult);
  return kTradeAppOk;
}
