/*
 * The engine reports pushes through a sink set in the constructor. Each push is converted by
 * FromEngine, which maps the kind and looks up the trade service that MsgConnect recorded for its
 * MsgID. Deliver then queues the push on worker_, which also runs InitService and Call. Jobs
 * capture their own copy of engine_, so the engine stays alive while they run. Delayed answers
 * wait in delays_ and are posted back to worker_. The destructor cuts the sink and stops delays_
 * before any member is destroyed.
 */
#include "sim_channel.h"

#include <utility>

namespace okapa::quorobj {

namespace {

// Message-server states as the transport reports them.
constexpr int32_t kStatusConnected = 100;
constexpr int32_t kStatusDisconnected = 200;

Push::Kind ChannelKind(sim::SimPush::Kind kind) {
  switch (kind) {
    case sim::SimPush::Kind::kInstantData:
      return Push::Kind::kInstantData;
    case sim::SimPush::Kind::kMessageData:
      return Push::Kind::kMessageData;
    case sim::SimPush::Kind::kOrderChange:
      return Push::Kind::kOrderChange;
    case sim::SimPush::Kind::kOrderListChange:
      return Push::Kind::kOrderListChange;
    case sim::SimPush::Kind::kAccountChange:
      return Push::Kind::kAccountChange;
  }
  // Reached only for a value outside the listed enumerators, which then reads as instant data.
  return Push::Kind::kInstantData;
}

Push ServerStatus(const std::string& msg_id, int32_t status) {
  Push push;
  push.kind = Push::Kind::kServerStatus;
  push.msg_ids = msg_id;
  push.number = status;
  return push;
}

}  // namespace

SimChannel::SimChannel(sim::Fixture fixture)
    : engine_(std::make_shared<sim::Engine>(std::move(fixture))) {
  // Pushes in one batch are queued in vector order, so the handler sees them in that order.
  engine_->SetPushSink([this](const std::vector<sim::SimPush>& pushes) {
    for (const sim::SimPush& push : pushes) Deliver(FromEngine(push));
  });
}

SimChannel::~SimChannel() {
  // The engine may outlive the channel (a job holds it): it must not reach this object.
  engine_->SetPushSink(nullptr);
  // Stopping here, in the destructor's body, happens before worker_ is destroyed, since worker_ is
  // the last member and goes first; a timer firing later would otherwise post to a destroyed
  // queue.
  delays_.Stop();
}

Push SimChannel::FromEngine(const sim::SimPush& from) {
  Push push;
  push.kind = ChannelKind(from.kind);
  push.msg_id = from.msg_id;
  push.group = from.group;
  push.text = from.data;
  push.acc_type = from.acc_type;
  push.aid = from.aid;
  push.tt = from.tt;
  // The single tt becomes a one-entry list in decimal text, for example 3 gives "3".
  push.tt_list = std::to_string(from.tt);
  push.oid_list = from.oid;
  push.comm_id1 = from.comm_id1;
  push.comm_id2 = from.comm_id2;
  push.order_no = from.order_no;
  push.action_flag = from.action_flag;
  // services_ is written by MsgConnect on the caller's thread, hence the lock; an unknown MsgID
  // leaves service at its default.
  std::lock_guard<std::mutex> lock(push_mutex_);
  auto it = services_.find(from.msg_id);
  if (it != services_.end()) push.service = it->second;
  return push;
}

void SimChannel::Deliver(Push push) {
  worker_.Post([this, push = std::move(push)] {
    // The handler is read when the job runs, not when it is queued, so a SetPushHandler call also
    // affects pushes already waiting. It is copied under the lock and called outside it.
    PushHandler handler;
    {
      std::lock_guard<std::mutex> lock(push_mutex_);
      handler = push_handler_;
    }
    if (handler) handler(push);
  });
}

bool SimChannel::InitService(const std::string& service, ServiceDone done) {
  std::shared_ptr<sim::Engine> engine = engine_;
  // The result is Post's: false once the worker is stopping, and then done is never called.
  return worker_.Post([engine, service, done = std::move(done)] {
    ServiceReply reply;
    reply.result = engine->InitService(service);
    reply.ok = true;
    reply.config = engine->ConfigFragment();
    reply.web_host = engine->WebHost();
    reply.test_ca_file = engine->WebCaFile();
    done(reply);
  });
}

bool SimChannel::Call(const std::string& service, const std::string& request, CallDone done) {
  std::shared_ptr<sim::Engine> engine = engine_;
  return worker_.Post([this, engine, request, done = std::move(done)] {
    sim::CallOutcome outcome = engine->Call(request);
    switch (outcome.fate) {
      case sim::CallOutcome::Fate::kDrop:
        // done is destroyed uncalled.
        return;  // the call never completes
      case sim::CallOutcome::Fate::kDelay:
        // Scheduled, not waited for: the worker goes on answering later calls meanwhile.
        delays_.After(outcome.delay, [this, done, result = std::move(outcome.result)] {
          // Posting back to worker_ keeps done on the worker thread, behind jobs already queued
          // when the delay ends.
          worker_.Post([done, result] { done(true, result); });
        });
        return;
      case sim::CallOutcome::Fate::kAnswer:
        done(true, outcome.result);
        return;
    }
  });
}

// These two calls go straight to the engine on the caller's thread, unordered with jobs queued on
// worker_.
std::string SimChannel::SingleStockQuota(const std::string& service, const std::string& account,
                                         const std::string& stock) {
  return engine_->SingleStockQuota(account, stock);
}

int64_t SimChannel::ServerTime() { return engine_->Now(); }

bool SimChannel::MsgConnect(const MsgServer& server) {
  if (server.msg_id.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(push_mutex_);
    // Recorded before the engine connects, so a push the engine sends right after connecting
    // already finds its service; a later connect replaces it.
    services_[server.msg_id] = server.service;
  }
  engine_->messages().Connect(server.msg_id);
  Deliver(ServerStatus(server.msg_id, kStatusConnected));
  return true;
}

bool SimChannel::MsgJoin(const std::string& msg_id, const std::string& group) {
  return engine_->messages().Join(msg_id, group);
}

bool SimChannel::MsgLeave(const std::string& msg_id, const std::string& group) {
  engine_->messages().Leave(msg_id, group);
  // Always reports success, whatever the engine did.
  return true;
}

bool SimChannel::MsgDisconnect(const std::string& msg_id) {
  if (!engine_->messages().Disconnect(msg_id)) return false;
  // After one of two connects is disconnected, the engine still reports the MsgID as connected, so
  // no status is sent.
  if (!engine_->messages().IsConnected(msg_id)) Deliver(ServerStatus(msg_id, kStatusDisconnected));
  return true;
}

void SimChannel::SetPushHandler(PushHandler handler) {
  std::lock_guard<std::mutex> lock(push_mutex_);
  push_handler_ = std::move(handler);
}

}  // namespace okapa::quorobj
