#pragma once
// Order-count limits: for each account the most orders it may place through this library
// and the orders already counted against it. One registry per global trade object.
// Thread-safe: callers' threads and the transport's callback threads (pushed order reports)
// use it at the same time, so every operation takes the registry's lock.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class COrderLimit {
 public:
  explicit COrderLimit(int limit) : m_nLimit(limit) {}
  virtual ~COrderLimit() = default;

  int m_nLimit;
  // The counted order keys (each order once).
  std::set<std::string> m_orders;
};

class COrderLimitMgr {
 public:
  // Runs the order query of one account (AID, type code 1 or 2) so that orders placed
  // before the login are counted; set by the library's entry layer.
  using OrderQueryRunner = std::function<void(const std::string& aid, int type)>;

  COrderLimitMgr() = default;
  virtual ~COrderLimitMgr() = default;
  COrderLimitMgr(const COrderLimitMgr&) = delete;
  COrderLimitMgr& operator=(const COrderLimitMgr&) = delete;

  // Checking is on while enabled is non-zero (on at construction); while off every order
  // may be placed.
  void SetEnabled(int enabled);
  int IsEnabled() const;
  // Stores the account's limit; an existing record also forgets its counted orders.
  // Returns 1, 0 only when storing failed.
  int SetLimit(const char* aid, int type, int limit);
  // 1 when the account may place another order: always while disabled; never for an
  // account without a limit record; else while fewer orders than the limit are counted.
  int CanOrder(const char* aid, int type) const;
  // The account's limit; 0 while disabled or without a record.
  int GetLimit(const char* aid, int type) const;
  // Counts an order under key1 (key2 when key1 is empty); a count under key2 is replaced,
  // so a later report of the same order under its other key does not count it twice.
  // Nothing for an account without a record.
  void RecordOrder(const char* aid, int type, const char* key1, const char* key2);
  // Removes both keys from the account's counted orders.
  void ForgetOrder(const char* aid, int type, const char* key1, const char* key2);
  // Removes every counted order of the account.
  void ResetOrders(const char* aid, int type);
  // An account of a fresh login. With query_orders set, a stock (1) or futures (2)
  // account's orders are queried at once through the runner, which counts them again.
  void RegisterAccount(const char* aid, int type, int query_orders);
  void SetOrderQueryRunner(OrderQueryRunner runner);

 private:
  static std::string Key(const char* aid, int type);
  // REQUIRES: mutex_ held. Null when the account has no record.
  COrderLimit* Find(const char* aid, int type) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<COrderLimit>> limits_;
  int enabled_ = 1;
  OrderQueryRunner runner_;
};

namespace okapa {

// The registry of the global trade object, reached by the typed results that count orders;
// null until one is registered. Thread-safe; the registry must outlive its registration.
COrderLimitMgr* OrderLimitRegistry();
// Registers the registry OrderLimitRegistry answers (null: none).
void SetOrderLimitRegistry(COrderLimitMgr* registry);

}  // namespace okapa
