#pragma once
// The trade service object: the one place that talks to the transport component. It numbers
// every call with a cookie, sends the request documents, and brings the results back either
// to the waiting caller or, for asynchronous calls, through the notification hub.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ts_call_rec.h"
#include "quorobj.h"
#include "result/account_key.h"

class CNotifyCenter;
class CResultLogin;
class CSymbolTblMgr;
struct MsgGroupRec;
struct MsgServerRec;
class COrderLimitMgr;
class CPermitControl;
class CTSRequest;
class CTSRequestX;
class ICAPlugin;
class ZamoTradeObj;

// Calls come from the caller's threads and OnCallResult from the transport's threads; every
// public member is thread-safe. The destructor must not race with calls still being started,
// but calls already waiting for their result are released and leave before it goes on.
class CTSObject : public IIQuorAppNotify, public okapa::IAccountDirectory {
 public:
  // owner is kept, never used here; hub receives the asynchronous results (may be null: they
  // are then dropped).
  CTSObject(ZamoTradeObj* owner, CNotifyCenter* hub, const std::string& service);
  ~CTSObject() override;
  CTSObject(const CTSObject&) = delete;
  CTSObject& operator=(const CTSObject&) = delete;

  // Creates the transport object and registers this object as its sink. 1 on success.
  int LoadTransport();
  // Initialises the service synchronously and reads its settings. 1 when the service is up.
  int InitService();
  // Releases every waiting call, forgets every pending call and destroys the transport.
  void ReleaseTransport();
  // Wakes every waiting call, which then fails, and makes every new call fail at once; for
  // a shut-down that must not wait for the broker.
  void AbortCalls();

  // Sends a call. Synchronous: 1 when the result arrived in time; the request is given
  // whatever result the transport holds either way. Asynchronous: 1 once sent, the request
  // holds the immediate answer. 0 when the call could not be sent.
  int Call(int cmd, int subCmd, CTSRequest* request, int kind, int async);
  int CallOrder(CTSRequest* request);
  int CallQuery(CTSRequest* request);
  int CallMIX(CTSRequest* request);
  int CallSync(CTSRequest* request);

  int IsOrderAsync() const;
  int IsQueryAsync() const;
  int IsMIXAsync() const;
  // lCmdType 1 order, 2 query, 3 MIX; lEchoType 1 asynchronous, 0 synchronous. 0 (nothing
  // changed) for any other value.
  int SetEchoType(int lCmdType, int lEchoType);
  void SetExecOrderType(int type);

  // The service's configuration fragment wrapped in a Result document. An empty service
  // means this object's.
  int GetConfig(const char* service, std::string& out);
  int GetSingleStockQuota(const char* service, const char* account, const char* stock,
                          std::string& out);
  // Reads SymbolTblServer and Permit from the configuration; see the definition for which
  // failures leave the outputs untouched.
  int GetSymbolTblSetting(std::string& server, int& permit);

  // --- Account registry: one login result per user identifier. ---
  // Logins, logouts and lookups are serialised by the registry's lock. An account handed
  // out shares the ownership of its login: it stays valid while the caller holds it, even
  // when its user logs in again or out meanwhile.
  using AccountRef = std::shared_ptr<AccInfo>;

  // Logs a user in with a login request: checks permits, sends the request, keeps the
  // result and registers its accounts and certificates. 1 on success; 0 with nErrCode and
  // sErrMsg set when the broker or the permit check refused the login (untouched when the
  // call itself failed). bSymbol asks for the symbol tables.
  int Login(CTSRequest* request, long* nErrCode, std::string* sErrMsg, const char* sUID,
            int bSymbol);
  // 1 when the permit server lets the request's user in; 0 with the error outputs set.
  int CheckPermit(CTSRequest* request, long* nErrCode, std::string* sErrMsg);
  // Clears the user's accounts and sends the logout request. 1 when the user was logged in
  // (or nobody is); 0 for an unknown or null user.
  int Logout(CTSRequest* request, const char* sUID);
  // Accounts of the login of sUID, or of all logins for a null sUID.
  int GetAccountCount(const char* sUID);
  // The first account whose ID equals aid ignoring case (and whose Type is type unless
  // type is -1); null when none.
  AccountRef FindAccount(const std::string& aid, const char* sUID, int type);
  void FormatAccount(int index, std::string& out, const char* sUID);
  void FormatAccounts(std::string& out, const char* sUID);
  // Completes an account with its sales person, asked from the broker.
  int FillAccSales(AccInfo* account);
  std::string QueryAccountSales(AccInfo* account);
  static void ParseSales(std::string& out, const std::string& text);
  // Appends the user's AIDs as "|-AID,AID" groups and a closing "|", or the broker's error
  // text; 0 only without a transport.
  int GetAIDByUID(const char* sUID, std::string& out);
  // The number of logins held.
  size_t LoginCount();

  void VisitAccounts(const std::function<bool(const AccInfo&)>& visit) override;

  // --- Message servers. Connecting and disconnecting run on callers' threads, serialised
  // with logins by the registry's lock. ---
  // Connects every account of the user (all users for a null uid) that has a message
  // server, and joins its group. Always 1.
  int MsgConnect(const char* uid);
  void MsgDisconnect(const char* uid);
  // Tests and diagnostics: the records held (valid until the next disconnection).
  const MsgServerRec* FindMsgServer(const std::string& msg_id);
  const MsgGroupRec* FindMsgGroup(const std::string& msg_id, const std::string& group);
  CSymbolTblMgr* SymbolTblMgr() const;

  // --- Certificates. ---
  // The folder certificate plug-ins are loaded from: this module's folder and "CADLL". 0
  // when the module's file name has no folder.
  int GetCAFolder(std::string& out);
  // A new object of the plug-in library clsid (a plain file name inside the plug-in folder;
  // anything else is refused like a missing library). 1 with *out set; 0 (logged) otherwise.
  int GetCAObject(const char* clsid, ICAPlugin** out);
  // The certificate of account type type for the user uid, filled in by the transport. 1;
  // 0 for a null record or when the transport has none (logged).
  int GetCAInfo(int type, CAInfo* record, const char* uid);
  // The certificate of the account aid (any type, all logins). 0 when the account is
  // unknown, or (reported as a certificate error) when its certificate cannot be had.
  int GetCAInfoByAcc(const char* aid, CAInfo* record);
  // Signs an order of account aid through its certificate's plug-in: the whole request
  // (Sign) or one order block of a multi-order request (SignAt). 1 when the certificate does
  // not require signing or the signature was placed; 0 otherwise (errors are reported).
  int Sign(const char* aid, CTSRequest* request);
  int SignAt(const char* aid, CTSRequestX* request, int block);
  // Prepares the plug-in of a login's certificate record. 1 when there is nothing to prepare
  // or the plug-in took its set-up; 0 (logged) otherwise.
  int SetCAInfo(CAInfo* record);

  // Collects the result of an asynchronous record and writes its output text into out.
  void ProcASyncData(CTSCallRec* record, std::string& out);

  // How long a synchronous call waits; CTSCallRec::kDefaultTimeout seconds unless changed.
  void SetCallTimeout(std::chrono::milliseconds timeout);
  // Issues a new cookie: 1, 2, ... 65535, then 1 again; never 0.
  uint16_t NextCookie();
  // Makes the next issued cookie follow last (tests drive the counter to its wrap this way).
  void SetLastCookie(uint16_t last);

  // Where the order-limit registry of the global trade object is found (it may create it).
  // Set before InitService; without it the permit setting reaches no registry.
  using OrderLimitSource = std::function<COrderLimitMgr*()>;
  void SetOrderLimitSource(OrderLimitSource source) { order_limit_source_ = std::move(source); }
  // The permit controller InitService built; null before.
  CPermitControl* PermitControl() const { return permit_control_.get(); }

  int IsReady() const { return ready_; }
  int GetPermitFlag() const { return permit_flag_; }
  const std::string& GetSymbolServer() const { return symbol_server_; }
  ZamoTradeObj* Owner() const { return owner_; }
  // The transport component; null before LoadTransport and after ReleaseTransport.
  CCQuorApp* Transport() const { return transport_.get(); }
  // Number of calls still pending (sent and not collected).
  size_t PendingCount();

  // Transport callbacks, on the transport's threads: call results, and the notices that
  // become events (message servers, account and order changes, pushed reports). The others
  // answer 0 and do nothing.
  int32_t OnCallResult(uint32_t cookie, int32_t status, int32_t reserved) override;
  int32_t OnCallProgress(uint32_t cookie, int32_t done, int32_t total, int32_t reserved) override;
  int32_t OnServiceStatus(const char* service, int32_t status, int32_t reserved) override;
  int32_t OnServiceEvent(const char* service, int32_t event, int32_t code, const char* text,
                         int32_t reserved) override;
  int32_t OnAccountChange(const char* tsid, int32_t acc_type, const char* aid,
                          int32_t reserved) override;
  int32_t OnOrderListChange(const char* tsid, int32_t acc_type, const char* aid,
                            const char* tt_list, const char* oid_list, int32_t action_flag,
                            int32_t reserved) override;
  int32_t OnOrderChange(const char* tsid, int32_t acc_type, const char* aid, int32_t tt_list,
                        const char* comm_id1, const char* comm_id2, const char* order_no,
                        int32_t reserved1, int32_t reserved2, int32_t action_flag) override;
  int32_t OnAccountEvent(const char* tsid, int32_t acc_type, const char* aid, int32_t event,
                         int32_t code, const char* text, const char* detail,
                         int32_t reserved) override;
  int32_t OnMsgServerStatus(const char* msg_ids, int32_t reserved, int32_t status) override;
  int32_t OnMsgServerEvent(const char* msg_ids, const char* text, int32_t number) override;
  int32_t OnMsgGroupStatus(const char* msg_id, const char* group, int32_t status) override;
  void OnIdle() override;
  int32_t OnMsgInstantData(const char* msg_id, const char* group, const char* data) override;
  int32_t OnMsgGroupEvent(const char* msg_id, const char* group, const char* text) override;
  int32_t OnMsgData(const char* msg_id, const char* group, const char* data) override;

 private:
  // A waiter keeps its own reference, so removing a record from the map never frees it
  // under someone who still reads it.
  using CallRecPtr = std::shared_ptr<CTSCallRec>;

  // Removes a call's record from the map when the call ends, on every path, unless told to
  // keep it (an asynchronous call that went out: its result removes it).
  class PendingScope {
   public:
    PendingScope(CTSObject* owner, CallRecPtr record) : owner_(owner), record_(std::move(record)) {}
    ~PendingScope();
    PendingScope(const PendingScope&) = delete;
    PendingScope& operator=(const PendingScope&) = delete;
    void Keep() { record_.reset(); }
    void RemoveNow();

   private:
    CTSObject* owner_;
    CallRecPtr record_;
  };

  // Enters a new record (with the AID of request's first account) in the map; null once the
  // object is being released.
  CallRecPtr Register(int cmd, int subCmd, int kind, int async, const CTSRequest* request);
  // Sends the record's call through the transport; false (logged) when it was refused.
  bool Send(const CTSCallRec& record, CTSRequest* request);
  // Waits for the result; true only when it arrived before the time-out or the release.
  bool WaitForResult(CTSCallRec& record);
  // Fetches and releases the result text of cookie, logging a failure with the matching
  // format (cookie, hr). Answers the release's hr.
  int32_t Collect(uint16_t cookie, const char* get_failed, const char* release_failed,
                  std::string& text);
  void Remove(const CTSCallRec& record);
  CallRecPtr Find(uint16_t cookie);
  // Counts a call in and out, so that the release can wait until every caller has left.
  bool EnterCall();
  void LeaveCall();
  void ReleaseWaiters();
  int EchoMode(int kind) const;
  // The accounts of the login of sUID, or of all logins; REQUIRES: accounts_lock_ held.
  std::vector<AccountRef> AccountsOf(const char* sUID);
  // Creates and starts the symbol table manager unless one exists or none is wanted; two
  // logins at once create one.
  void StartSymbolTables(const std::string& session_key);
  void RegisterLogin(CResultLogin& login);
  void DeleteMsgRecords();
  void TrustTestWebServices();
  // Sign and SignAt: sign asks the request to sign itself with the plug-in; request keeps
  // the reason of a refusal.
  using SignStep = std::function<int(ICAPlugin* plugin, const CAInfo& ca)>;
  int SignWith(const char* aid, const SignStep& sign, const CTSRequest* request);

  ZamoTradeObj* owner_;
  CNotifyCenter* hub_;
  OrderLimitSource order_limit_source_;
  std::unique_ptr<CPermitControl> permit_control_;
  std::unique_ptr<CCQuorApp> transport_;
  uint32_t callback_cookie_ = 0;
  std::string service_;
  int ready_ = 0;

  std::mutex call_lock_;  // guards the map, the released flag and the active-call count
  std::unordered_map<uint16_t, CallRecPtr> pending_;
  // Set by the release: no new call starts, and a waiter woken from now on has failed.
  bool released_ = false;
  int active_calls_ = 0;
  std::condition_variable calls_left_;

  std::mutex cookie_lock_;
  uint16_t next_cookie_ = 0;

  mutable std::mutex echo_lock_;
  int order_echo_ = 0;
  int query_echo_ = 1;
  int mix_echo_ = 1;

  std::string symbol_server_;
  int permit_flag_ = 1;
  std::atomic<int> symbol_flag_{0};
  mutable std::mutex symbol_lock_;  // guards symbol_mgr_
  std::shared_ptr<CSymbolTblMgr> symbol_mgr_;
  // What the symbol tables' outputs reach while this object lives; the tables' clock may
  // outlive it for a moment.
  struct Outlet {
    std::mutex mutex;
    bool open = true;
    CNotifyCenter* hub = nullptr;
  };
  std::shared_ptr<Outlet> outlet_;

  std::recursive_mutex accounts_lock_;
  // Shared with the accounts handed out, which keep their login alive.
  std::map<std::string, std::shared_ptr<CResultLogin>> accounts_;
  AccInfo* last_account_ = nullptr;
  // Guards the two message maps only; never held while calling the transport.
  std::mutex msg_lock_;
  std::map<std::string, std::unique_ptr<MsgServerRec>> msg_servers_;
  std::map<std::string, std::unique_ptr<MsgGroupRec>> msg_groups_;
  std::chrono::milliseconds call_timeout_{std::chrono::seconds(CTSCallRec::kDefaultTimeout)};
};
