// okapa watch: every event of a logged-in, connected session, printed as it arrives.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "okapa/commands.h"
#include "okapa/output_table.h"
#include "okapa/output_text.h"
#include "okapa/session.h"

namespace okapa_cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// How often the waiting thread looks at the interrupt flag, which a signal handler can only
// set, not signal.
constexpr std::chrono::milliseconds kInterruptPoll(100);

// Keeps events from the delivery thread for the main thread to print.
class EventQueue : public ITradeAppEvents {
 public:
  void OnDataResponse(long nEventID, const std::string& sResponseData) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(nEventID, sResponseData);
    }
    arrived_.notify_one();
  }

  // The next event, waiting up to bound; false when none came.
  bool Next(std::chrono::milliseconds bound, std::pair<long, std::string>* event) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, bound, [this] { return !events_.empty(); })) return false;
    *event = std::move(events_.front());
    events_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<long, std::string>> events_;
};

void PrintEvent(const std::pair<long, std::string>& event, std::ostream& out) {
  out << "event " << event.first << ": " << event.second << "\n";
  DecodedOutput decoded;
  std::string error;
  if (!event.second.empty() && event.second[0] == '<' &&
      DecodeOutput(event.second, Escaping::kEscaped, &decoded, &error) &&
      !decoded.records.empty()) {
    out << RenderOutput(decoded, {}, "    ");
  }
  out.flush();  // a reader of a pipe sees each event as it comes
}

// The longest watch with --seconds: a year. The deadline is counted in the clock's
// nanoseconds, whose 64 bits a larger count of seconds could overflow; 0 watches without end.
constexpr long kMaxSeconds = 365L * 24 * 60 * 60;

// A count option: empty is 0 (no limit); false for text that is not a number from 0 to max.
bool ReadCount(const std::string& text, long max, long* value) {
  if (text.empty()) return true;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && errno == 0 && *value >= 0 && *value <= max;
}

}  // namespace

int RunWatch(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  SessionOptions options;
  std::vector<std::string> limits;
  std::vector<std::string> words;
  std::string error;
  long max_events = 0;
  long max_seconds = 0;
  if (!ReadOptions(argv, {"events", "seconds"}, &options, &limits, &words, &error) ||
      !words.empty() || !ReadCount(limits[0], std::numeric_limits<long>::max(), &max_events) ||
      !ReadCount(limits[1], kMaxSeconds, &max_seconds)) {
    if (!error.empty()) err << "okapa watch: " << error << "\n";
    err << "usage: okapa watch [--channel C] [--user U] [--password P | --password-stdin] "
           "[--events N] [--seconds S]\n"
           "N and S are whole numbers from 0 (no limit); S is at most "
        << kMaxSeconds << " (a year)\n";
    return 2;
  }
  g_interrupted = 0;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);

  EventQueue queue;
  TradeApp app;
  unsigned long cookie = 0;
  app.Advise(&queue, &cookie);
  int status = 0;
  {
    Session session(app, options);
    long connected = 0;
    if (!session.Open(Session::Stage::kLoggedIn, err)) {
      status = 1;
    } else if (app.Connect(connected); connected != 1) {
      err << "okapa watch: the message servers do not connect\n";
      status = 1;
    } else {
      out << "watching the events of " << options.user << " (Ctrl-C ends)\n";
      out.flush();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
      long printed = 0;
      std::pair<long, std::string> event;
      while (g_interrupted == 0 && (max_events == 0 || printed < max_events) &&
             (max_seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
        if (queue.Next(kInterruptPoll, &event)) {
          PrintEvent(event, out);
          ++printed;
        }
      }
      out << "watched " << printed << " event" << (printed == 1 ? "" : "s") << "\n";
      app.Disconnect();
    }
  }
  app.Unadvise(cookie);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return status;
}

}  // namespace okapa_cli
