#pragma once
// Which accounts may use this interface at all, as the broker's permit server answers once
// per login, and the order limits that answer carries for the order-limit registry.
// Thread-safe: logins and logouts of several users may run on different threads.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "result/permit_check.h"

class CHttpClient;
class COrderLimitMgr;

// Account type texts of the permit list: 1 "S", 2 "F", 3 "HK". Any other code gives an
// empty text; any other text (compared ignoring case) gives -1.
std::string AccountTypeText(int type);
int AccountTypeCode(const std::string& text);

class CPermitControl : public IPermitCheck {
 public:
  // Where the limits of a reply go; may answer null (then no limit is stored).
  using LimitRegistry = std::function<COrderLimitMgr*()>;

  // base_url is the permit server's prefix, ending with '/'. Checking is off until
  // SetEnabled.
  CPermitControl(std::string base_url, LimitRegistry registry);
  ~CPermitControl() override;
  CPermitControl(const CPermitControl&) = delete;
  CPermitControl& operator=(const CPermitControl&) = delete;

  void SetEnabled(int enabled) { enabled_ = enabled; }
  int IsEnabled() override { return enabled_; }
  // Asks the server which accounts of p0 are permitted. 1 when checking is off, or when
  // the reply parsed and the permitted list is not empty (keys of earlier logins stay).
  int Query(const std::string& p0);
  // Adds the reply's permit keys and stores its limits. 0 for a reply that is not a
  // Result document with Code 0.
  int ParseXML(const std::string& text);
  int IsPermitted(const char* aid, int type) override;
  // Removes the account's first permit key; 1 when there was one.
  int RemovePermit(const char* aid, int type);

  // A copy of the permitted keys, in the order they were added.
  std::vector<std::string> Permitted() const;
  // The fetch time-out of Query (120000 ms unless changed).
  void SetTimeout(uint32_t timeout_ms) { timeout_ms_ = timeout_ms; }

 private:
  // REQUIRES: mutex_ held.
  void AddPiece(const std::string& piece);
  void StoreLimit(const std::string& limit_text, int limit);

  std::string base_url_;
  LimitRegistry registry_;
  // The client keeps one reply at a time: logins of several users take turns with it.
  std::mutex client_mutex_;
  std::unique_ptr<CHttpClient> client_;
  mutable std::mutex mutex_;  // guards permitted_
  std::vector<std::string> permitted_;
  std::atomic<int> enabled_{0};
  uint32_t timeout_ms_ = 120000;
};
