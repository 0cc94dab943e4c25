// The certificate test exports: a signature checked by the broker, and one made locally.

#include <cstring>
#include <string>

#include "api/export_shield.h"
#include "api/zamo_trade_obj.h"
#include "core/ts_object.h"
#include "output/error_text.h"
#include "request/ts_request.h"
#include "support/log.h"
#include "zamotrade/zamotrade.h"

namespace {

using okapa::PassesGuard;
using okapa::Shielded;

constexpr char kLocalSignText[] = "HelloCA";

// Null account and text arguments are read as empty strings.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Reads a fixed-size character field up to its first NUL or its size, whichever comes first. A
// field filled to the end without a terminator is therefore still bounded.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

CTSObject* TS() { return TheTradeObj().TSObject(); }

// A sign-check request for the certificate, signing text.
void FillSignCheck(CTSRequest& request, const CAInfo& ca, const std::string& text) {
  // The certificate key and the text to sign go into the request, and the text is also kept as its
  // sign text.
  request.SetCASignCheckRequest(Field(ca.CAKey, sizeof ca.CAKey).c_str(), text.c_str());
  request.SetSignText(text);
}

}  // namespace

int ZamoTrade_CASignCheck(const char* sAccountID, std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    if (!PassesGuard("ZamoTrade_CASignCheck")) return 0;
    CAInfo ca;
    // Zeroed first, so any field the lookup leaves unset reads as empty through Field.
    std::memset(&ca, 0, sizeof ca);
    if (!TS()->GetCAInfoByAcc(Text(sAccountID), &ca)) return 0;
    CTSRequest request;
    // The broker check signs the certificate's own initial sign string.
    FillSignCheck(request, ca, Field(ca.InitSignString, sizeof ca.InitSignString));
    const CTSObject::AccountRef account = TS()->FindAccount(Text(sAccountID), nullptr, -1);
    if (account == nullptr) {
      sResult = MakeErrorOutput(9500);
      g_Log(okapa::kLogError)
          .Write("ZamoTrade_CASignCheck() Account doesn't exist AID=[%s].", Text(sAccountID));
      return 0;
    }
    request.AddAccount(account.get());
    if (!TS()->Sign(Text(sAccountID), &request)) {
      g_Log(okapa::kLogError).Write("ZamoTrade_CASignCheck() Sign Fail.");
      return 0;
    }
    // A failed call is only logged: the export still writes the request's sign-check output and
    // answers 1.
    if (!TS()->CallSync(&request)) g_Log(okapa::kLogError).Write("ZamoTrade_CASignCheck() SignCheck Fail.");
    request.WriteCASignCheckOutput(sResult);
    return 1;
  });
}

int ZamoTrade_CALocalSignTest(const char* sAccountID, std::string& sResult) {
  return Shielded([&] {
    okapa::ExportScope scope;
    ZamoTradeObj& app = TheTradeObj();
    // Checks initialization itself instead of calling PassesGuard, so this failure also writes
    // error 9001 into sResult.
    if (!app.IsInited() || app.TSObject() == nullptr) {
      sResult = MakeErrorOutput(9001);
      g_Log(okapa::kLogError)
          .Write(!app.IsInited() ? "ZamoTrade_CALocalSignTest() ZamoTradeObj didn't Init."
                                 : "ZamoTrade_CALocalSignTest() TSObject doesn't exist.");
      return 0;
    }
    CAInfo ca;
    std::memset(&ca, 0, sizeof ca);
    if (!TS()->GetCAInfoByAcc(Text(sAccountID), &ca)) {
      sResult = MakeErrorOutput(9001);
      g_Log(okapa::kLogError).Write("ZamoTrade_CALocalSignTest() GetCAInfoByAcc fail.");
      return 0;
    }
    CTSRequest request;
    // The local test signs the fixed text rather than the certificate's initial sign string.
    FillSignCheck(request, ca, kLocalSignText);
    const CTSObject::AccountRef account = TS()->FindAccount(Text(sAccountID), nullptr, -1);
    if (account == nullptr) {
      sResult = MakeErrorOutput(9500);
      g_Log(okapa::kLogError)
          .Write("ZamoTrade_CALocalSignTest() Account doesn't exist AID=[%s].", Text(sAccountID));
      return 0;
    }
    request.AddAccount(account.get());
    if (!TS()->Sign(Text(sAccountID), &request)) {
      sResult = MakeErrorOutput(9001);
      g_Log(okapa::kLogError).Write("ZamoTrade_CALocalSignTest() Sign Fail.");
      return 0;
    }
    return 1;  // nothing is sent: the signature was made
  });
}
