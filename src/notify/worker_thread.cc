#include "notify/worker_thread.h"

#include <system_error>

#include "support/log.h"

namespace {

// The worker waits without end; the helper's waits are bounded, so it waits in slices.
constexpr std::chrono::hours kWaitSlice{1};

}  // namespace

CWorkerThread::CWorkerThread(std::shared_ptr<okapa::NotifyWorkerHost> host,
                             std::chrono::milliseconds stop_timeout)
    : host_(std::move(host)), stop_timeout_(stop_timeout) {}

CWorkerThread::~CWorkerThread() { Stop(); }

bool CWorkerThread::Start() {
  if (thread_.joinable()) return true;
  try {
    auto signals = std::make_shared<Signals>();
    thread_ = std::thread(&CWorkerThread::Run, host_, signals);
    signals_ = std::move(signals);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CWorkerThread::Stop() {
  if (!thread_.joinable()) return;
  signals_->stop.Set();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // A sink stopping the hub from its own callback: the thread ends after this delivery.
    thread_.detach();
  } else if (signals_->exited.Wait(stop_timeout_)) {
    thread_.join();
  } else {
    g_Log(okapa::kLogError)
        .Write(
            "CWorkerThread::Stop() The worker did not stop within %d ms; it is left to end "
            "on its own.",
            static_cast<int>(stop_timeout_.count()));
    thread_.detach();
  }
  signals_.reset();
}

void CWorkerThread::Leave(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return;
  signals_->stop.Set();
  if (bound.count() > 0 && thread_.get_id() != std::this_thread::get_id()) {
    signals_->exited.Wait(bound);
  }
  thread_.detach();
  signals_.reset();
}

void CWorkerThread::Run(const std::shared_ptr<okapa::NotifyWorkerHost>& host,
                        const std::shared_ptr<Signals>& signals) {
  try {
    std::shared_ptr<CMsgQueue> queue = host->GetQueue();
    if (queue && host->ThreadBegin() >= 0) {
      Serve(*host, *queue, *signals);
      host->ThreadEnd();
    }
  } catch (...) {
    // Nothing may leave a thread's procedure; the hub's Dispatch already catches sinks.
    g_Log(okapa::kLogError).Write("CWorkerThread::Run() The worker ended on an exception.");
  }
  signals->exited.Set();
}

void CWorkerThread::Serve(okapa::NotifyWorkerHost& host, CMsgQueue& queue, Signals& signals) {
  for (;;) {
    // The stop event is first, so a stop wins over a backlog of messages.
    const int which = okapa::AutoResetEvent::WaitAny(signals.stop, queue.Event(), kWaitSlice);
    if (which == 0) return;
    if (which < 0) continue;
    std::unique_ptr<CNotifyMsg> msg = queue.Take();
    if (!msg) continue;
    const int result = host.Dispatch(*msg);
    msg.reset();
    // One signal stands for any number of adds: take the rest on the next passes.
    if (!queue.Empty()) queue.Event().Set();
    if (result < 0) return;
  }
}
