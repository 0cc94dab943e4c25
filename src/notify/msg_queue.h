#pragma once
// The messages the hub delivers and the first-in-first-out queue that carries them from the
// posting threads to the worker thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "support/auto_reset_event.h"

// One queued notification: an event id and its text, handed to the sinks unchanged. Owned
// by the queue until taken, then by the worker until delivered.
class CNotifyMsg {
 public:
  CNotifyMsg(int32_t nEventID, std::string sText) : event_id_(nEventID), text_(std::move(sText)) {}
  virtual ~CNotifyMsg() = default;
  CNotifyMsg(const CNotifyMsg&) = delete;
  CNotifyMsg& operator=(const CNotifyMsg&) = delete;

  int32_t EventId() const { return event_id_; }
  const std::string& Text() const { return text_; }

 private:
  int32_t event_id_;
  std::string text_;
};

// Thread-safe. The queue's lock is held only to add or take one message, never while a
// message is delivered. Destroying the queue deletes every message still in it, undelivered.
class CMsgQueue {
 public:
  CMsgQueue() = default;
  CMsgQueue(const CMsgQueue&) = delete;
  CMsgQueue& operator=(const CMsgQueue&) = delete;

  // Appends msg and sets the event. Throws std::bad_alloc when the queue cannot grow (msg is
  // deleted then).
  void Add(std::unique_ptr<CNotifyMsg> msg);
  // The head message, removed from the queue; null when the queue is empty.
  std::unique_ptr<CNotifyMsg> Take();
  bool Empty() const;
  // Set whenever a message is added; initially not signalled.
  okapa::AutoResetEvent& Event() { return event_; }

 private:
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<CNotifyMsg>> messages_;
  okapa::AutoResetEvent event_;
};
