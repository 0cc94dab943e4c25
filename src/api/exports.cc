// The exported functions of this folder's first group: start-up, shut-down, sinks, settings
// and the service questions. No exception may reach the caller: each export answers its
// failure result instead.

#include "api/export_shield.h"
#include "api/zamo_trade_obj.h"
#include "quorobj.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::GuardScope;
using okapa::PassesGuard;
using okapa::Shielded;
using okapa::ShieldedVoid;

}  // namespace

int ZamoTradeInit(const char* sTradeMIVS, long& nErrCode, std::string& sErrMsg) {
  return Shielded(
      [&] { return TheTradeObj().InitTrade(sTradeMIVS, nErrCode, sErrMsg) != 0 ? 1 : 0; });
}

void ZamoTradeFini() {
  ShieldedVoid([] { TheTradeObj().FiniTrade(); });
}

int ZamoTradeSetEchoType(int lCmdType, int lEchoType) {
  return Shielded([&] {
    okapa::ExportScope scope;
    // Once shut-down is under way the object may be going: answer as the guarded exports do.
    if (!scope.Entered() || TheTradeObj().IsClosing()) return 0;
    CTSObject* ts = TheTradeObj().TSObject();
    return ts != nullptr ? ts->SetEchoType(lCmdType, lEchoType) : 0;
  });
}

void ZamoTradeSetExecOrderType(int lType) {
  ShieldedVoid([&] { QuorSetExecOrderType(lType); });
}

int ZamoTradeAddNotify(IZamoTradeNotify* pNotify) {
  return Shielded([&] { return TheTradeObj().Notify().AddNotify(pNotify); });
}

void ZamoTradeRemoveNotify(IZamoTradeNotify* pNotify) {
  ShieldedVoid([&] { TheTradeObj().Notify().RemoveNotify(pNotify); });
}

int ZamoTradeGetConfig(const char* sService, std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTradeGetConfig")) return 0;
    TheTradeObj().TSObject()->GetConfig(sService, sResult);
    return 1;
  });
}

int ZamoTrade_GetSingleStockQuota(const char* sService, const char* sAccountID,
                                  const char* sStockID, std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_GetSingleStockQuota")) return 0;
    TheTradeObj().TSObject()->GetSingleStockQuota(sService, sAccountID, sStockID, sResult);
    return 1;
  });
}
