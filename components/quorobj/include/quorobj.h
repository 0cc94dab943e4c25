#pragma once
// QuorObj: the transport component. Carries request documents to the broker's trading service
// and brings result documents back, reports them through IIQuorAppNotify, and keeps the
// per-process settings the library hands it (trade dates, lot sizes, message servers).
//
// Which broker it talks to is chosen once per process by QuorInitData's channel text:
//   ""  or "sim"       the embedded simulator with its built-in fixture
//   "sim:PATH"         the embedded simulator with the fixture file PATH
//   "tcp://host:port"  the gateway channel (docs/protocol.md), settings as query keys
//   "tls://host:port"  the same inside TLS: the server's certificate checked against the
//                      system's roots or the CAs of ?ca=FILE, and issued for host
//
// Texts are multibyte in the process's code page. Results of CCQuorApp are HRESULT values:
// 0 or positive succeeds, negative fails. Every function is thread-safe; no exception leaves it.

#include <cstdint>
#include <memory>
#include <string>

#include "quorobj_records.h"

// HRESULT values answered by CCQuorApp.
constexpr int32_t QUOR_S_OK = 0;
constexpr int32_t QUOR_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t QUOR_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t QUOR_E_NOTFOUND = static_cast<int32_t>(0x80070490u);   // no such cookie/record
constexpr int32_t QUOR_E_NOT_READY = static_cast<int32_t>(0x8000FFFFu);  // Load not run or failed

// A caller's source of board-lot sizes, handed over with SetIQuorLotSize. The component keeps
// the pointer (never owns it) until QuorFini or the next SetIQuorLotSize.
class IQuorLotSize {
 public:
  // Lot size of symbol on market ("S" stock, "F" futures/options, "G" Hong Kong) into
  // *lot_size; non-zero when the symbol is known.
  virtual int32_t GetLotSize(const char* market, const char* symbol, int32_t* lot_size) = 0;

 protected:
  ~IQuorLotSize() = default;
};

// The trade-date record of QuorSetTDate. Zero-filled by its creator; texts NUL-terminated.
typedef struct MIVS_TDATE {
  char TDate[12];      // trade date "YYYYMMDD"
  char PrevTDate[12];  // previous trade date "YYYYMMDD", may be empty
  char NextTDate[12];  // next trade date "YYYYMMDD", may be empty
  int32_t Session;     // trading session number, 0 when not used
} MIVS_TDATE;

// The callback interface of the trade service object. The component calls it on a thread of
// its own, never on the thread of the call that caused it, and never after
// RemoveNotifyInProc (or the CCQuorApp's destruction) has returned. The return values are
// read by nobody: 0 is the convention. The order of the operations is fixed.
class IIQuorAppNotify {
 public:
  // 0: a tsInit or tsCall finished; its result waits under cookie until tsReleaseResult.
  // status: 0 when the result document arrived, negative when the channel failed and the
  // stored text is an error document of the component's own; reserved: 0.
  virtual int32_t OnCallResult(uint32_t cookie, int32_t status, int32_t reserved) = 0;
  // 1-3: service and call notices this component does not send.
  virtual int32_t OnCallProgress(uint32_t cookie, int32_t done, int32_t total,
                                 int32_t reserved) = 0;
  virtual int32_t OnServiceStatus(const char* service, int32_t status, int32_t reserved) = 0;
  virtual int32_t OnServiceEvent(const char* service, int32_t event, int32_t code, const char* text,
                                 int32_t reserved) = 0;
  // 4: an account's data changed at the broker.
  virtual int32_t OnAccountChange(const char* tsid, int32_t acc_type, const char* aid,
                                  int32_t reserved) = 0;
  // 5: orders of an account were added or removed (lists of trade types and order ids).
  virtual int32_t OnOrderListChange(const char* tsid, int32_t acc_type, const char* aid,
                                    const char* tt_list, const char* oid_list, int32_t action_flag,
                                    int32_t reserved) = 0;
  // 6: one order changed.
  virtual int32_t OnOrderChange(const char* tsid, int32_t acc_type, const char* aid,
                                int32_t tt_list, const char* comm_id1, const char* comm_id2,
                                const char* order_no, int32_t reserved1, int32_t reserved2,
                                int32_t action_flag) = 0;
  // 7: an account notice this component does not send.
  virtual int32_t OnAccountEvent(const char* tsid, int32_t acc_type, const char* aid, int32_t event,
                                 int32_t code, const char* text, const char* detail,
                                 int32_t reserved) = 0;
  // 8: connection state of message servers (comma-separated MsgIDs); status 100/101
  // connected, 200-202 disconnected, negative failed.
  virtual int32_t OnMsgServerStatus(const char* msg_ids, int32_t reserved, int32_t status) = 0;
  // 9: an event of message servers (comma-separated MsgIDs).
  virtual int32_t OnMsgServerEvent(const char* msg_ids, const char* text, int32_t number) = 0;
  // 10, 11: group notices this component does not send.
  virtual int32_t OnMsgGroupStatus(const char* msg_id, const char* group, int32_t status) = 0;
  virtual void OnIdle() = 0;
  // 12: an instant record pushed to a joined message group.
  virtual int32_t OnMsgInstantData(const char* msg_id, const char* group, const char* data) = 0;
  // 13: a group notice this component does not send.
  virtual int32_t OnMsgGroupEvent(const char* msg_id, const char* group, const char* text) = 0;
  // 14: a message pushed to a joined message group.
  virtual int32_t OnMsgData(const char* msg_id, const char* group, const char* data) = 0;

  virtual ~IIQuorAppNotify() = default;
};

// Starts the component: its log goes to log_path (file MIV_QuorObj_<date>.log). module:
// the loading module's handle, may be null; app_id and prog_id identify the caller in the
// log. Non-zero on success.
int QuorInit(void* module, const char* app_id, const char* prog_id, const char* log_path);
// Chooses the channel (see the top of this file) from channel_text. local_ip is what
// GetLocalIP answers ("127.0.0.1" when empty); user, password, product, extra and flag are
// logged and kept for the gateway channel. Replaces the previous channel; transport objects
// loaded before keep theirs. Non-zero on success; a refused text is logged.
int QuorInitData(const char* user, const char* password, const char* local_ip, const char* product,
                 const char* channel_text, const char* extra, int flag);
// Why this thread's last QuorInitData refused its channel text, so that the caller can say so
// in its own log; empty after a success. Copies at most size - 1 bytes and a NUL into text and
// answers the length of the whole reason.
int QuorGetInitError(char* text, int size);
// Remembers the service's type mask.
void QuorSetTSServiceType(const char* service, int type);
// Releases the channel and forgets every setting. Transport objects still alive keep their
// channel until they are destroyed.
void QuorFini();

// Lot-size data of the symbol tables, kept as given.
void SetQuorLotSizeData(const char* data);
void SetIQuorLotSize(IQuorLotSize* lot_size);
// Trade date of service for trade type nType; 0 when a pointer is null.
int QuorSetTDate(const char* service, int type, MIVS_TDATE* tdate);
// Sub trade type of an identifier and session of a sub trade type; 0 when service or id is
// null.
int QuorSetID2SubTT(const char* service, const char* id, int sub_tt, int value);
int QuorSetSubTT2Session(const char* service, int sub_tt, int session);
void QuorSetExecOrderType(int type);
// The session key of the last login.
void QuorSetAuth(const char* session_key);

// Message servers. Non-zero on success. flag and mode are kept for the gateway channel.
int QuorMsgConnect(int acc_type, const char* msg_id, const char* ip, int port, int flag,
                   const char* uid, const char* key, const char* password, const char* service,
                   int mode, const char* http_ip);
int QuorAddMsg(const char* msg_id, const char* group, int flag);
int QuorRemoveMsg(const char* msg_id, const char* group);
int QuorMsgDisconnect(const char* msg_id, int flag);
// An instant record seen by the library: block is the 282-byte block (MsgID at 0, group at
// 9, data at 26). *flag is 1 on entry; the component leaves it unchanged.
int QuorOnMsgNotify(const char* service, int acc_type, int kind, const char* block, const char* aid,
                    int32_t* flag);

// One transport object per trade service object.
class CCQuorApp {
 public:
  CCQuorApp();
  ~CCQuorApp();
  CCQuorApp(const CCQuorApp&) = delete;
  CCQuorApp& operator=(const CCQuorApp&) = delete;

  // Attaches the object to the channel QuorInitData chose; QUOR_E_NOT_READY when there is none.
  int32_t Load();
  // Registers a callback sink; *cookie identifies it for RemoveNotifyInProc.
  int32_t AddNotifyInProc(IIQuorAppNotify* sink, uint32_t* cookie);
  // Unregisters; when it returns no callback of that sink is running or will run (called
  // from inside a callback, it only prevents later ones).
  int32_t RemoveNotifyInProc(uint32_t cookie);

  // Initialises service; returns at once, OnCallResult(cookie) follows. *reserved is set to 0.
  int32_t tsInit(const char* service, uint32_t cookie, int32_t* reserved);
  // Sends a request document; returns at once, OnCallResult(cookie) follows.
  int32_t tsCall(const char* service, const char* request, uint32_t cookie);
  // The result document of cookie; QUOR_E_NOTFOUND before it arrived or after release.
  int32_t tsGetResult(uint32_t cookie, std::string& result);
  int32_t tsReleaseResult(uint32_t cookie);

  // The configuration fragment (<Data><Config>...) of an initialised service.
  int32_t tsGetConfig(const char* service, std::string& config);
  // The host (and port) of the broker's web services for an initialised service.
  int32_t tsGetServerInfo(const char* service, std::string& host);
  // The CA file a simulated broker's web services are signed with; empty for a real broker.
  int32_t tsGetTestCaFile(const char* service, std::string& path);
  int32_t tsGetSingleStockQuota(const char* service, const char* account, const char* stock,
                                std::string& result);
  // Fills *ca with the certificate last given to tsAddCA for account type type;
  // QUOR_E_NOTFOUND when there is none. uid is not used to choose.
  int32_t tsGetCA(const char* service, int32_t type, CAInfo* ca, const char* uid);
  int32_t tsAddAccount2(const char* service, AccInfo* account);
  int32_t tsClearAccount2(const char* service, AccInfo* account);
  int32_t tsAddCA(const char* service, CAInfo* ca);

  // The broker's clock as seconds since 1970-01-01 00:00 UTC; 0 when not loaded.
  int64_t GetServerTime();
  // This machine's address as given to QuorInitData; empty when not loaded.
  std::string GetLocalIP();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
