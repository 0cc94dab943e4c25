#include "api/zamo_trade_obj.h"

#include <memory>
#include <thread>

#include "output/echo_converter.h"
#include "platform/apartment.h"
#include "platform/module_handle.h"
#include "platform/network.h"
#include "platform/system.h"
#include "quorobj.h"
#include "request/echo_hook.h"
#include "result/account_key.h"
#include "support/log.h"
#include "support/no_destructor.h"
#include "support/settings.h"
#include "zamotrade/zamotrade.h"

namespace {

constexpr char kServiceName[] = "OKAPA";
constexpr int kServiceTypeMask = 127;

// How many export scopes of this thread were refused and are still open: such an export must
// see the library stopped, whatever start-up or shut-down do meanwhile on other threads.
thread_local int t_refused_scopes = 0;

}  // namespace

ZamoTradeObj::ZamoTradeObj() : m_notify(this) {}

ZamoTradeObj::~ZamoTradeObj() {
  // The trade service object points at the hub, so it must not outlive it.
  okapa::SetAccountDirectory(nullptr);
  m_pTSObject.reset();
}

void ZamoTradeObj::Unload() {
  m_closing = true;
  m_notify.Unload();
}

int ZamoTradeObj::IsInited() const {
  if (t_refused_scopes > 0) return 0;
  return !m_closing && m_pTSObject != nullptr && m_pTSObject->IsReady() ? 1 : 0;
}

bool ZamoTradeObj::EnterExport() {
  std::lock_guard<std::mutex> lock(m_exportLock);
  if (m_closing) return false;
  ++m_activeExports;
  return true;
}

void ZamoTradeObj::LeaveExport() {
  std::lock_guard<std::mutex> lock(m_exportLock);
  if (--m_activeExports == 0) m_exportsLeft.notify_all();
}

int ZamoTradeObj::InitTrade(const char* sTradeMIVS, long& /*nErrCode*/, std::string& /*sErrMsg*/) {
  if (!BeginStartUp()) {
    g_Log(okapa::kLogError).Write("ZamoTradeInit() A shut-down is under way; start-up refused.");
    return 0;
  }
  PhaseEnd phase_end{this};
  const std::string channel = sTradeMIVS != nullptr ? sTradeMIVS : "";
  if (IsInited()) {
    // The running library keeps its channel: a caller who meant another broker must hear of it.
    if (channel != m_strTradeMIVS) {
      g_Log(okapa::kLogError)
          .Write("ZamoTradeInit() Already started on channel [%s]; channel [%s] is ignored.",
                 m_strTradeMIVS.c_str(), channel.c_str());
    }
    return 1;
  }
  // The caller's thread keeps whatever apartment it has (a GUI program's, a TradeApp
  // client's); the library's work on threads outside one runs in the process's multithreaded
  // apartment, held until shut-down, which may come on another thread.
  if (!m_apartmentEntered) m_apartmentEntered = okapa::platform::HoldProcessApartment();
  InitLog();
  const std::string app_id = okapa::Settings::Instance().AppId();
  if (QuorInit(okapa::platform::ModuleHandle(), app_id.c_str(), "QuorObj.QuorAppOkapa",
               m_strLogPath.c_str()) == 0) {
    return 0;
  }
  m_strTradeMIVS = channel;
  const std::string local_ip = FindLocalIP();
  if (QuorInitData("", "", local_ip.c_str(), "MIVQOKAPA", m_strTradeMIVS.c_str(), "", 1) == 0) {
    char reason[512] = {};
    QuorGetInitError(reason, sizeof(reason));
    g_Log(okapa::kLogError)
        .Write("ZamoTradeInit() The transport refused channel [%s]: %s", m_strTradeMIVS.c_str(),
               reason);
    return 0;
  }
  // A previous start-up whose service did not come up left its object behind; a new one
  // replaces it.
  okapa::SetAccountDirectory(nullptr);
  m_pTSObject.reset();
  if (!CreateTSObject()) return 0;
  // Orders are signed over their echo lines, stamped with the transport's server time and
  // address while the trade service object lives.
  okapa::SetEchoTextFn(&okapa::MakeEchoLines);
  okapa::SetEchoTransportSource([]() -> CCQuorApp* {
    CTSObject* ts = TheTradeObj().TSObject();
    return ts != nullptr ? ts->Transport() : nullptr;
  });
  const int result = m_pTSObject->InitService();
  if (result != 0) QuorSetTSServiceType(kServiceName, kServiceTypeMask);
  GetOrderLimitMgr();
  return result;
}

bool ZamoTradeObj::CreateTSObject() {
  try {
    m_pTSObject = std::make_unique<CTSObject>(this, &m_notify, kServiceName);
  } catch (...) {
    return false;
  }
  m_pTSObject->SetOrderLimitSource([this] { return GetOrderLimitMgr(); });
  okapa::SetAccountDirectory(m_pTSObject.get());
  if (m_pTSObject->LoadTransport() == 0 || m_notify.Start() == 0) {
    okapa::SetAccountDirectory(nullptr);
    m_pTSObject.reset();
    return false;
  }
  return true;
}

bool ZamoTradeObj::BeginStartUp() {
  std::unique_lock<std::mutex> lock(m_phaseLock);
  // Another start-up finishes first; a shut-down is not waited for, since this start-up may
  // run inside an export scope that the shut-down waits for.
  m_phaseChanged.wait(lock, [this] { return m_phase != Phase::kStarting; });
  if (m_phase == Phase::kStopping) return false;
  m_phase = Phase::kStarting;
  return true;
}

bool ZamoTradeObj::BeginShutDown() {
  std::unique_lock<std::mutex> lock(m_phaseLock);
  if (m_phase == Phase::kStopping) {
    // The running shut-down stops the hub's thread, waiting for it within a bound: a sink
    // there that waited in turn would only hold it up.
    if (m_notify.OnDeliveryThread()) return false;
    m_phaseChanged.wait(lock, [this] { return m_phase != Phase::kStopping; });
    return false;
  }
  m_phaseChanged.wait(lock, [this] { return m_phase == Phase::kIdle; });
  m_phase = Phase::kStopping;
  return true;
}

void ZamoTradeObj::EndPhase() {
  {
    std::lock_guard<std::mutex> lock(m_phaseLock);
    m_phase = Phase::kIdle;
  }
  m_phaseChanged.notify_all();
}

void ZamoTradeObj::CloseExports() {
  {
    std::lock_guard<std::mutex> lock(m_exportLock);
    m_closing = true;
  }
  // Running exports see the library stopped from here on, and their calls fail at once.
  if (m_pTSObject) m_pTSObject->AbortCalls();
  std::unique_lock<std::mutex> lock(m_exportLock);
  m_exportsLeft.wait(lock, [this] { return m_activeExports == 0; });
}

void ZamoTradeObj::FiniTrade() {
  if (!BeginShutDown()) return;
  PhaseEnd phase_end{this};
  ShutDown();
}

void ZamoTradeObj::ShutDown() {
  CloseExports();
  // The trade service object goes before the hub it posts to, and both before the
  // components they use. The order-limit registry goes after the trade service object:
  // until the transport has stopped, a pushed order report may still count an order, and
  // would create a new registry if this one were gone.
  okapa::SetAccountDirectory(nullptr);
  m_pTSObject.reset();
  {
    std::lock_guard<std::mutex> lock(m_orderLimitLock);
    okapa::SetOrderLimitRegistry(nullptr);
    m_pOrderLimitMgr.reset();
  }
  m_notify.Stop();
  QuorFini();
  MivLogFini();
  if (m_apartmentEntered) {
    okapa::platform::ReleaseProcessApartment();
    m_apartmentEntered = false;
  }
  std::lock_guard<std::mutex> lock(m_exportLock);
  m_closing = false;
}

COrderLimitMgr* ZamoTradeObj::GetOrderLimitMgr() {
  std::lock_guard<std::mutex> lock(m_orderLimitLock);
  if (!m_pOrderLimitMgr) {
    try {
      m_pOrderLimitMgr = std::make_unique<COrderLimitMgr>();
    } catch (...) {
      return nullptr;
    }
    // A fresh login's accounts are counted by querying their orders through the exports,
    // whose results count what they find.
    m_pOrderLimitMgr->SetOrderQueryRunner([](const std::string& aid, int type) {
      std::string answer;
      if (type == 1) {
        ZamoTradeStock_QueryOrder(aid.c_str(), 1, answer);
      } else {
        ZamoTradeFutOpt_QueryOrder(aid.c_str(), 0, 1, answer);
      }
    });
    // The results that count orders find it here.
    okapa::SetOrderLimitRegistry(m_pOrderLimitMgr.get());
  }
  return m_pOrderLimitMgr.get();
}

void ZamoTradeObj::InitLog() {
  if (m_strLogPath.empty()) m_strLogPath = okapa::platform::DefaultLogFolder();
  MivLogInit(m_strLogPath.c_str(), 15, 255, true, true, 30);
  g_Log.storage(m_strLogPath.c_str(), "MIV", "ZamoTrade", true, false);
}

std::string ZamoTradeObj::FindLocalIP() const { return okapa::platform::FirstLocalAddress(); }

namespace {

// Its destructor runs when the module is unloaded, or at the process's exit.
class ModuleUnload {
 public:
  explicit ModuleUnload(ZamoTradeObj& app) : app_(app) {}
  ~ModuleUnload() {
    try {
      app_.Unload();
    } catch (...) {
      // Nothing may escape a static destructor.
    }
  }
  ModuleUnload(const ModuleUnload&) = delete;
  ModuleUnload& operator=(const ModuleUnload&) = delete;

 private:
  ZamoTradeObj& app_;
};

}  // namespace

ZamoTradeObj& TheTradeObj() {
  static okapa::NoDestructor<ZamoTradeObj> app;
  static ModuleUnload unload(app.get());
  return *app;
}

namespace okapa {

ExportScope::ExportScope() : entered_(TheTradeObj().EnterExport()) {
  if (!entered_) ++t_refused_scopes;
}

ExportScope::~ExportScope() {
  if (entered_) {
    TheTradeObj().LeaveExport();
  } else {
    --t_refused_scopes;
  }
}

bool PassesGuard(const char* export_name, GuardScope scope) {
  ZamoTradeObj& app = TheTradeObj();
  if (!app.IsInited()) {
    g_Log(kLogError).Write("%s() ZamoTradeObj didn't Init.", export_name);
    return false;
  }
  if (scope == GuardScope::kTSObject && app.TSObject() == nullptr) {
    g_Log(kLogError).Write("%s() TSObject doesn't exist.", export_name);
    return false;
  }
  // The account check of the account exports follows here once the registry exists.
  return true;
}

}  // namespace okapa
