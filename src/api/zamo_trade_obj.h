#pragma once
// The module's application object: owns the trade service object and the notification hub,
// and runs the start-up and shut-down sequences behind ZamoTradeInit and ZamoTradeFini.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ts_object.h"
#include "notify/notify_center.h"
#include "refdata/order_limit_mgr.h"

// Exactly one exists (TheTradeObj). Start-up, shut-down and the log-path setter write its
// fields and must not run concurrently with other exports; the trade service object and the
// hub guard their own state.
class ZamoTradeObj {
 public:
  ZamoTradeObj();
  // Shuts nothing down (see Unload); the module's own object is never destroyed.
  ~ZamoTradeObj();
  ZamoTradeObj(const ZamoTradeObj&) = delete;
  ZamoTradeObj& operator=(const ZamoTradeObj&) = delete;

  // 1 when the trade service object exists and its service is up, and no shut-down runs.
  int IsInited() const;
  // The start-up sequence; the error outputs are part of the signature and never written.
  // Returns the service start-up's result (non-zero on success). Start-ups take turns; one
  // that finds a shut-down under way fails at once rather than wait inside an export.
  int InitTrade(const char* sTradeMIVS, long& nErrCode, std::string& sErrMsg);
  // The shut-down sequence; safe whatever state the object is in, from any thread, a sink's
  // callback included. Shut-downs are serialised: one that finds another under way waits for
  // it to end, except on the hub's delivery thread, which the running shut-down stops and so
  // must not hold up.
  void FiniTrade();
  // What the module's unload does when the caller did not shut down: no export starts work
  // any more and the hub stops within its bound. Nothing else: at that point other threads
  // may be gone (their waits would never end) or still running (they must find every object
  // alive), and the transport, TLS and logging components may already have cleaned up. The
  // trade service object and what it holds are left to the process's end.
  void Unload();
  // Starts the logging component in the log folder, defaulting the folder first.
  void InitLog();
  std::string FindLocalIP() const;

  CTSObject* TSObject() const { return m_pTSObject.get(); }
  // True from the start of shut-down until it has finished.
  bool IsClosing() const { return m_closing; }
  // Exports that use the trade service object run inside a scope (ExportScope); shut-down
  // first makes every waiting call fail, then waits until every scope has ended before it
  // destroys the object, so an export never touches a destroyed object. Once shut-down has
  // begun a new scope is refused (false): the export fails at once without entering, so
  // callers that keep calling cannot hold the shut-down up. IsInited answers 0 on a thread
  // inside a refused scope.
  bool EnterExport();
  void LeaveExport();

  // The order-limit registry, created on first use; null only when creating it failed.
  // Thread-safe; the registry lives until shut-down.
  COrderLimitMgr* GetOrderLimitMgr();
  CNotifyCenter& Notify() { return m_notify; }
  const std::string& LogPath() const { return m_strLogPath; }
  // Stores the log folder as given; the export that lets callers choose it decides when
  // that is allowed.
  void StoreLogPath(const std::string& path) { m_strLogPath = path; }

 private:
  // Steps 7 to 9 of start-up: a trade service object with its transport and a running hub.
  // False (nothing kept) on failure.
  bool CreateTSObject();

  // Where start-up and shut-down stand; they take turns (see InitTrade and FiniTrade).
  enum class Phase { kIdle, kStarting, kStopping };
  // Takes the phase for a start-up; false when a shut-down is under way.
  bool BeginStartUp();
  // Takes the phase for a shut-down; false when another one ran or runs (see FiniTrade).
  bool BeginShutDown();
  void EndPhase();
  // Ends the phase its scope took.
  struct PhaseEnd {
    ZamoTradeObj* app;
    ~PhaseEnd() { app->EndPhase(); }
  };
  void ShutDown();
  // Makes new export scopes fail and waits for the running ones to end.
  void CloseExports();

  std::string m_strTradeMIVS;
  std::string m_strLogPath;
  std::unique_ptr<CTSObject> m_pTSObject;
  CNotifyCenter m_notify;
  std::atomic<bool> m_closing{false};
  bool m_apartmentEntered = false;  // start-up holds the apartment that shut-down releases
  std::mutex m_phaseLock;
  std::condition_variable m_phaseChanged;
  Phase m_phase = Phase::kIdle;
  std::mutex m_exportLock;
  std::condition_variable m_exportsLeft;
  int m_activeExports = 0;
  std::mutex m_orderLimitLock;  // guards the pointer, not the registry
  std::unique_ptr<COrderLimitMgr> m_pOrderLimitMgr;
};

// The module's one application object, built on first use and never destroyed: exports still
// running while the module is unloaded keep finding it. Unload runs at module unload.
ZamoTradeObj& TheTradeObj();

namespace okapa {

// Marks a running export for the shut-down (see ZamoTradeObj::EnterExport). Nested scopes
// of one thread are fine; a scope must end before its thread shuts the library down.
class ExportScope {
 public:
  ExportScope();
  ~ExportScope();
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;
  // False when shut-down had begun: the export must not touch the trade service object.
  bool Entered() const { return entered_; }

 private:
  bool entered_;
};

// How far an export's guard goes: some exports only need the library started, the rest
// also use the trade service object directly.
enum class GuardScope { kInited, kTSObject };

// The checks a guarded export runs before any work, logging failures under the export's own
// name. True when the export may go on; the caller's outputs are never touched here.
bool PassesGuard(const char* export_name, GuardScope scope = GuardScope::kTSObject);

}  // namespace okapa
