#pragma once
// The channel to a broker's gateway over one TCP connection (docs/protocol.md). The
// connection lives on the channel's own io thread; completions and pushes are handed to the
// caller's code on a second thread of the channel, in the order they came, so a slow callback
// never delays heartbeats.
//
// Nothing is resent: a lost connection (closed by the peer, a close frame, a broken frame, a
// silent peer) fails every waiting call at once, and the log says of each whether it had been
// sent. Then the channel reconnects with backoff, initialises its services again, resumes
// every session it carried a login for with the session key (never a password), re-joins its
// groups asking for what it missed, and drops the pushes it had already seen.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "channel_address.h"

namespace okapa::quorobj {

class NetChannel : public Channel {
 public:
  // Connects to address and exchanges hellos within its connect_ms. Null when that failed,
  // with *error saying why ("cannot connect to 127.0.0.1:9: Connection refused").
  static std::shared_ptr<NetChannel> Open(const ChannelAddress& address, std::string* error);
  ~NetChannel() override;

  bool InitService(const std::string& service, ServiceDone done) override;
  bool Call(const std::string& service, const std::string& request, CallDone done) override;
  std::string SingleStockQuota(const std::string& service, const std::string& account,
                               const std::string& stock) override;
  int64_t ServerTime() override;

  bool MsgConnect(const MsgServer& server) override;
  bool MsgJoin(const std::string& msg_id, const std::string& group) override;
  bool MsgLeave(const std::string& msg_id, const std::string& group) override;
  bool MsgDisconnect(const std::string& msg_id) override;
  void SetPushHandler(PushHandler handler) override;

  // True while calls can be sent (connected, and resumed after a reconnection).
  bool connected() const;

 private:
  class Link;
  explicit NetChannel(const ChannelAddress& address);

  std::unique_ptr<Link> link_;
};

}  // namespace okapa::quorobj
