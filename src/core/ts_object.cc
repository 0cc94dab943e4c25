#include "core/ts_object.h"

#include <utility>

#include "notify/notify_center.h"
#include "refdata/order_limit_mgr.h"
#include "refdata/permit_control.h"
#include "refdata/symbol_tbl_mgr.h"
#include "notify/msg_records.h"
#include "result/result_login.h"
#include "request/ts_request.h"
#include "result/ts_result.h"
#include "support/log.h"
#include "support/settings.h"
#include "support/xml_doc.h"

namespace {

// The command that initialises the service goes through tsInit instead of tsCall.
bool IsServiceInit(int cmd, int subCmd) { return cmd == 1 && subCmd == 1; }

// Order-block calls answer with a multi-order document.
bool IsOrderBlockCall(int cmd, int subCmd) { return cmd == 6 && subCmd >= 1 && subCmd <= 4; }

// The hub event that delivers an asynchronous result of a kind; 0 for a kind without one.
int EventIdOfKind(int kind) {
  return kind >= CTSCallRec::kOrder && kind <= CTSCallRec::kMix ? 100 + kind : 0;
}

unsigned Hex(int32_t hr) { return static_cast<unsigned>(hr); }

constexpr const char* kConfigFrame =
    "<?xml version='1.0' encoding='big5'?><Result Code='0' ServerTime=''>%s</Result>";

}  // namespace

CTSObject::CTSObject(ZamoTradeObj* owner, CNotifyCenter* hub, const std::string& service)
    : owner_(owner), hub_(hub), service_(service) {}

CTSObject::~CTSObject() {
  if (outlet_) {
    std::lock_guard<std::mutex> lock(outlet_->mutex);
    outlet_->open = false;
  }
  std::shared_ptr<CSymbolTblMgr> symbols;
  {
    std::lock_guard<std::mutex> lock(symbol_lock_);
    symbols = std::move(symbol_mgr_);
  }
  if (symbols) symbols->Stop();
  symbols.reset();
  permit_control_.reset();
  ReleaseTransport();
}

CSymbolTblMgr* CTSObject::SymbolTblMgr() const {
  std::lock_guard<std::mutex> lock(symbol_lock_);
  return symbol_mgr_.get();
}

int CTSObject::LoadTransport() {
  auto transport = std::make_unique<CCQuorApp>();
  if (transport->Load() < 0) return 0;
  {
    std::lock_guard<std::mutex> lock(call_lock_);
    transport_ = std::move(transport);
    released_ = false;
  }
  return transport_->AddNotifyInProc(this, &callback_cookie_) >= 0 ? 1 : 0;
}

int CTSObject::InitService() {
  if (!Call(1, 1, nullptr, CTSCallRec::kInternal, 0)) return 0;
  // The service is ready even when its settings cannot be read: checking then stays on with
  // no permit server, so logins that need permits fail with a clear message.
  permit_control_.reset();
  symbol_server_.clear();
  permit_flag_ = 1;
  GetSymbolTblSetting(symbol_server_, permit_flag_);
  TrustTestWebServices();
  try {
    permit_control_ = std::make_unique<CPermitControl>(symbol_server_, order_limit_source_);
    permit_control_->SetEnabled(permit_flag_);
  } catch (...) {
    permit_control_.reset();
  }
  ready_ = 1;
  return 1;
}

// A simulated broker signs its web services with a CA of its own; a real broker's channel
// names none, and then the system's roots alone are trusted.
void CTSObject::TrustTestWebServices() {
  std::string ca_file;
  if (transport_->tsGetTestCaFile(service_.c_str(), ca_file) >= 0 && !ca_file.empty()) {
    okapa::Settings::Instance().SetHttpCaFile(ca_file);
  }
}

void CTSObject::ReleaseTransport() {
  DeleteMsgRecords();
  {
    std::unique_lock<std::mutex> lock(call_lock_);
    ReleaseWaiters();
    // A released waiter still collects its result through the transport, so the records
    // and the transport go only once every caller has left.
    calls_left_.wait(lock, [this] { return active_calls_ == 0; });
    pending_.clear();
  }
  if (callback_cookie_ != 0 && transport_) transport_->RemoveNotifyInProc(callback_cookie_);
  callback_cookie_ = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(accounts_lock_);
    last_account_ = nullptr;
    accounts_.clear();
  }
  transport_.reset();
  ready_ = 0;
}

void CTSObject::AbortCalls() {
  std::lock_guard<std::mutex> lock(call_lock_);
  ReleaseWaiters();
}

// REQUIRES: call_lock_ held.
void CTSObject::ReleaseWaiters() {
  released_ = true;
  // Each waiter is woken through its own done event: one shared auto-reset event would wake
  // only one of them. The released flag tells the woken waiter that its call failed.
  for (auto& entry : pending_) {
    if (entry.second->m_nAsync != 1) entry.second->m_doneEvent.Set();
  }
}

int CTSObject::Call(int cmd, int subCmd, CTSRequest* request, int kind, int async) {
  if (!EnterCall()) return 0;
  int succeeded = 0;
  try {
    CallRecPtr record = Register(cmd, subCmd, kind, async, request);
    if (record) {
      // Whatever ends the call, its record leaves the map with it, unless an asynchronous
      // call went out: then its result is still to come and the result path removes it.
      PendingScope pending(this, record);
      const bool sent = Send(*record, request);
      if (sent && async == 1) {
        pending.Keep();
        if (request) {
          std::string answer;
          request->WriteAsyncOutput(*record, answer);
        }
        succeeded = 1;
      } else if (sent) {
        const bool arrived = WaitForResult(*record);
        // Removed before collecting: a result that comes later finds no one waiting and is
        // dropped by the transport, so nothing is left behind in its store.
        pending.RemoveNow();
        std::string text;
        Collect(record->m_nCookie, "CTSObject::Call() tsGetResult failed. Cookie=%d. hr=%08X",
                "CTSObject::Call() tsReleaseResult failed. Cookie=%d. hr=%08X", text);
        if (request) request->ParseResult(text.c_str());
        succeeded = arrived ? 1 : 0;
      }
    }
  } catch (...) {
    // Only memory can run out here; the call has failed.
    succeeded = 0;
  }
  LeaveCall();
  return succeeded;
}

CTSObject::PendingScope::~PendingScope() {
  if (record_) owner_->Remove(*record_);
}

void CTSObject::PendingScope::RemoveNow() {
  if (record_) owner_->Remove(*record_);
  record_.reset();
}

bool CTSObject::EnterCall() {
  std::lock_guard<std::mutex> lock(call_lock_);
  if (!transport_ || released_) return false;
  ++active_calls_;
  return true;
}

void CTSObject::LeaveCall() {
  // Notified under the lock: the releasing thread may destroy this object as soon as it
  // sees the count reach 0.
  std::lock_guard<std::mutex> lock(call_lock_);
  --active_calls_;
  calls_left_.notify_all();
}

CTSObject::CallRecPtr CTSObject::Register(int cmd, int subCmd, int kind, int async,
                                          const CTSRequest* request) {
  auto record = std::make_shared<CTSCallRec>(cmd, subCmd, NextCookie(), kind, async);
  // Written before the record is published: the transport's thread reads it from then on.
  if (request) record->m_strAID = request->GetFirstTradeID();
  std::lock_guard<std::mutex> lock(call_lock_);
  if (released_) return nullptr;
  pending_[record->m_nCookie] = record;
  return record;
}

bool CTSObject::Send(const CTSCallRec& record, CTSRequest* request) {
  if (IsServiceInit(record.m_nCmd, record.m_nSubCmd)) {
    int32_t reserved = 0;
    int32_t hr = transport_->tsInit(service_.c_str(), record.m_nCookie, &reserved);
    if (hr < 0) g_Log(okapa::kLogError).Write("CTSObject::Call() tsInit failed. hr=%08X", Hex(hr));
    return hr >= 0;
  }
  if (!request) return false;
  std::string text;
  request->BuildXML(text);
  int32_t hr = transport_->tsCall(service_.c_str(), text.c_str(), record.m_nCookie);
  if (hr < 0) g_Log(okapa::kLogError).Write("CTSObject::Call() tsCall failed. hr=%08X", Hex(hr));
  return hr >= 0;
}

bool CTSObject::WaitForResult(CTSCallRec& record) {
  std::chrono::milliseconds timeout;
  {
    std::lock_guard<std::mutex> lock(call_lock_);
    timeout = call_timeout_;
  }
  bool woken = record.m_doneEvent.Wait(timeout);
  std::lock_guard<std::mutex> lock(call_lock_);
  return woken && !released_ && !record.m_bFailed;
}

int32_t CTSObject::Collect(uint16_t cookie, const char* get_failed, const char* release_failed,
                           std::string& text) {
  int32_t hr = transport_->tsGetResult(cookie, text);
  if (hr < 0) g_Log(okapa::kLogError).Write(get_failed, cookie, Hex(hr));
  hr = transport_->tsReleaseResult(cookie);
  if (hr < 0) g_Log(okapa::kLogError).Write(release_failed, cookie, Hex(hr));
  return hr;
}

void CTSObject::Remove(const CTSCallRec& record) {
  std::lock_guard<std::mutex> lock(call_lock_);
  auto found = pending_.find(record.m_nCookie);
  // After a wrap of the counter the cookie may name a newer call: remove only this one.
  if (found != pending_.end() && found->second.get() == &record) pending_.erase(found);
}

CTSObject::CallRecPtr CTSObject::Find(uint16_t cookie) {
  std::lock_guard<std::mutex> lock(call_lock_);
  auto found = pending_.find(cookie);
  return found == pending_.end() ? nullptr : found->second;
}

size_t CTSObject::PendingCount() {
  std::lock_guard<std::mutex> lock(call_lock_);
  return pending_.size();
}

int CTSObject::CallOrder(CTSRequest* request) {
  if (!request) return 0;
  return Call(request->m_nCmd, request->m_nSubCmd, request, CTSCallRec::kOrder,
              EchoMode(CTSCallRec::kOrder));
}

int CTSObject::CallQuery(CTSRequest* request) {
  if (!request) return 0;
  return Call(request->m_nCmd, request->m_nSubCmd, request, CTSCallRec::kQuery,
              EchoMode(CTSCallRec::kQuery));
}

int CTSObject::CallMIX(CTSRequest* request) {
  if (!request) return 0;
  return Call(request->m_nCmd, request->m_nSubCmd, request, CTSCallRec::kMix,
              EchoMode(CTSCallRec::kMix));
}

int CTSObject::CallSync(CTSRequest* request) {
  if (!request) return 0;
  return Call(request->m_nCmd, request->m_nSubCmd, request, CTSCallRec::kInternal, 0);
}

int CTSObject::EchoMode(int kind) const {
  std::lock_guard<std::mutex> lock(echo_lock_);
  switch (kind) {
    case CTSCallRec::kOrder:
      return order_echo_;
    case CTSCallRec::kQuery:
      return query_echo_;
    case CTSCallRec::kMix:
      return mix_echo_;
    default:
      return 0;
  }
}

int CTSObject::IsOrderAsync() const { return EchoMode(CTSCallRec::kOrder) == 1 ? 1 : 0; }
int CTSObject::IsQueryAsync() const { return EchoMode(CTSCallRec::kQuery) == 1 ? 1 : 0; }
int CTSObject::IsMIXAsync() const { return EchoMode(CTSCallRec::kMix) == 1 ? 1 : 0; }

int CTSObject::SetEchoType(int lCmdType, int lEchoType) {
  if (lEchoType != 0 && lEchoType != 1) return 0;
  std::lock_guard<std::mutex> lock(echo_lock_);
  switch (lCmdType) {
    case CTSCallRec::kOrder:
      order_echo_ = lEchoType;
      return 1;
    case CTSCallRec::kQuery:
      query_echo_ = lEchoType;
      return 1;
    case CTSCallRec::kMix:
      mix_echo_ = lEchoType;
      return 1;
    default:
      return 0;
  }
}

void CTSObject::SetExecOrderType(int type) { QuorSetExecOrderType(type); }

int CTSObject::GetConfig(const char* service, std::string& out) {
  if (!transport_) return 0;
  const char* name = service && *service ? service : service_.c_str();
  std::string config;
  transport_->tsGetConfig(name, config);
  std::string frame = kConfigFrame;
  out = frame.replace(frame.find("%s"), 2, config);
  return 1;
}

int CTSObject::GetSingleStockQuota(const char* service, const char* account, const char* stock,
                                   std::string& out) {
  if (!transport_) return 0;
  const char* name = service && *service ? service : service_.c_str();
  transport_->tsGetSingleStockQuota(name, account ? account : "", stock ? stock : "", out);
  return 1;
}

int CTSObject::GetSymbolTblSetting(std::string& server, int& permit) {
  std::string config;
  if (!GetConfig(service_.c_str(), config)) return 0;
  CXmlDoc doc;
  // A configuration that is not XML changes nothing and is not an error.
  if (!doc.LoadXML(config.c_str())) return 1;
  okapa::platform::XmlNode result = doc.root().SelectSingle("/Result");
  if (result.IsNull()) {
    g_Log(okapa::kLogError).Write("CTSObject::GetSymbolTblSetting() Load XML no data node.");
    return 0;
  }
  okapa::platform::XmlNode api = result.SelectSingle("Data/Config/TSInitData/TradeAPI");
  if (api.IsNull()) return 0;
  std::string permit_text, server_text;
  if (!GetXmlAttr(api, "Permit", permit_text) || !GetXmlAttr(api, "SymbolTblServer", server_text)) {
    return 0;
  }
  server = server_text;
  permit = permit_text == "Y" ? 1 : 0;
  COrderLimitMgr* registry = order_limit_source_ ? order_limit_source_() : nullptr;
  if (registry != nullptr) {
    registry->SetEnabled(permit);
  } else {
    g_Log(okapa::kLogError).Write("CTSObject::GetSymbolTblSetting() pOrderLimitMgr == NULL");
  }
  return 1;
}

void CTSObject::ProcASyncData(CTSCallRec* record, std::string& out) {
  if (!record || !transport_) return;
  std::string text;
  int32_t hr = Collect(
      record->m_nCookie, "CTSObject::ProcASyncData() tsGetResult failed. Cookie=%d. hr=%08X",
      "CTSObject::ProcASyncData() tsReleaseResult failed. Cookie=%d. hr=%08X", text);
  if (IsOrderBlockCall(record->m_nCmd, record->m_nSubCmd)) {
    auto result = std::make_unique<CTSResultX>();
    // The account goes with the result, as on the synchronous path: a cancel's result frees
    // the order's place under the account's limit by it.
    result->SetAID(record->m_strAID);
    if (!result->Init(record->m_nCmd, record->m_nSubCmd, text.c_str())) {
      g_Log(okapa::kLogError)
          .Write("CTSObject::ProcASyncData() CTSResultX Init failed. Cookie=%d. hr=%08X",
                 record->m_nCookie, Hex(hr));
    }
    CTSRequestX request;
    request.SetResult(std::move(result));
    request.ToOutput(*record, out);
    return;
  }
  auto result = std::make_unique<CTSResult>();
  result->SetAID(record->m_strAID);
  if (!result->Init(record->m_nCmd, record->m_nSubCmd, text.c_str())) {
    g_Log(okapa::kLogError)
        .Write("CTSObject::ProcASyncData() CTSResult Init failed. Cookie=%d. hr=%08X",
               record->m_nCookie, Hex(hr));
  }
  CTSRequest request;
  request.SetResult(std::move(result));
  request.ToOutput(*record, out);
}

int32_t CTSObject::OnCallResult(uint32_t cookie, int32_t status, int32_t /*reserved*/) {
  try {
    CallRecPtr record = Find(static_cast<uint16_t>(cookie));
    if (!record) return 1;
    if (record->m_nAsync != 1) {
      // A failed status: the call will get no answer, so its caller fails now rather than
      // at the end of its time-out, with the same failure.
      if (status < 0) record->m_bFailed = true;
      record->m_doneEvent.Set();
      return 0;
    }
    // Out of the map first: whatever happens while its result is read, the call is over.
    Remove(*record);
    if (status < 0) {
      // An asynchronous call that gets no answer delivers nothing, whether its answer never
      // comes or the transport says it will not: the order's fate comes from its pushed
      // reports or a query.
      g_Log(okapa::kLogError)
          .Write("CTSObject::OnCallResult() no answer for asynchronous cookie %u: nothing "
                 "is delivered.",
                 cookie);
      return 1;  // not collected: the transport drops the empty result it kept
    }
    std::string text;
    ProcASyncData(record.get(), text);
    int event_id = EventIdOfKind(record->m_nKind);
    if (event_id != 0 && hub_) hub_->Post(event_id, text);
  } catch (...) {
    // Nothing may leave a callback; a result lost to memory exhaustion is not delivered.
  }
  return 0;
}

void CTSObject::SetCallTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(call_lock_);
  call_timeout_ = timeout;
}

uint16_t CTSObject::NextCookie() {
  std::lock_guard<std::mutex> lock(cookie_lock_);
  next_cookie_ = next_cookie_ == 0xFFFF ? 1 : static_cast<uint16_t>(next_cookie_ + 1);
  return next_cookie_;
}

void CTSObject::SetLastCookie(uint16_t last) {
  std::lock_guard<std::mutex> lock(cookie_lock_);
  next_cookie_ = last;
}

int32_t CTSObject::OnCallProgress(uint32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t CTSObject::OnServiceStatus(const char*, int32_t, int32_t) { return 0; }
int32_t CTSObject::OnServiceEvent(const char*, int32_t, int32_t, const char*, int32_t) { return 0; }
int32_t CTSObject::OnAccountEvent(const char*, int32_t, const char*, int32_t, int32_t, const char*,
                                  const char*, int32_t) {
  return 0;
}
int32_t CTSObject::OnMsgGroupStatus(const char*, const char*, int32_t) { return 0; }
void CTSObject::OnIdle() {}
int32_t CTSObject::OnMsgGroupEvent(const char*, const char*, const char*) { return 0; }
