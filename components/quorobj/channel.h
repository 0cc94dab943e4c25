#pragma once
// What the transport needs from a way to reach the broker. One channel serves the whole
// process (QuorInitData picks it); every transport object shares it. Implementations are
// thread-safe. Completions and pushes run on a thread of the channel, never on the thread
// of the call that asked for them.

#include <cstdint>
#include <functional>
#include <string>

namespace okapa::quorobj {

// What a service initialisation answers.
struct ServiceReply {
  std::string result;    // the result document of the initialisation call
  bool ok = false;       // the service can be used; config and web_host are valid
  std::string config;    // configuration fragment: <Data><Config>...</Config></Data>
  std::string web_host;  // host[:port] of the broker's web services
  // PEM file of the CA that signed a simulated broker's web services; a real broker's
  // channel never sets it (its certificates chain to the system's roots).
  std::string test_ca_file;
};

// A message server to connect to, as the library describes it.
struct MsgServer {
  int acc_type = 0;
  std::string msg_id;
  std::string ip;
  int port = 0;
  std::string uid;
  std::string service;
  std::string http_ip;
};

// Something the broker pushes without being asked. Which fields are set depends on kind.
struct Push {
  enum class Kind {
    kServerStatus,
    kServerEvent,
    kInstantData,
    kMessageData,
    kAccountChange,
    kOrderListChange,
    kOrderChange,
  };
  Kind kind = Kind::kServerStatus;
  std::string msg_ids;  // kServerStatus, kServerEvent: comma-separated MsgIDs
  std::string msg_id;   // kInstantData, kMessageData
  std::string group;    // kInstantData, kMessageData
  std::string text;     // kServerEvent text; data of kInstantData and kMessageData
  int32_t number = 0;   // kServerStatus status; kServerEvent number
  // The change notices (kAccountChange, kOrderListChange, kOrderChange).
  std::string service;  // the trade service the account trades through (TSID)
  int32_t acc_type = 0;
  std::string aid;
  int32_t tt = 0;        // kOrderChange: the order's trade type
  std::string tt_list;   // kOrderListChange: trade types of the orders
  std::string oid_list;  // kOrderListChange: their order ids
  std::string comm_id1;  // kOrderChange: symbols of the order's legs
  std::string comm_id2;
  std::string order_no;     // kOrderChange
  int32_t action_flag = 0;  // kOrderListChange, kOrderChange
};

class Channel {
 public:
  using ServiceDone = std::function<void(const ServiceReply& reply)>;
  // answered false: the call got no answer (the connection was lost, it was never sent, or
  // its time ran out); result is then empty and the caller fails the call.
  using CallDone = std::function<void(bool answered, const std::string& result)>;
  using PushHandler = std::function<void(const Push& push)>;

  virtual ~Channel() = default;

  // Initialises service; done runs later on the channel's thread (reply.ok false and an empty
  // result when it got no answer). False: refused at once, done never runs.
  virtual bool InitService(const std::string& service, ServiceDone done) = 0;
  // Sends a request document; done runs later on the channel's thread with the result
  // document (an error document when the broker could not answer). False: refused at once,
  // done never runs.
  virtual bool Call(const std::string& service, const std::string& request, CallDone done) = 0;
  // The single-stock quota text of an account; empty when no answer came within the call
  // time-out.
  virtual std::string SingleStockQuota(const std::string& service, const std::string& account,
                                       const std::string& stock) = 0;
  // The broker's clock, seconds since 1970; 0 when no answer came within the call time-out.
  virtual int64_t ServerTime() = 0;

  // Message servers and groups. False when the channel refused.
  virtual bool MsgConnect(const MsgServer& server) = 0;
  virtual bool MsgJoin(const std::string& msg_id, const std::string& group) = 0;
  virtual bool MsgLeave(const std::string& msg_id, const std::string& group) = 0;
  virtual bool MsgDisconnect(const std::string& msg_id) = 0;
  // Where pushes go from now on (an empty handler drops them).
  virtual void SetPushHandler(PushHandler handler) = 0;
};

}  // namespace okapa::quorobj
