// The session, account and settings exports: thin frames around the trade service object,
// the notification hub and the transport component's settings.

#include "api/export_shield.h"
#include "api/twin_bodies.h"
#include "api/zamo_trade_obj.h"
#include "output/error_text.h"
#include "platform/text.h"
#include "quorobj.h"
#include "request/ts_request.h"
#include "result/result_login.h"
#include "result/ts_result.h"
#include "support/log.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::Caller;
using okapa::CallerName;
using okapa::GuardScope;
using okapa::PassesGuard;
using okapa::Shielded;
using okapa::ShieldedVoid;

// Each body fetches the trade service through this accessor at the time of the call, so nothing in
// this file keeps the pointer across start-up and shut-down.
CTSObject* TS() { return TheTradeObj().TSObject(); }

// Builds a login request and hands it to the service with the caller's error outputs. A zero
// result is treated as failure by every caller here. bSymbol is the 0 or 1 chosen by SymbolsFor.
int LoginWith(const char* sUID, const char* sPassword, long& nErrCode, std::string& sErrMsg,
              int bSymbol) {
  CTSRequest request;
  request.SetLoginRequest(sUID, sPassword);
  return TS()->Login(&request, &nErrCode, &sErrMsg, sUID, bSymbol);
}

// TradeApp's logins load the symbol tables; the exports' do not.
int SymbolsFor(Caller caller) { return caller == Caller::kTradeApp ? 1 : 0; }

// Mirrors LoginWith for logout. There are no error outputs, so callers can only log a zero result.
int LogoutWith(const char* sUID) {
  CTSRequest request;
  request.SetLogoutRequest(sUID);
  return TS()->Logout(&request, sUID);
}

// The Info text of the trade-date answer for one account type; empty when the call failed.
std::string TradeDateOf(int type, const char* failure) {
  CTSRequest request;
  request.SetTDateRequest(type);
  // The result pointer is checked as well as the call's success, and only then is GetInfo read.
  // The failure text is written through "%s", so a percent sign in it is never taken as a format
  // directive.
  if (!TS()->CallSync(&request) || request.GetResult() == nullptr) {
    g_Log(okapa::kLogError).Write("%s", failure);
    return std::string();
  }
  return request.GetResult()->GetInfo();
}

}  // namespace

namespace okapa {
namespace twin {

int Login(Caller caller, const char* sUID, const char* sPassword, long& nErrCode,
          std::string& sErrMsg) {
  return Shielded([&] {
    // The scope is opened inside the shield so it always ends before Shielded returns. The
    // start-up check comes first, so TS() is never reached before InitTrade has succeeded.
    okapa::ExportScope scope;
    if (!TheTradeObj().IsInited()) {
      // TradeApp answers only by its pnRet here.
      if (caller == Caller::kExport) {
        nErrCode = 9001;
        sErrMsg = okapa::platform::LoadResourceString(okapa::kIdsServerResultError);
      }
      g_Log(okapa::kLogError)
          .Write("%s() ZamoTradeObj didn't Init.", CallerName(caller, "ZamoTradeLogin"));
      return 0;
    }
    // On a failed login both callers log the same fixed text. nErrCode and sErrMsg keep whatever
    // the service wrote into them.
    if (!LoginWith(sUID, sPassword, nErrCode, sErrMsg, SymbolsFor(caller))) {
      g_Log(okapa::kLogError).Write("Login() Fail.");
      return 0;
    }
    return 1;
  });
}

void Logout(Caller caller, const char* sUID) {
  ShieldedVoid([&] {
    okapa::ExportScope scope;
    // The logout runs only once the guard passes. Because the function returns nothing, a failed
    // logout can only be logged.
    if (!PassesGuard(CallerName(caller, "ZamoTradeLogout"), GuardScope::kInited)) return;
    if (!LogoutWith(sUID)) g_Log(okapa::kLogError).Write("Logout() Fail.");
  });
}

int Connect(Caller caller, const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    // Returns 0 both when the guard fails and when MsgConnect fails, so callers cannot tell the
    // two apart by the result.
    if (!PassesGuard(CallerName(caller, "ZamoTradeConnect"), GuardScope::kInited)) return 0;
    if (!TS()->MsgConnect(sUID)) {
      g_Log(okapa::kLogError).Write("Connect() Fail.");
      return 0;
    }
    return 1;
  });
}

void Disconnect(Caller caller, const char* sUID) {
  ShieldedVoid([&] {
    okapa::ExportScope scope;
    if (!PassesGuard(CallerName(caller, "ZamoTradeDisconnect"), GuardScope::kInited)) return;
    // The disconnect result is neither checked nor logged.
    TS()->MsgDisconnect(sUID);
  });
}

int Init2(Caller caller, const char* sTradeMIVS, const char* sUID, const char* sPassword,
          long& nErrCode, std::string& sErrMsg, IZamoTradeNotify* pNotify) {
  // Computed once outside the lambda and captured by reference. Every later branch on the caller
  // reads this flag.
  const bool exported = caller == Caller::kExport;
  return Shielded([&] {
    okapa::ExportScope scope;
    ZamoTradeObj& app = TheTradeObj();
    // On failure InitTrade returns 0 here with the error outputs as InitTrade left them; nothing
    // further is written.
    if (!app.InitTrade(sTradeMIVS, nErrCode, sErrMsg)) return 0;
    // TradeApp's events come through its own receiver, not a notify sink.
    if (exported && !app.Notify().AddNotify(pNotify)) {
      g_Log(okapa::kLogError).Write("ZamoTradeInit2() AddNotify Fail.");
      return 0;
    }
    if (!LoginWith(sUID, sPassword, nErrCode, sErrMsg, SymbolsFor(caller))) {
      g_Log(okapa::kLogError).Write(exported ? "ZamoTradeInit2() Login Fail." : "Login() Fail.");
      return 0;
    }
    // TradeApp connects every login's servers.
    if (!TS()->MsgConnect(exported ? sUID : nullptr)) {
      // The two callers report a failed connection differently. The export sets nErrCode to 9100
      // plus a text. TradeApp only puts "9100" into sErrMsg and leaves nErrCode as the login left
      // it.
      if (exported) {
        nErrCode = 9100;
        sErrMsg = "MsgConnect Fail";
        g_Log(okapa::kLogError).Write("ZamoTradeInit2() Connect Fail.");
      } else {
        sErrMsg = "9100";
        g_Log(okapa::kLogError).Write("Connect() Fail.");
      }
      return 0;
    }
    return 1;
  });
}

void Fini2(Caller caller, const char* sUID, IZamoTradeNotify* pNotify) {
  const bool exported = caller == Caller::kExport;
  const char* name = CallerName(caller, "ZamoTradeFini2");
  // Carries the lambda's outcome out, because ShieldedVoid returns nothing. It is set only after a
  // successful logout. Any early return, or an exception inside the shield, leaves it false, and
  // the sink removal and shut-down are then skipped.
  bool logged_out = false;
  ShieldedVoid([&] {
    okapa::ExportScope scope;
    ZamoTradeObj& app = TheTradeObj();
    if (!app.IsInited()) {
      g_Log(okapa::kLogError).Write("%s() ZamoTradeObj didn't Init.", name);
      return;
    }
    // TradeApp disconnects every login's servers.
    TS()->MsgDisconnect(exported ? sUID : nullptr);
    if (!LogoutWith(sUID)) {
      g_Log(okapa::kLogError).Write("%s() Logout Fail.", name);
      return;
    }
    logged_out = true;
  });
  if (!logged_out) return;
  // Outside the scope: removing a sink waits for a call to it in progress, and that sink may
  // itself be waiting for every scope to end (a shut-down from its callback). The hub lives
  // as long as the module, so it needs no scope.
  if (exported) ShieldedVoid([&] { TheTradeObj().Notify().RemoveNotify(pNotify); });
  // This runs as its own shielded call after the removal. Shut-down comes last, after the sink is
  // gone.
  ShieldedVoid([] { TheTradeObj().FiniTrade(); });
}

long GetAccountCount(Caller caller, const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard(CallerName(caller, "ZamoTradeGetAccountCount"), GuardScope::kInited)) {
      return 0L;
    }
    // The cast matches the export's long return type. A failed guard reports 0, the same value as
    // a login with no accounts.
    return static_cast<long>(TS()->GetAccountCount(sUID));
  });
}

int GetAccount(Caller caller, int idx, std::string& sResult, const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard(CallerName(caller, "ZamoTradeGetAccount"), GuardScope::kInited)) return 0;
    // Returns 1 once the guard passes, whatever idx is. sResult holds only what FormatAccount
    // wrote.
    TS()->FormatAccount(idx, sResult, sUID);
    return 1;
  });
}

int GetAccountList(Caller caller, std::string& sResult, const char* sUID) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard(CallerName(caller, "ZamoTradeGetAccountList"), GuardScope::kInited)) {
      return 0;
    }
    TS()->FormatAccounts(sResult, sUID);
    return 1;
  });
}

int SetLotSizeData(Caller caller, const char* sLotSizeData) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard(CallerName(caller, "ZamoTradeSetLotSizeData"), GuardScope::kInited)) {
      return 0;
    }
    // The text is passed on unchecked. The result is 1 whenever the guard passed.
    SetQuorLotSizeData(sLotSizeData);
    return 1;
  });
}

}  // namespace twin
}  // namespace okapa

int ZamoTradeLogin(const char* sUID, const char* sPassword, long& nErrCode, std::string& sErrMsg) {
  return okapa::twin::Login(Caller::kExport, sUID, sPassword, nErrCode, sErrMsg);
}

void ZamoTradeLogout(const char* sUID) { okapa::twin::Logout(Caller::kExport, sUID); }

int ZamoTradeConnect(const char* sUID) { return okapa::twin::Connect(Caller::kExport, sUID); }

void ZamoTradeDisconnect(const char* sUID) { okapa::twin::Disconnect(Caller::kExport, sUID); }

int ZamoTradeInit2(const char* sTradeMIVS, const char* sUID, const char* sPassword, long& nErrCode,
                   std::string& sErrMsg, IZamoTradeNotify* pNotify) {
  return okapa::twin::Init2(Caller::kExport, sTradeMIVS, sUID, sPassword, nErrCode, sErrMsg,
                            pNotify);
}

void ZamoTradeFini2(const char* sUID, IZamoTradeNotify* pNotify) {
  okapa::twin::Fini2(Caller::kExport, sUID, pNotify);
}

int ZamoTradeGetAIDByUID(const char* sUID, std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    // PassesGuard is called here without the kInited scope that the other account calls use. The
    // return value is the service's own answer, not a fixed 1.
    if (!PassesGuard("ZamoTradeGetAIDByUID")) return 0;
    return TS()->GetAIDByUID(sUID, sResult);
  });
}

long ZamoTradeGetAccountCount(const char* sUID) {
  return okapa::twin::GetAccountCount(Caller::kExport, sUID);
}

int ZamoTradeGetAccount(int idx, std::string& sResult, const char* sUID) {
  return okapa::twin::GetAccount(Caller::kExport, idx, sResult, sUID);
}

int ZamoTradeGetAccountList(std::string& sResult, const char* sUID) {
  return okapa::twin::GetAccountList(Caller::kExport, sResult, sUID);
}

int ZamoTradeSetLogPath(const char* sLogPath, std::string& sError) {
  // This export has no shield and no ExportScope, only its own try/catch. Because of that it can
  // run before start-up.
  try {
    // A null or empty path is not an error. It returns 1 with a warning, and the stored setting is
    // left unchanged.
    if (sLogPath == nullptr || *sLogPath == '\0') {
      sError = "Warn: Set Use Default Setting";
      return 1;
    }
    // The log path can only be stored before start-up. Once the trade object is inited, the call
    // returns 0 with an error text.
    if (TheTradeObj().IsInited()) {
      sError = "Error: SetLogPath Must Before Init";
      return 0;
    }
    TheTradeObj().StoreLogPath(sLogPath);
    return 1;
  } catch (...) {
    // The assignment can itself throw (for example on allocation), so it is wrapped again. That
    // way nothing escapes the export from inside its catch block.
    try {
      sError = "Error: Exception! Stop Log";
    } catch (...) {
    }
    return 0;
  }
}

int ZamoTradeSetLotSizeData(const char* sLotSizeData) {
  return okapa::twin::SetLotSizeData(Caller::kExport, sLotSizeData);
}

int ZamoTradeSetILotSize(IQuorLotSize* pLotSize) {
  return Shielded([&] {
    okapa::ExportScope scope;
    // The null check comes before the guard, so a null interface is rejected and logged even
    // before start-up.
    if (pLotSize == nullptr) {
      g_Log(okapa::kLogError).Write("ZamoTradeSetILotSize() ILotSize is NULL.");
      return 0;
    }
    if (!PassesGuard("ZamoTradeSetILotSize", GuardScope::kInited)) return 0;
    SetIQuorLotSize(pLotSize);
    return 1;
  });
}

int ZamoTrade_SetTDate(const char* sService, int nType, MIVS_TDATE* pTDate) {
  return Shielded([&] {
    okapa::ExportScope scope;
    // A null pTDate is refused before the guard and before any call to QuorSetTDate.
    if (pTDate == nullptr) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetTDate() pTDate is NULL.");
      return 0;
    }
    if (!PassesGuard("ZamoTrade_SetTDate", GuardScope::kInited)) return 0;
    // QuorSetTDate, like QuorSetID2SubTT and QuorSetSubTT2Session below, signals failure with 0.
    // Any other value counts as success.
    if (QuorSetTDate(sService, nType, pTDate) == 0) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetTDate() Fail.");
      return 0;
    }
    return 1;
  });
}

int ZamoTrade_SetID2SubTT(const char* sService, const char* sID, int nSubTT, int nValue) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_SetID2SubTT", GuardScope::kInited)) return 0;
    if (QuorSetID2SubTT(sService, sID, nSubTT, nValue) == 0) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetID2SubTT() Fail.");
      return 0;
    }
    return 1;
  });
}

int ZamoTrade_SetSubTT2Session(const char* sService, int nSubTT, int nSession) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_SetSubTT2Session", GuardScope::kInited)) return 0;
    if (QuorSetSubTT2Session(sService, nSubTT, nSession) == 0) {
      g_Log(okapa::kLogError).Write("ZamoTrade_SetSubTT2Session() Fail.");
      return 0;
    }
    return 1;
  });
}

int ZamoTrade_GetTDate(std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_GetTDate")) return 0;
    // Asks for account types 0 and 3 separately, and each failure logs its own text. Both requests
    // always run.
    const std::string t0 = TradeDateOf(0, "ZamoTrade_GetTDate() GetTDate AccType=0 Fail.");
    const std::string t3 = TradeDateOf(3, "ZamoTrade_GetTDate() GetTDate AccType=3 Fail.");
    // sResult is written when at least one type answered. For example, t0 "A" with t3 empty gives
    // JoinTradeDateInfo("A", ""). When both are empty, sResult is left as the caller passed it,
    // yet the function still returns 1.
    if (!t0.empty() || !t3.empty()) sResult = JoinTradeDateInfo(t0, t3);
    return 1;
  });
}
