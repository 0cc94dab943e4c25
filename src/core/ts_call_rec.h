#pragma once
// One pending call of the trade service object: created when a request is sent, found by
// its cookie when the transport reports the result, and deleted once the result has been
// collected. The done event is the only member touched by two threads (the caller waits
// on it, the transport's thread sets it); the other fields are written before the record
// is published in the pending-call map and only read afterwards.

#include <atomic>
#include <cstdint>
#include <string>

#include "support/auto_reset_event.h"

class CTSCallRec {
 public:
  // What kind of call the record stands for; the kind picks the event id that delivers an
  // asynchronous result.
  enum Kind { kInternal = 0, kOrder = 1, kQuery = 2, kMix = 3 };

  // Seconds a synchronous caller waits for the result.
  static constexpr int kDefaultTimeout = 120;

  CTSCallRec(int cmd, int subCmd, uint16_t cookie, int kind, int async)
      : m_nCmd(cmd), m_nSubCmd(subCmd), m_nCookie(cookie), m_nKind(kind), m_nAsync(async) {}
  CTSCallRec(const CTSCallRec&) = delete;
  CTSCallRec& operator=(const CTSCallRec&) = delete;

  int m_nCmd;
  int m_nSubCmd;
  uint16_t m_nCookie;
  // Set when the transport reports the result; not signalled at first.
  okapa::AutoResetEvent m_doneEvent;
  // Set before m_doneEvent when the transport reports that no answer will come.
  std::atomic<bool> m_bFailed{false};
  int m_nTimeout = kDefaultTimeout;
  int m_nKind;
  // 1 when the result goes out through the notification hub instead of to a waiter.
  int m_nAsync;
  // The request's first account identifier; empty when the request has none.
  std::string m_strAID;
};
