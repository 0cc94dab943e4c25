#include "sim_channel.h"

#include <utility>

namespace okapa::quorobj {

SimChannel::SimChannel(sim::Fixture fixture)
    : engine_(std::make_shared<sim::Engine>(std::move(fixture))) {}

SimChannel::~SimChannel() { delays_.Stop(); }

bool SimChannel::InitService(const std::string& service, ServiceDone done) {
  std::shared_ptr<sim::Engine> engine = engine_;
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
        return;  // the call never completes
      case sim::CallOutcome::Fate::kDelay:
        // Scheduled, not waited for: the worker goes on answering later calls meanwhile.
        delays_.After(outcome.delay, [this, done, result = std::move(outcome.result)] {
          worker_.Post([done, result] { done(result); });
        });
        return;
      case sim::CallOutcome::Fate::kAnswer:
        done(outcome.result);
        return;
    }
  });
}

std::string SimChannel::SingleStockQuota(const std::string& service, const std::string& account,
                                         const std::string& stock) {
  return engine_->SingleStockQuota(account, stock);
}

int64_t SimChannel::ServerTime() { return engine_->Now(); }

bool SimChannel::MsgConnect(const MsgServer& server) {
  if (server.msg_id.empty()) return false;
  engine_->messages().Connect(server.msg_id);
  return true;
}

bool SimChannel::MsgJoin(const std::string& msg_id, const std::string& group) {
  return engine_->messages().Join(msg_id, group);
}

bool SimChannel::MsgLeave(const std::string& msg_id, const std::string& group) {
  engine_->messages().Leave(msg_id, group);
  return true;
}

bool SimChannel::MsgDisconnect(const std::string& msg_id) {
  return engine_->messages().Disconnect(msg_id);
}

void SimChannel::SetPushHandler(PushHandler handler) {
  std::lock_guard<std::mutex> lock(push_mutex_);
  push_handler_ = std::move(handler);
}

}  // namespace okapa::quorobj
