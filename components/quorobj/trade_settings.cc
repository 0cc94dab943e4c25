/*
 * Stores the service's trading settings in maps keyed by service together with a type, id or sub
 * trade type, plus single values, all behind one mutex. Each setter overwrites the entry for its
 * key; Clear returns everything to its initial state; FindTDate reads a trade date back.
 */
#include "trade_settings.h"

namespace okapa::quorobj {

void TradeSettings::SetServiceType(const std::string& service, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  service_types_[service] = type;
}

void TradeSettings::SetTDate(const std::string& service, int type, const MIVS_TDATE& tdate) {
  std::lock_guard<std::mutex> lock(mutex_);
  tdates_[{service, type}] = tdate;
}

void TradeSettings::SetID2SubTT(const std::string& service, const std::string& id, int sub_tt,
                                int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pair holds (sub_tt, value); a second call for the same service and id replaces both.
  id_sub_tt_[{service, id}] = {sub_tt, value};
}

void TradeSettings::SetSubTT2Session(const std::string& service, int sub_tt, int session) {
  std::lock_guard<std::mutex> lock(mutex_);
  sub_tt_session_[{service, sub_tt}] = session;
}

void TradeSettings::SetExecOrderType(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  exec_order_type_ = type;
}

void TradeSettings::SetAuth(const std::string& session_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_key_ = session_key;
}

void TradeSettings::SetLotSizeData(const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  lot_size_data_ = data;
}

void TradeSettings::SetLotSizeSource(IQuorLotSize* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the pointer is kept: the caller must keep the source alive until it is replaced or
  // cleared.
  lot_size_source_ = source;
}

void TradeSettings::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  service_types_.clear();
  tdates_.clear();
  id_sub_tt_.clear();
  sub_tt_session_.clear();
  exec_order_type_ = 0;
  session_key_.clear();
  lot_size_data_.clear();
  lot_size_source_ = nullptr;
}

bool TradeSettings::FindTDate(const std::string& service, int type, MIVS_TDATE* tdate) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tdates_.find({service, type});
  if (it == tdates_.end()) return false;
  *tdate = it->second;
  return true;
}

}  // namespace okapa::quorobj
