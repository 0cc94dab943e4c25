#pragma once
// The trade service object: the one place that talks to the transport component. It numbers
// every call with a cookie, sends the request documents, and brings the results back either
// to the waiting caller or, for asynchronous calls, through the notification hub.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/ts_call_rec.h"
#include "quorobj.h"

class CNotifyCenter;
class CTSRequest;
class ZamoTradeObj;

// Calls come from the caller's threads and OnCallResult from the transport's threads; every
// public member is thread-safe. The destructor must not race with calls still being started,
// but calls already waiting for their result are released and leave before it goes on.
class CTSObject : public IIQuorAppNotify {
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

  // Collects the result of an asynchronous record and writes its output text into out.
  void ProcASyncData(CTSCallRec* record, std::string& out);

  // How long a synchronous call waits; CTSCallRec::kDefaultTimeout seconds unless changed.
  void SetCallTimeout(std::chrono::milliseconds timeout);
  // Issues a new cookie: 1, 2, ... 65535, then 1 again; never 0.
  uint16_t NextCookie();
  // Makes the next issued cookie follow last (tests drive the counter to its wrap this way).
  void SetLastCookie(uint16_t last);

  int IsReady() const { return ready_; }
  int GetPermitFlag() const { return permit_flag_; }
  const std::string& GetSymbolServer() const { return symbol_server_; }
  ZamoTradeObj* Owner() const { return owner_; }
  // Number of calls still pending (sent and not collected).
  size_t PendingCount();

  // Transport callbacks. Only OnCallResult does anything yet; the account, order and
  // message-server callbacks are filled in with the registry and the message servers, and
  // until then they ignore what they get and answer 0.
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

  ZamoTradeObj* owner_;
  CNotifyCenter* hub_;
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
  std::chrono::milliseconds call_timeout_{std::chrono::seconds(CTSCallRec::kDefaultTimeout)};
};
