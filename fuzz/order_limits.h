#pragma once
// The order-limit registry the targets' order results and pushed order reports count against,
// installed once per process, with room for the account's orders of both Taiwan markets so
// that counting goes on for every input.

#include "refdata/order_limit_mgr.h"

namespace okapa::fuzz {

inline COrderLimitMgr& OrderLimits(const char* aid) {
  static COrderLimitMgr* const registry = [] {
    static COrderLimitMgr limits;
    okapa::SetOrderLimitRegistry(&limits);
    return &limits;
  }();
  registry->SetLimit(aid, 1, 1000);
  registry->SetLimit(aid, 2, 1000);
  return *registry;
}

}  // namespace okapa::fuzz
