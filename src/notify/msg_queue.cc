/*
 * Each add, take or emptiness check holds the one mutex briefly, and Add sets the event only after
 * releasing it, so a woken worker finds the message already queued.
 */
#include "notify/msg_queue.h"

void CMsgQueue::Add(std::unique_ptr<CNotifyMsg> msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(msg));
  }
  event_.Set();
}

std::unique_ptr<CNotifyMsg> CMsgQueue::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (messages_.empty()) return nullptr;
  std::unique_ptr<CNotifyMsg> head = std::move(messages_.front());
  messages_.pop_front();
  return head;
}

bool CMsgQueue::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.empty();
}
