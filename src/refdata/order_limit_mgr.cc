/*
 * Holds each account's order limit in a map keyed by AID and type. Each record has a set of
 * counted order keys. Every method takes mutex_ and reaches a record through Find. CanOrder
 * compares the size of the set with the limit. RecordOrder, ForgetOrder and ResetOrders change the
 * set, and SetLimit creates the record or resets it. RegisterAccount hands an account to the query
 * runner, whose results count orders again through this registry. A process-wide atomic pointer
 * lets other code reach the registry without owning it.
 */
#include "refdata/order_limit_mgr.h"

#include <atomic>
#include <cstdio>

namespace {

std::string Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

std::string COrderLimitMgr::Key(const char* aid, int type) {
  char suffix[16];
  // Example: AID "123-456" with type 1 gives "123-456_1"; a null AID gives "_1". Sixteen bytes
  // hold the underscore, any int and the NUL.
  std::snprintf(suffix, sizeof suffix, "_%d", type);
  return Text(aid) + suffix;
}

COrderLimit* COrderLimitMgr::Find(const char* aid, int type) const {
  auto it = limits_.find(Key(aid, type));
  return it == limits_.end() ? nullptr : it->second.get();
}

void COrderLimitMgr::SetEnabled(int enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

int COrderLimitMgr::IsEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

int COrderLimitMgr::SetLimit(const char* aid, int type, int limit) {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (COrderLimit* record = Find(aid, type)) {
      record->m_nLimit = limit;
      record->m_orders.clear();
    } else {
      // A new record starts with no counted orders.
      limits_[Key(aid, type)] = std::make_unique<COrderLimit>(limit);
    }
    return 1;
  } catch (...) {
    // Building the key or inserting into the map can throw when memory runs out; the caller then
    // gets 0.
    return 0;
  }
}

int COrderLimitMgr::CanOrder(const char* aid, int type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return 1;
  const COrderLimit* record = Find(aid, type);
  if (record == nullptr) return 0;
  // The cast compares the set's size with the signed limit. A limit of 0 or less blocks every
  // order, and a limit of 3 with 3 counted keys gives 0.
  return static_cast<long long>(record->m_orders.size()) < record->m_nLimit ? 1 : 0;
}

int COrderLimitMgr::GetLimit(const char* aid, int type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return 0;
  const COrderLimit* record = Find(aid, type);
  return record != nullptr ? record->m_nLimit : 0;
}

void COrderLimitMgr::RecordOrder(const char* aid, int type, const char* key1, const char* key2) {
  // The strings are built before the lock is taken, so it is not held longer than needed.
  const std::string first = Text(key1), second = Text(key2);
  std::lock_guard<std::mutex> lock(mutex_);
  COrderLimit* record = Find(aid, type);
  if (record == nullptr) return;
  // Example: key1 "A" and key2 "B" with "B" counted: "B" is erased and "A" inserted, so the count
  // stays the same. Reporting "A" again adds nothing, since the set holds each key once.
  if (!second.empty()) record->m_orders.erase(second);
  if (!first.empty()) {
    record->m_orders.insert(first);
  } else if (!second.empty()) {
    record->m_orders.insert(second);
  }
}

void COrderLimitMgr::ForgetOrder(const char* aid, int type, const char* key1, const char* key2) {
  std::lock_guard<std::mutex> lock(mutex_);
  COrderLimit* record = Find(aid, type);
  if (record == nullptr) return;
  record->m_orders.erase(Text(key1));
  record->m_orders.erase(Text(key2));
}

void COrderLimitMgr::ResetOrders(const char* aid, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (COrderLimit* record = Find(aid, type)) record->m_orders.clear();
}

void COrderLimitMgr::RegisterAccount(const char* aid, int type, int query_orders) {
  if (!query_orders || (type != 1 && type != 2)) return;
  OrderQueryRunner runner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copying under the lock means a SetOrderQueryRunner during the call cannot replace the
    // function while it runs.
    runner = runner_;
  }
  // Outside the lock: the query's results count orders through this registry.
  if (runner) runner(Text(aid), type);
}

void COrderLimitMgr::SetOrderQueryRunner(OrderQueryRunner runner) {
  std::lock_guard<std::mutex> lock(mutex_);
  runner_ = std::move(runner);
}

namespace {

// Atomic so that stores and loads from different threads agree. It never owns the registry.
std::atomic<COrderLimitMgr*> g_order_limit_registry{nullptr};

}  // namespace

namespace okapa {

COrderLimitMgr* OrderLimitRegistry() { return g_order_limit_registry.load(); }

void SetOrderLimitRegistry(COrderLimitMgr* registry) { g_order_limit_registry.store(registry); }

}  // namespace okapa
