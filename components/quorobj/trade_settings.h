#pragma once
// Settings the library hands the component for the trading service: trade dates, sub trade
// types and sessions, the execution order type, lot sizes, the session key and the service
// types. The gateway channel sends them on; the simulator does not need them. Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "quorobj.h"

namespace okapa::quorobj {

class TradeSettings {
 public:
  void SetServiceType(const std::string& service, int type);
  void SetTDate(const std::string& service, int type, const MIVS_TDATE& tdate);
  void SetID2SubTT(const std::string& service, const std::string& id, int sub_tt, int value);
  void SetSubTT2Session(const std::string& service, int sub_tt, int session);
  void SetExecOrderType(int type);
  void SetAuth(const std::string& session_key);
  void SetLotSizeData(const std::string& data);
  void SetLotSizeSource(IQuorLotSize* source);
  // Forgets everything.
  void Clear();

  // For diagnostics and tests: the trade date of (service, type); false when none was set.
  bool FindTDate(const std::string& service, int type, MIVS_TDATE* tdate) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> service_types_;
  std::map<std::pair<std::string, int>, MIVS_TDATE> tdates_;
  std::map<std::pair<std::string, std::string>, std::pair<int, int>> id_sub_tt_;
  std::map<std::pair<std::string, int>, int> sub_tt_session_;
  int exec_order_type_ = 0;
  std::string session_key_;
  std::string lot_size_data_;
  IQuorLotSize* lot_size_source_ = nullptr;  // the caller's; never owned
};

}  // namespace okapa::quorobj
