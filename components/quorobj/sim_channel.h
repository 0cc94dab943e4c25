#pragma once
// The channel to the broker simulator linked into this process. Requests are answered by the
// simulator's engine on the channel's own worker thread, in the order they were sent, unless
// the fixture drops a call (it never completes) or delays its answer (it completes later, on
// the same worker thread). Pushes - message-server states and what the engine reports about
// order events to joined groups - are delivered on that worker thread too, in the order they
// came about; connecting a message server reports status 100, the last disconnect 200.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "channel.h"
#include "sim/engine.h"
#include "sim/timer_queue.h"
#include "work_queue.h"

namespace okapa::quorobj {

class SimChannel : public Channel {
 public:
  explicit SimChannel(sim::Fixture fixture);
  ~SimChannel() override;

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

  // The simulator behind the channel, for tests that compare its book with what the library
  // answered.
  std::shared_ptr<sim::Engine> engine() const { return engine_; }

 private:
  // Hands push to the handler on the worker thread.
  void Deliver(Push push);
  // The engine's push as the channel's, the trade service filled in from the connection.
  Push FromEngine(const sim::SimPush& push);

  std::shared_ptr<sim::Engine> engine_;
  std::mutex push_mutex_;
  PushHandler push_handler_;
  std::map<std::string, std::string> services_;  // MsgID -> service of its last connect
  // Holds delayed answers until they are due, then hands them to worker_. Stopped first (by
  // the destructor), destroyed after worker_, whose jobs schedule on it.
  sim::TimerQueue delays_;
  WorkQueue worker_;  // last: stopped first, before what its jobs use
};

}  // namespace okapa::quorobj
