#pragma once
// The state of one transport object that outlives calls in flight: results waiting by cookie,
// the callback sinks, the initialised services and the login's records. Completions hold it
// weakly, so a completion that arrives after the transport object went is dropped.
// Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "account_book.h"
#include "channel.h"
#include "notify_sinks.h"
#include "result_store.h"

namespace okapa::quorobj {

class QuorSession {
 public:
  // A call finished: keeps result under cookie, then tells every sink; drops it again when
  // every sink answered that it does not know the cookie.
  void Complete(uint32_t cookie, const std::string& result, int32_t status);
  // A service initialisation finished: keeps what it answered, then as Complete.
  void CompleteService(const std::string& service, uint32_t cookie, const ServiceReply& reply);
  // What the initialisation of service answered; false when it has not finished (or failed).
  bool FindService(const std::string& service, ServiceReply* reply) const;
  // Calls the sinks' callback for push (message-server states and events, pushed data,
  // change notices).
  void DeliverPush(const Push& push);

  ResultStore& results() { return results_; }
  NotifySinks& sinks() { return sinks_; }
  AccountBook& accounts() { return accounts_; }

 private:
  ResultStore results_;
  NotifySinks sinks_;
  AccountBook accounts_;
  mutable std::mutex services_mutex_;
  std::map<std::string, ServiceReply> services_;
};

}  // namespace okapa::quorobj
