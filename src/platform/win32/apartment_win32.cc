#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/apartment.h"

namespace okapa::platform {
namespace {

// Holds the multithreaded apartment by keeping one thread of its own in it. A thread, rather
// than the caller's membership, because start-up and shut-down may run on different threads:
// an apartment can be left only by the thread that joined it.
class ApartmentKeeper {
 public:
  ApartmentKeeper() = default;
  ApartmentKeeper(const ApartmentKeeper&) = delete;
  ApartmentKeeper& operator=(const ApartmentKeeper&) = delete;
  // Holds left at unload belong to a process that is ending: its threads are gone or going,
  // and a join here could wait for ever.
  ~ApartmentKeeper() {
    if (thread_.joinable()) thread_.detach();
  }

  bool Hold() {
    std::lock_guard<std::mutex> lock(holds_mutex_);
    if (holds_ == 0 && !Start()) return false;
    ++holds_;
    return true;
  }

  void Release() {
    std::lock_guard<std::mutex> lock(holds_mutex_);
    if (holds_ == 0 || --holds_ > 0) return;
    {
      std::lock_guard<std::mutex> keeper(keeper_mutex_);
      stop_ = true;
    }
    keeper_cv_.notify_all();
    thread_.join();
  }

  bool Held() const { return holds_.load() > 0; }

 private:
  enum class State { kStarting, kIn, kFailed };

  // Starts a keeper and waits until it has joined the apartment. REQUIRES: holds_mutex_.
  bool Start() {
    {
      std::lock_guard<std::mutex> keeper(keeper_mutex_);
      stop_ = false;
      state_ = State::kStarting;
    }
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    std::unique_lock<std::mutex> keeper(keeper_mutex_);
    keeper_cv_.wait(keeper, [this] { return state_ != State::kStarting; });
    const bool in = state_ == State::kIn;
    keeper.unlock();
    if (!in) thread_.join();
    return in;
  }

  void Run() {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> keeper(keeper_mutex_);
    state_ = SUCCEEDED(joined) ? State::kIn : State::kFailed;
    keeper_cv_.notify_all();
    if (FAILED(joined)) return;
    keeper_cv_.wait(keeper, [this] { return stop_; });
    keeper.unlock();
    CoUninitialize();
  }

  std::mutex holds_mutex_;  // serialises Hold and Release; guards thread_
  std::atomic<int> holds_{0};
  std::thread thread_;
  std::mutex keeper_mutex_;  // guards the two fields below, shared with the keeper thread
  std::condition_variable keeper_cv_;
  bool stop_ = false;
  State state_ = State::kStarting;
};

ApartmentKeeper& Keeper() {
  static ApartmentKeeper keeper;
  return keeper;
}

}  // namespace

int EnterSingleThreadedApartment() {
  // S_FALSE (already initialised) counts as success and is balanced like S_OK.
  return static_cast<int>(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void LeaveApartment() { CoUninitialize(); }

bool HoldProcessApartment() { return Keeper().Hold(); }
void ReleaseProcessApartment() { Keeper().Release(); }
bool ProcessApartmentHeld() { return Keeper().Held(); }

}  // namespace okapa::platform
