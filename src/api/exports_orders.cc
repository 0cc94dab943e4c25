// The order and query exports: each finds its account, checks the order-count limit where
// new orders are placed, signs, sends one request and writes the answer of its result class.

#include <cstdio>
#include <string>

#include "api/export_shield.h"
#include "api/twin_bodies.h"
#include "api/zamo_trade_obj.h"
#include "core/ts_object.h"
#include "output/error_text.h"
#include "platform/text.h"
#include "refdata/order_limit_mgr.h"
#include "request/ts_request.h"
#include "result/hk_request.h"
#include "result/mix_query.h"
#include "result/result_fields.h"
#include "result/result_hk.h"
#include "result/result_multi.h"
#include "result/result_stock.h"
#include "result/result_tfx.h"
#include "result/stock_request.h"
#include "result/tfx_request.h"
#include "result/ts_result.h"
#include "support/log.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::Caller;
using okapa::PassesGuard;
using okapa::Shielded;

// The type -1 given to FindAccount by members that do not restrict the account type.
constexpr int kAnyType = -1;
constexpr int kStockType = 1;
constexpr int kFutOptType = 2;

// Chooses both the call record kind the request is sent as and which of the TS object's echo
// settings applies.
enum class CallKind { kOrder, kQuery, kMix };

// What one export does differently from the others.
struct Member {
  // The export's own name; Named replaces it with the name its caller logs with.
  const char* name;
  int type;           // the account type it looks the account up with (kAnyType: any)
  bool limited;       // new orders count against the account's order limit
  // Whether the request is signed before sending. In the table below, every order member signs and
  // no query member does.
  bool signs;
  CallKind call;
  // On a failed call, true returns 0 with the answer untouched, while false still lets the result
  // class write the failure. Only kStockQueryMatch sets it.
  bool stop_on_call_failure;
  const char* call_failure;  // the log text after the export's name
};

// The member under the name its caller logs with.
Member Named(const Member& member, Caller caller) {
  // A copy, so the constexpr table entries stay unchanged while each call logs under its own name.
  Member named = member;
  named.name = okapa::CallerName(caller, member.name);
  return named;
}

const char* Text(const char* text) { return text != nullptr ? text : ""; }

CTSObject* TS() { return TheTradeObj().TSObject(); }

// The account the export acts for, kept alive while the export uses it; null (with the error
// answer written and logged) when there is none of the member's type.
CTSObject::AccountRef FindFor(const Member& m, int type, const char* aid, std::string& out) {
  // The lookup uses the account text and the given type. The AccountRef keeps the account alive
  // while the caller holds it, and Run and RunCancel hold it until the answer is written.
  CTSObject::AccountRef account = TS()->FindAccount(Text(aid), nullptr, type);
  if (account == nullptr) {
    out = MakeErrorOutput(9500);
    g_Log(okapa::kLogError).Write("%s() Account doesn't exist AID=[%s].", m.name, Text(aid));
  }
  return account;
}

// True when the account may place another order; otherwise the refusal is written and
// logged.
bool WithinOrderLimit(const Member& m, const char* aid, const AccInfo& account, std::string& out) {
  // Without a limit manager, the order is refused with 8500 rather than let through.
  COrderLimitMgr* limits = TheTradeObj().GetOrderLimitMgr();
  if (limits == nullptr) {
    out = MakeErrorOutput(8500);
    g_Log(okapa::kLogError).Write("%s() OrderLimit Init Fail AID=[%s].", m.name, Text(aid));
    return false;
  }
  // CanOrder alone decides; GetLimit is read only to word the refusal.
  if (limits->CanOrder(account.ID, account.Type)) return true;
  const int limit = limits->GetLimit(account.ID, account.Type);
  // The resource string is used as a printf format that takes the limit. snprintf cuts the message
  // to 255 characters plus its terminator.
  const std::string format = okapa::platform::LoadResourceString(okapa::kIdsOrderLimitExceededN);
  char message[256];
  std::snprintf(message, sizeof message, format.c_str(), limit);
  // Error 8501 carries the formatted message, and the log line also records the limit number.
  out = MakeErrorOutputMsg(8501, message);
  g_Log(okapa::kLogError)
      .Write("%s() Over Order Limit AID=[%s] LimitNum=[%d].", m.name, Text(aid), limit);
  return false;
}

// Maps the member's kind to a call record kind. The final return is reached only by a value
// outside the three enumerators.
int KindOf(CallKind kind) {
  switch (kind) {
    case CallKind::kOrder: return CTSCallRec::kOrder;
    case CallKind::kQuery: return CTSCallRec::kQuery;
    case CallKind::kMix: return CTSCallRec::kMix;
  }
  return CTSCallRec::kInternal;
}

// Each kind follows its own echo setting in the TS object, read at the moment of the call.
bool IsAsync(CallKind kind) {
  switch (kind) {
    case CallKind::kOrder: return TS()->IsOrderAsync() != 0;
    case CallKind::kQuery: return TS()->IsQueryAsync() != 0;
    case CallKind::kMix: return TS()->IsMIXAsync() != 0;
  }
  return false;
}

// What is left to do once the request was sent: write the result class's answer, nothing
// (the asynchronous immediate answer is written), or stop with 0 (the call failed and the
// member stops there, answer untouched).
enum class Sent { kWriteResult, kAnswered, kStopped };

Sent Send(const Member& m, CTSRequest& request, std::string& out) {
  // The echo mode is read once: the call is sent and answered in the same mode even when
  // another thread changes it meanwhile.
  const bool async = IsAsync(m.call);
  // The command and subcommand were written into the request by the member's fill. The last
  // argument selects the asynchronous answer.
  if (!TS()->Call(request.m_nCmd, request.m_nSubCmd, &request, KindOf(m.call), async ? 1 : 0)) {
    g_Log(okapa::kLogError).Write("%s() %s", m.name, m.call_failure);
    // A call that never went out has no immediate answer either: the result class then
    // writes the failure the request holds, in both echo modes.
    return m.stop_on_call_failure ? Sent::kStopped : Sent::kWriteResult;
  }
  // A synchronous call leaves its reply in the request for the result class to format.
  if (!async) return Sent::kWriteResult;
  // An asynchronous call answers at once with the request's immediate output, so no result class
  // runs for it.
  out = request.GetAsyncOutput();
  return Sent::kAnswered;
}

// The common path of every export but the cancels: fill writes the request's command and
// parameters.
template <typename ResultClass, typename Fill>
int Run(const Member& member, Caller caller, int type, const char* aid, std::string& out,
        Fill fill) {
  // The logged name is fixed before the shield, so the guard check and every log line use it.
  const Member m = Named(member, caller);
  return Shielded([&] {
    okapa::ExportScope scope;
    // The guard is checked under the logged name before the request is filled or the account is
    // looked up.
    if (!PassesGuard(m.name)) return 0;
    CTSRequest request;
    // The request is filled before the account is found, so a missing account costs only the fill.
    fill(request);
    const CTSObject::AccountRef account = FindFor(m, type, aid, out);
    if (account == nullptr) return 0;
    // The limit is checked before signing, so an order over the limit is never signed or sent.
    if (m.limited && !WithinOrderLimit(m, aid, *account, out)) return 0;
    // The account is attached before Sign, which receives the same account text.
    request.AddAccount(account.get());
    if (m.signs && !TS()->Sign(Text(aid), &request)) {
      g_Log(okapa::kLogError).Write("%s() Sign Fail.", m.name);
      return 0;
    }
    switch (Send(m, request, out)) {
      case Sent::kStopped: return 0;
      case Sent::kAnswered: return 1;
      case Sent::kWriteResult: break;
    }
    // Formats whatever the request now holds: the reply of a synchronous call, or the failure of a
    // call that never went out.
    okapa::FormatResult<ResultClass>(request, out);
    return 1;
  });
}

// The usual overload, which passes the member's own type to FindAccount. Only MIX_QueryData uses
// the other overload, with a type from its caller.
template <typename ResultClass, typename Fill>
int Run(const Member& m, Caller caller, const char* aid, std::string& out, Fill fill) {
  return Run<ResultClass>(m, caller, m.type, aid, out, fill);
}

// The cancels: one order block (block 0) of a multi-order request. fill writes the block
// for the account and answers 0 when it cannot.
template <typename Fill>
int RunCancel(const Member& member, Caller caller, const char* filler, const char* aid,
              std::string& out, Fill fill) {
  // Unlike Run, the cancels find the account first because their fill needs it. They use a
  // CTSRequestX whose order block 0 carries the account as well as the request.
  const Member m = Named(member, caller);
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard(m.name)) return 0;
    const CTSObject::AccountRef account = FindFor(m, m.type, aid, out);
    if (account == nullptr) return 0;
    CTSRequestX request;
    request.AddAccount(account.get());
    request.AddBlockAccount(0, account.get());
    // fill answers false when it cannot write the block, and the log names the request maker that
    // failed.
    if (!fill(request, *account)) {
      g_Log(okapa::kLogError).Write("%s() %s Fail", m.name, filler);
      return 0;
    }
    // Signs block 0 only, not the request as a whole.
    if (!TS()->SignAt(Text(aid), &request, 0)) {
      g_Log(okapa::kLogError).Write("%s() Sign Fail.", m.name);
      return 0;
    }
    // Cancels never pass through the order-limit check, so a cancel is sent even for an account at
    // its limit.
    switch (Send(m, request, out)) {
      case Sent::kStopped: return 0;
      case Sent::kAnswered: return 1;
      case Sent::kWriteResult: break;
    }
    // The multi-order result is preferred, with the plain result as the fallback when the request
    // holds none. Block 0 of that result is then written.
    CTSResult* result = request.GetResultX();
    if (result == nullptr) result = request.GetResult();
    okapa::FormatMultiOrderResult(result, 0, out);
    return 1;
  });
}

// Log texts written after the export's name when a call fails.
constexpr char kOrderFail[] = "Order Fail.";
constexpr char kQueryFail[] = "QueryTrade Fail.";

// Stock and futures new orders are the only limited members; the Hong Kong new order, every modify
// and every cancel go uncounted.
constexpr Member kStockNew{"ZamoTradeStock_NewOrder", kStockType, true, true, CallKind::kOrder,
                           false, kOrderFail};
constexpr Member kStockModify{"ZamoTradeStock_ModifyOrder", kStockType, false, true,
                              CallKind::kOrder, false, kOrderFail};
constexpr Member kStockCancel{"ZamoTradeStock_CancelOrder", kStockType, false, true,
                              CallKind::kOrder, false, kOrderFail};
constexpr Member kStockQueryOrder{"ZamoTradeStock_QueryOrder", kStockType, false, false,
                                  CallKind::kQuery, false, kQueryFail};
constexpr Member kStockQueryOne{"ZamoTradeStock_QueryOneOrder", kStockType, false, false,
                                CallKind::kQuery, false, kQueryFail};
// The one member that stops on a failed call: its export returns 0 and leaves psResult as it was.
constexpr Member kStockQueryMatch{"ZamoTradeStock_QueryMatch", kStockType, false, false,
                                  CallKind::kQuery, true, kQueryFail};
constexpr Member kStockQueryPosition{"ZamoTradeStock_QueryPosition", kStockType, false, false,
                                     CallKind::kQuery, false, kQueryFail};
constexpr Member kFutNew{"ZamoTradeFutOpt_NewOrder", kFutOptType, true, true, CallKind::kOrder,
                         false, kQueryFail};
constexpr Member kFutModify{"ZamoTradeFutOpt_ModifyOrder", kFutOptType, false, true,
                            CallKind::kOrder, false, kQueryFail};
constexpr Member kFutCancel{"ZamoTradeFutOpt_CancelOrder", kFutOptType, false, true,
                            CallKind::kOrder, false, kQueryFail};
constexpr Member kFutQueryOrder{"ZamoTradeFutOpt_QueryOrder", kFutOptType, false, false,
                                CallKind::kQuery, false, kQueryFail};
constexpr Member kFutQueryOne{"ZamoTradeFutOpt_QueryOneOrder", kFutOptType, false, false,
                              CallKind::kQuery, false, kQueryFail};
constexpr Member kFutQueryMatch{"ZamoTradeFutOpt_QueryMatch", kFutOptType, false, false,
                                CallKind::kQuery, false, kQueryFail};
constexpr Member kFutQueryOI{"ZamoTradeFutOpt_QueryOI", kFutOptType, false, false,
                             CallKind::kQuery, false, kQueryFail};
// Hong Kong members look the account up with any type.
constexpr Member kHKNew{"ZamoTradeHK_NewOrder", kAnyType, false, true, CallKind::kOrder, false,
                        kOrderFail};
constexpr Member kHKModify{"ZamoTradeHK_ModifyOrder", kAnyType, false, true, CallKind::kOrder,
                           false, kOrderFail};
constexpr Member kHKQueryOrder{"ZamoTradeHK_QueryOrder", kAnyType, false, false,
                               CallKind::kQuery, false, kQueryFail};
constexpr Member kHKQueryMatch{"ZamoTradeHK_QueryMatch", kAnyType, false, false,
                               CallKind::kQuery, false, kQueryFail};
constexpr Member kHKQueryPosition{"ZamoTradeHK_QueryPosition", kAnyType, false, false,
                                  CallKind::kQuery, false, kQueryFail};
// The account type comes from the caller.
constexpr Member kMixQuery{"ZamoTradeMIX_QueryData", kAnyType, false, false, CallKind::kMix,
                           false, "QueryData Fail."};

}  // namespace

namespace okapa {
namespace twin {

// --- Taiwan stocks. ---

int Stock_NewOrder(Caller caller, const char* sAccountID, int lTradeDate, int nTT, int nOT, int nBS,
                   const char* sStockID, int lQty, int nPT, const char* sPrice, const char* sBroker,
                   int nPayType, int nOrderType, const char* sCond, std::string& psResult) {
  // Fills the stock new-order request. Run then checks the order limit, signs, sends, and writes a
  // CResultNewOrder answer.
  return Run<CResultNewOrder>(kStockNew, caller, sAccountID, psResult, [&](CTSRequest& r) {
    MakeSTKNewOrderReq(&r, lTradeDate, nTT, nOT, nBS, sStockID, lQty, nPT, sPrice, sBroker,
                       nPayType, nOrderType, sCond);
  });
}

int Stock_ModifyOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT, int nOT,
                      const char* sOID, const char* sOrderNo, const char* sStockID, int nBS,
                      int nQty, int nQcurrent, int nQmatch, int nPreOrder, const char* sNewPrice,
                      const char* szNewPT, int bChangePrice, const char* szNewCond,
                      const char* szCond, std::string& psResult) {
  // Same path as the new order, but a modify is not checked against the order limit.
  return Run<CResultModifyOrder>(kStockModify, caller, sAccountID, psResult, [&](CTSRequest& r) {
    MakeSTKModifyOrderReq(&r, nTradeDate, nTT, nOT, sOID, sOrderNo, sStockID, nBS, nQty,
                          nQcurrent, nQmatch, nPreOrder, sNewPrice, szNewPT, bChangePrice,
                          szNewCond, szCond);
  });
}

int Stock_CancelOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT, int nOT,
                      const char* sOID, const char* sOrderNo, const char* sStockID, int nBS,
                      int nQty, int nQcurrent, int nQmatch, int nPreOrder, const char* szPrice,
                      int nPT, const char* szCond, std::string& psResult) {
  // Goes through RunCancel: its fill receives the found account, and its answer is block 0 of a
  // multi-order result. The maker's name is the text logged when the fill fails.
  return RunCancel(kStockCancel, caller, "MakeSTKMIXCancelOrderReq", sAccountID, psResult,
                   [&](CTSRequestX& r, const AccInfo& account) {
                     return MakeSTKMIXCancelOrderReq(&r, &account, nTradeDate, nTT, nOT, sOID,
                                                     sOrderNo, sStockID, nBS, nQty, nQcurrent,
                                                     nQmatch, nPreOrder, szPrice, nPT, szCond);
                   });
}

int Stock_QueryOrder(Caller caller, const char* sAccountID, int nForceQuery,
                     std::string& psResult) {
  // Queries are sent unsigned under the query echo setting; nForceQuery is passed through to the
  // request maker.
  return Run<CResultQueryOrder>(kStockQueryOrder, caller, sAccountID, psResult,
                                [&](CTSRequest& r) { MakeSTKQueryOrderReq(&r, nForceQuery); });
}

int Stock_QueryMatch(Caller caller, const char* sAccountID, int nForceQuery,
                     std::string& psResult) {
  // Here a failed call returns 0 with psResult untouched, unlike the other queries, which still
  // write the failure.
  return Run<CResultQueryMatch>(kStockQueryMatch, caller, sAccountID, psResult,
                                [&](CTSRequest& r) { MakeSTKQueryMatchReq(&r, nForceQuery); });
}

int Stock_QueryPosition(Caller caller, const char* sAccountID, int nTradeDate, int nForceQuery,
                        std::string& psResult) {
  // Same query path, with the trade date passed to the request maker.
  return Run<CResultQueryPosition>(
      kStockQueryPosition, caller, sAccountID, psResult,
      [&](CTSRequest& r) { MakeSTKQueryPositionReq(&r, nTradeDate, nForceQuery); });
}

// --- Taiwan futures and options. ---

int FutOpt_NewOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT,
                    const char* sTradeID1, int nBS1, int nPT, const char* sPrice, int nQty,
                    int nOffset, int nCond, const char* sTradeID2, int nBS2, int nPreOrder,
                    std::string& psResult) {
  // Futures new orders count against the order limit in the same way as stock ones.
  return Run<CResultTFXOrder>(kFutNew, caller, sAccountID, psResult, [&](CTSRequest& r) {
    MakeTFXNewOrderReq(&r, nTradeDate, nTT, sTradeID1, nBS1, nPT, sPrice, nQty, nOffset, nCond,
                       sTradeID2, nBS2, nPreOrder);
  });
}

int FutOpt_ModifyOrder(Caller caller, const char* sAccountID, int nType, int nTradeDate,
                       const char* sOID, const char* sOrderNo, int nQty, int nTT, int nQcurrent,
                       int nQmatch, int nPreOrder, int nNewPT, const char* sNewPrice, int nNewCond,
                       const char* sCommID1, const char* sCommID2, int nBS1, int nBS2, int nCond,
                       int nOffset, int nQtyOriginal, const char* strOriPrice,
                       std::string& psResult) {
  // New and modified futures orders both write a CResultTFXOrder answer.
  return Run<CResultTFXOrder>(kFutModify, caller, sAccountID, psResult, [&](CTSRequest& r) {
    MakeTFXModifyOrderReq(&r, nType, nTradeDate, sOID, sOrderNo, nQty, nTT, nQcurrent, nQmatch,
                          nPreOrder, nNewPT, sNewPrice, nNewCond, sCommID1, sCommID2, nBS1, nBS2,
                          nCond, nOffset, nQtyOriginal, strOriPrice);
  });
}

int FutOpt_CancelOrder(Caller caller, const char* sAccountID, int nTradeDate, const char* sOID,
                       const char* sOrderNo, int nQty, int nTT, int nQcurrent, int nQmatch,
                       int nPreOrder, const char* sCommID1, const char* sCommID2, int nBS1,
                       int nBS2, int nCond, int nOffset, std::string& psResult) {
  // Same as the stock cancel, with the futures maker filling block 0.
  return RunCancel(kFutCancel, caller, "MakeTFXMIXCancelOrderReq", sAccountID, psResult,
                   [&](CTSRequestX& r, const AccInfo& account) {
                     return MakeTFXMIXCancelOrderReq(&r, &account, nTradeDate, sOID, sOrderNo,
                                                     nQty, nTT, nQcurrent, nQmatch, nPreOrder,
                                                     sCommID1, sCommID2, nBS1, nBS2, nCond,
                                                     nOffset);
                   });
}

int FutOpt_QueryOrder(Caller caller, const char* sAccountID, int nTT, int nForceQuery,
                      std::string& psResult) {
  // nTT is passed through to the request maker along with nForceQuery.
  return Run<CResultTFXQueryOrder>(
      kFutQueryOrder, caller, sAccountID, psResult,
      [&](CTSRequest& r) { MakeTFXQueryOrderReq(&r, nTT, nForceQuery); });
}

int FutOpt_QueryMatch(Caller caller, const char* sAccountID, int nForceQuery,
                      std::string& psResult) {
  return Run<CResultTFXQueryMatch>(kFutQueryMatch, caller, sAccountID, psResult,
                                   [&](CTSRequest& r) { MakeTFXQueryMatchReq(&r, nForceQuery); });
}

int FutOpt_QueryOI(Caller caller, const char* sAccountID, int nTradeDate, int nForceQuery,
                   std::string& psResult) {
  // Same query path, answered by CResultTFXQueryOI.
  return Run<CResultTFXQueryOI>(kFutQueryOI, caller, sAccountID, psResult, [&](CTSRequest& r) {
    MakeTFXQueryOIReq(&r, nTradeDate, nForceQuery);
  });
}

// --- Hong Kong stocks. ---

int HK_NewOrder(Caller caller, const char* sAccountID, int lTradeDate, int nTT, int nOT, int nBS,
                const char* sStockID, int lQty, int nPT, const char* sPrice,
                std::string& psResult) {
  // Not limited, so the Hong Kong new order goes from the account lookup straight to signing.
  return Run<CResultHKNewOrder>(kHKNew, caller, sAccountID, psResult, [&](CTSRequest& r) {
    MakeHKNewOrderReq(&r, lTradeDate, nTT, nOT, nBS, sStockID, lQty, nPT, sPrice);
  });
}

int HK_ModifyOrder(Caller caller, const char* sAccountID, int nTradeDate, int nTT, int nOT,
                   const char* sOID, const char* sStockID, int nBS, int nOrgQty, int nNewQty,
                   int nPreOrder, const char* sPrice, const char* sOrderNo, std::string& psResult) {
  // Signed and sent like the other modifies, with a CResultHKModifyOrder answer.
  return Run<CResultHKModifyOrder>(kHKModify, caller, sAccountID, psResult, [&](CTSRequest& r) {
    MakeHKModifyOrderReq(&r, nTradeDate, nTT, nOT, sOID, sStockID, nBS, nOrgQty, nNewQty, nPreOrder,
                         sPrice, sOrderNo);
  });
}

int HK_QueryOrder(Caller caller, const char* sAccountID, int nForceQuery, std::string& psResult) {
  // Hong Kong queries accept an account of any type.
  return Run<CResultHKQueryOrder>(kHKQueryOrder, caller, sAccountID, psResult,
                                  [&](CTSRequest& r) { MakeHKQueryOrderReq(&r, nForceQuery); });
}

int HK_QueryMatch(Caller caller, const char* sAccountID, int nForceQuery, std::string& psResult) {
  return Run<CResultHKQueryMatch>(kHKQueryMatch, caller, sAccountID, psResult,
                                  [&](CTSRequest& r) { MakeHKQueryMatchReq(&r, nForceQuery); });
}

int HK_QueryPosition(Caller caller, const char* sAccountID, int nTradeDate, int nForceQuery,
                     std::string& psResult) {
  return Run<CResultHKQueryPosition>(
      kHKQueryPosition, caller, sAccountID, psResult,
      [&](CTSRequest& r) { MakeHKQueryPositionReq(&r, nTradeDate, nForceQuery); });
}

// --- Any further query. ---

int MIX_QueryData(Caller caller, const char* sAccountID, int nAccType, const char* sAPI,
                  const char* sParamString, std::string& psResult) {
  // Uses the overload that takes a type, so nAccType from the caller reaches FindAccount. The
  // request is then sent as a kMix call under its own echo setting.
  return Run<CResultMIXQueryData>(
      kMixQuery, caller, nAccType, sAccountID, psResult,
      [&](CTSRequest& r) { MakeMIXQueryDataReq(&r, sAPI, sParamString); });
}

}  // namespace twin
}  // namespace okapa

// --- The exports. ---

int ZamoTradeStock_NewOrder(const char* sAccountID, int lTradeDate, int nTT, int nOT, int nBS,
                            const char* sStockID, int lQty, int nPT, const char* sPrice,
                            const char* sBroker, int nPayType, int nOrderType, const char* sCond,
                            std::string& psResult) {
  // Each export forwards its arguments unchanged with Caller::kExport, from which Named derives
  // the logged name.
  return okapa::twin::Stock_NewOrder(Caller::kExport, sAccountID, lTradeDate, nTT, nOT, nBS,
                                     sStockID, lQty, nPT, sPrice, sBroker, nPayType, nOrderType,
                                     sCond, psResult);
}

int ZamoTradeStock_ModifyOrder(const char* sAccountID, int nTradeDate, int nTT, int nOT,
                               const char* sOID, const char* sOrderNo, const char* sStockID,
                               int nBS, int nQty, int nQcurrent, int nQmatch, int nPreOrder,
                               const char* sNewPrice, const char* szNewPT, int bChangePrice,
                               const char* szNewCond, const char* szCond, std::string& psResult) {
  // Forwards with Caller::kExport; only the twin function knows the request maker.
  return okapa::twin::Stock_ModifyOrder(
      Caller::kExport, sAccountID, nTradeDate, nTT, nOT, sOID, sOrderNo, sStockID, nBS, nQty,
      nQcurrent, nQmatch, nPreOrder, sNewPrice, szNewPT, bChangePrice, szNewCond, szCond, psResult);
}

int ZamoTradeStock_CancelOrder(const char* sAccountID, int nTradeDate, int nTT, int nOT,
                               const char* sOID, const char* sOrderNo, const char* sStockID,
                               int nBS, int nQty, int nQcurrent, int nQmatch, int nPreOrder,
                               const char* szPrice, int nPT, const char* szCond,
                               std::string& psResult) {
  // Forwards with Caller::kExport to the RunCancel path.
  return okapa::twin::Stock_CancelOrder(Caller::kExport, sAccountID, nTradeDate, nTT, nOT, sOID,
                                        sOrderNo, sStockID, nBS, nQty, nQcurrent, nQmatch,
                                        nPreOrder, szPrice, nPT, szCond, psResult);
}

int ZamoTradeStock_QueryOrder(const char* sAccountID, int nForceQuery, std::string& psResult) {
  return okapa::twin::Stock_QueryOrder(Caller::kExport, sAccountID, nForceQuery, psResult);
}

int ZamoTradeStock_QueryMatch(const char* sAccountID, int nForceQuery, std::string& psResult) {
  return okapa::twin::Stock_QueryMatch(Caller::kExport, sAccountID, nForceQuery, psResult);
}

int ZamoTradeStock_QueryPosition(const char* sAccountID, int nTradeDate, int nForceQuery,
                                 std::string& psResult) {
  // Forwards with Caller::kExport, keeping the trade date before nForceQuery.
  return okapa::twin::Stock_QueryPosition(Caller::kExport, sAccountID, nTradeDate, nForceQuery,
                                          psResult);
}

int ZamoTradeFutOpt_NewOrder(const char* sAccountID, int nTradeDate, int nTT, const char* sTradeID1,
                             int nBS1, int nPT, const char* sPrice, int nQty, int nOffset,
                             int nCond, const char* sTradeID2, int nBS2, int nPreOrder,
                             std::string& psResult) {
  return okapa::twin::FutOpt_NewOrder(Caller::kExport, sAccountID, nTradeDate, nTT, sTradeID1, nBS1,
                                      nPT, sPrice, nQty, nOffset, nCond, sTradeID2, nBS2, nPreOrder,
                                      psResult);
}

int ZamoTradeFutOpt_ModifyOrder(const char* sAccountID, int nType, int nTradeDate, const char* sOID,
                                const char* sOrderNo, int nQty, int nTT, int nQcurrent, int nQmatch,
                                int nPreOrder, int nNewPT, const char* sNewPrice, int nNewCond,
                                const char* sCommID1, const char* sCommID2, int nBS1, int nBS2,
                                int nCond, int nOffset, int nQtyOriginal, const char* strOriPrice,
                                std::string& psResult) {
  return okapa::twin::FutOpt_ModifyOrder(Caller::kExport, sAccountID, nType, nTradeDate, sOID,
                                         sOrderNo, nQty, nTT, nQcurrent, nQmatch, nPreOrder, nNewPT,
                                         sNewPrice, nNewCond, sCommID1, sCommID2, nBS1, nBS2, nCond,
                                         nOffset, nQtyOriginal, strOriPrice, psResult);
}

int ZamoTradeFutOpt_CancelOrder(const char* sAccountID, int nTradeDate, const char* sOID,
                                const char* sOrderNo, int nQty, int nTT, int nQcurrent, int nQmatch,
                                int nPreOrder, const char* sCommID1, const char* sCommID2, int nBS1,
                                int nBS2, int nCond, int nOffset, std::string& psResult) {
  // Forwards with Caller::kExport to the futures cancel path.
  return okapa::twin::FutOpt_CancelOrder(Caller::kExport, sAccountID, nTradeDate, sOID, sOrderNo,
                                         nQty, nTT, nQcurrent, nQmatch, nPreOrder, sCommID1,
                                         sCommID2, nBS1, nBS2, nCond, nOffset, psResult);
}

int ZamoTradeFutOpt_QueryOrder(const char* sAccountID, int nTT, int nForceQuery,
                               std::string& psResult) {
  return okapa::twin::FutOpt_QueryOrder(Caller::kExport, sAccountID, nTT, nForceQuery, psResult);
}

int ZamoTradeFutOpt_QueryMatch(const char* sAccountID, int nForceQuery, std::string& psResult) {
  return okapa::twin::FutOpt_QueryMatch(Caller::kExport, sAccountID, nForceQuery, psResult);
}

int ZamoTradeFutOpt_QueryOI(const char* sAccountID, int nTradeDate, int nForceQuery,
                            std::string& psResult) {
  return okapa::twin::FutOpt_QueryOI(Caller::kExport, sAccountID, nTradeDate, nForceQuery,
                                     psResult);
}

int ZamoTradeHK_NewOrder(const char* sAccountID, int lTradeDate, int nTT, int nOT, int nBS,
                         const char* sStockID, int lQty, int nPT, const char* sPrice,
                         std::string& psResult) {
  return okapa::twin::HK_NewOrder(Caller::kExport, sAccountID, lTradeDate, nTT, nOT, nBS, sStockID,
                                  lQty, nPT, sPrice, psResult);
}

int ZamoTradeHK_ModifyOrder(const char* sAccountID, int nTradeDate, int nTT, int nOT,
                            const char* sOID, const char* sStockID, int nBS, int nOrgQty,
                            int nNewQty, int nPreOrder, const char* sPrice, const char* sOrderNo,
                            std::string& psResult) {
  return okapa::twin::HK_ModifyOrder(Caller::kExport, sAccountID, nTradeDate, nTT, nOT, sOID,
                                     sStockID, nBS, nOrgQty, nNewQty, nPreOrder, sPrice, sOrderNo,
                                     psResult);
}

int ZamoTradeHK_QueryOrder(const char* sAccountID, int nForceQuery, std::string& psResult) {
  return okapa::twin::HK_QueryOrder(Caller::kExport, sAccountID, nForceQuery, psResult);
}

int ZamoTradeHK_QueryMatch(const char* sAccountID, int nForceQuery, std::string& psResult) {
  return okapa::twin::HK_QueryMatch(Caller::kExport, sAccountID, nForceQuery, psResult);
}

int ZamoTradeHK_QueryPosition(const char* sAccountID, int nTradeDate, int nForceQuery,
                              std::string& psResult) {
  return okapa::twin::HK_QueryPosition(Caller::kExport, sAccountID, nTradeDate, nForceQuery,
                                       psResult);
}

int ZamoTradeMIX_QueryData(const char* sAccountID, int nAccType, const char* sAPI,
                           const char* sParamString, std::string& psResult) {
  // nAccType is forwarded so that the account lookup uses the caller's type.
  return okapa::twin::MIX_QueryData(Caller::kExport, sAccountID, nAccType, sAPI, sParamString,
                                    psResult);
}

int ZamoTradeStock_QueryOneOrder(const char* sAccountID, int nTT, const char* sOID,
                                 const char* sOrderNo, int nForceQuery, std::string& psResult) {
  // The one-order queries call Run directly rather than through a twin function, and they share
  // the order query's result class.
  return Run<CResultQueryOrder>(
      kStockQueryOne, Caller::kExport, sAccountID, psResult,
      [&](CTSRequest& r) { MakeSTKQueryOneOrderReq(&r, nTT, sOID, sOrderNo, nForceQuery); });
}

int ZamoTradeFutOpt_QueryOneOrder(const char* sAccountID, int nTT, const char* sOID,
                                  const char* sOrderNo, int nForceQuery, std::string& psResult) {
  // Same as the stock version, with the futures order query's result class.
  return Run<CResultTFXQueryOrder>(
      kFutQueryOne, Caller::kExport, sAccountID, psResult,
      [&](CTSRequest& r) { MakeTFXQueryOneOrderReq(&r, nTT, sOID, sOrderNo, nForceQuery); });
}
