/*
 * Runs an owner's callbacks on a thread of its own until told to stop. Start hands the thread the
 * owner, the current signal pair and the shared interval. Run waits on the stop signal between
 * ticks and sets the exit signal when it leaves. Stop sets the stop signal, joins or detaches the
 * thread, and then installs a new signal pair.
 */
#include "refdata/timer_thread.h"

#include <system_error>

#include "support/log.h"

CTimerThread::CTimerThread(std::chrono::milliseconds stop_timeout) : stop_timeout_(stop_timeout) {}

CTimerThread::~CTimerThread() { Stop(); }

void CTimerThread::SetInterval(std::chrono::milliseconds interval) {
  *interval_ms_ = interval.count();
}

bool CTimerThread::Start(std::shared_ptr<Owner> owner) {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread(&CTimerThread::Run, std::move(owner), signals_, interval_ms_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CTimerThread::Stop() {
  if (!thread_.joinable()) return;
  signals_->stop.Set();
  // A tick that calls Stop would wait on its own exit signal forever, so the thread is detached
  // and simply ends once Run returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (signals_->exited.Wait(stop_timeout_)) {
    thread_.join();
  } else {
    g_Log(okapa::kLogError)
        .Write("CTimerThread::Stop() The timer did not stop within %d ms; it is left to end "
               "on its own.",
               static_cast<int>(stop_timeout_.count()));
    thread_.detach();
  }
  // This happens after a join and after a detach alike; a detached thread keeps its own reference
  // to the previous pair.
  signals_ = std::make_shared<Signals>();
}

void CTimerThread::Run(const std::shared_ptr<Owner>& owner, const std::shared_ptr<Signals>& signals,
                       const std::shared_ptr<Interval>& interval_ms) {
  try {
    if (owner->OnTimerStart() >= 0) {
      for (;;) {
        // The interval is read again on each pass, so a SetInterval made during a tick applies to
        // the very next wait.
        const std::chrono::milliseconds interval(interval_ms->load());
        if (signals->stop.Wait(interval)) break;
        if (owner->OnTimerTick() < 0) break;
      }
      owner->OnTimerEnd();
    }
  } catch (...) {
    g_Log(okapa::kLogError).Write("CTimerThread::Run() The timer ended on an exception.");
  }
  signals->exited.Set();
}
