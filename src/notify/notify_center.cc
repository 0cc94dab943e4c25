#include "notify/notify_center.h"

#include <charconv>
#include <cstdint>
#include <new>

#include "notify/notify_sinks.h"
#include "platform/apartment.h"
#include "platform/module_handle.h"
#include "support/log.h"

namespace {

// A pointer as bare lower-case hex digits, the same shape on 32- and 64-bit builds.
std::string PointerHex(const void* p) {
  char digits[2 * sizeof(uintptr_t) + 1] = {};
  const auto result =
      std::to_chars(digits, digits + sizeof(digits) - 1, reinterpret_cast<uintptr_t>(p), 16);
  return std::string(digits, result.ptr);
}

}  // namespace

// Whether this worker thread entered an apartment. Per thread, because a worker that did not
// stop in time may still run beside the next one.
thread_local bool t_in_apartment = false;
// Whether this thread is one of the hub's workers.
thread_local bool t_delivery_thread = false;

// The hub's side that the worker thread co-owns: the sinks and the queue of the current run.
class CNotifyCenter::Host : public okapa::NotifyWorkerHost {
 public:
  okapa::NotifySinks& Sinks() { return sinks_; }

  void SetQueue(std::shared_ptr<CMsgQueue> queue) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_ = std::move(queue);
  }

  std::shared_ptr<CMsgQueue> GetQueue() override {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return queue_;
  }
  // The COM event sink is called from this thread, which therefore lives in a
  // single-threaded apartment of its own.
  int ThreadBegin() override {
    t_delivery_thread = true;
    int rc = okapa::platform::EnterSingleThreadedApartment();
    t_in_apartment = rc >= 0;
    return rc < 0 ? rc : 0;
  }
  int Dispatch(const CNotifyMsg& msg) override { return sinks_.Deliver(msg); }
  void ThreadEnd() override {
    if (t_in_apartment) okapa::platform::LeaveApartment();
    t_in_apartment = false;
  }

 private:
  okapa::NotifySinks sinks_;
  std::mutex queue_mutex_;
  std::shared_ptr<CMsgQueue> queue_;
};

CNotifyCenter::CNotifyCenter(ZamoTradeObj* owner)
    : owner_(owner), host_(std::make_shared<Host>()) {}

CNotifyCenter::~CNotifyCenter() { Stop(); }

int CNotifyCenter::Start() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (worker_ && worker_->Running()) return 1;
  try {
    host_->SetQueue(std::make_shared<CMsgQueue>());
    auto worker = std::make_unique<CWorkerThread>(host_, stop_timeout_);
    if (worker->Start()) {
      worker_ = std::move(worker);
      return 1;
    }
  } catch (const std::bad_alloc&) {
  }
  worker_.reset();
  host_->SetQueue(nullptr);
  return 0;
}

void CNotifyCenter::Stop() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  worker_.reset();
  // A worker left running keeps its own reference; the last owner deletes the messages.
  host_->SetQueue(nullptr);
}

void CNotifyCenter::Unload() {
  // With the other threads ended there is nothing left to stop, and any lock they held (ours,
  // the heap's, the thread library's) stays held for good: touch nothing.
  if (okapa::platform::OtherThreadsEnded()) return;
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (worker_) {
    worker_->Leave(stop_timeout_);
    worker_.reset();
  }
  host_->SetQueue(nullptr);
}

void CNotifyCenter::AddEvent(std::shared_ptr<IZamoTradeNotify> sink) {
  const std::string hex = PointerHex(sink.get());
  host_->Sinks().SetEventSink(std::move(sink));
  g_Log(okapa::kLogInfo).Write("Add Event: %s", hex.c_str());
}

void CNotifyCenter::RemoveEvent(const IZamoTradeNotify* sink) {
  host_->Sinks().SetEventSink(nullptr);
  g_Log(okapa::kLogInfo).Write("Remove Event: %s", PointerHex(sink).c_str());
}

int CNotifyCenter::AddNotify(IZamoTradeNotify* sink) {
  try {
    host_->Sinks().Add(sink);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  g_Log(okapa::kLogInfo).Write("Add Notify: %s", PointerHex(sink).c_str());
  return 1;
}

void CNotifyCenter::RemoveNotify(IZamoTradeNotify* sink) {
  host_->Sinks().Remove(sink);
  g_Log(okapa::kLogInfo).Write("Remove Notify: %s", PointerHex(sink).c_str());
}

int CNotifyCenter::Post(int32_t nEventID, const std::string& sText) {
  try {
    if (std::shared_ptr<CMsgQueue> queue = host_->GetQueue()) {
      queue->Add(std::make_unique<CNotifyMsg>(nEventID, sText));
    }
  } catch (...) {
    // Posting threads belong to other components: out of memory drops the message.
  }
  return 1;
}

int CNotifyCenter::Dispatch(const CNotifyMsg& msg) { return host_->Dispatch(msg); }

bool CNotifyCenter::QueueEmpty() const {
  std::shared_ptr<CMsgQueue> queue = host_->GetQueue();
  return queue == nullptr || queue->Empty();
}

bool CNotifyCenter::OnDeliveryThread() { return t_delivery_thread; }

void CNotifyCenter::SetStopTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  stop_timeout_ = timeout;
}
