#pragma once
// A customer trading on a server that is killed (SIGKILL) with an order in flight and started
// again on its state: the call in flight and a call made while the server is down fail at
// once, the library comes back by itself, and every order's reports and fills arrive exactly
// once, as the restarted server's book has them. Shared by the test suite, which kills and
// restarts okapa-sim itself, and by a program built on the shipped module alone, which asks
// the driver that started it to (a Windows build cannot signal a Linux process). Needs only
// the public header and the standard library.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/answer_fields.h"
#include "zamotrade/zamotrade.h"

namespace okapa_net_test {

using okapa_test::FirstRecord;
using okapa_test::Header;
using okapa_test::Record;
using okapa_test::Records;

// The built-in customers without order-count permits, so that a hundred orders are allowed.
inline constexpr char kUser[] = "A123456789";
inline constexpr char kAid[] = "9801-1234567";
inline constexpr char kPassword[] = "okapa1234";
inline constexpr std::chrono::seconds kBound(30);

// Even orders rest below the market (2330 stands at 229); odd ones cross it and fill at once.
// Both prices are on the tick and within the day's limits.
inline std::string PlaceOrder(int i) {
  std::string answer;
  ZamoTradeStock_NewOrder(kAid, 0, 0, 0, 1, "2330", 1000, 0, i % 2 == 0 ? "210" : "240", "", 0, 0,
                          "", answer);
  return answer;
}

inline bool Placed(const std::string& answer) {
  return Header(answer, "rc") == "1" && FirstRecord(answer)["F0"] == "1";
}

// What the library pushed about the account's stock orders: instant reports by order no and
// fill messages by match number, and the message servers' states (event 1) in order.
class PushTally : public IZamoTradeNotify {
 public:
  int OnNotify(long id, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id == 1) statuses_.push_back(text);
    if (id == 100) Count(text);
    changed_.notify_all();
    return 0;
  }
  // Waits until ready holds, within kBound.
  template <typename Ready>
  bool WaitUntil(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return ready(*this); });
  }
  // Copies taken under the lock, for a test to look at while pushes may still come.
  std::vector<std::string> Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals;
  }
  std::vector<std::string> Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::string Counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return "reports of " + std::to_string(reports.size()) + " orders, fills of " +
           std::to_string(fills.size()) + " match numbers";
  }
  // How many states of the stock message server (account type 1) said connected.
  int Connections() const { return Count(statuses_, "1,1"); }
  int Losses() const { return Count(statuses_, "1,0"); }

  std::map<std::string, int> reports;   // order no -> instant reports
  std::map<std::string, int> fills;     // match no -> fill messages
  std::vector<std::string> arrivals;    // order no of each instant report, as they came
  std::vector<std::string> statuses_;

 private:
  static int Count(const std::vector<std::string>& texts, const std::string& text) {
    int n = 0;
    for (const std::string& t : texts) n += t == text ? 1 : 0;
    return n;
  }
  // The fields of a text's first "<F0=..|F1=..>" group. Read without std::regex: this runs on
  // the library's delivery thread, and the regex compiler's shared character table is written
  // lazily by whichever thread comes first.
  static std::map<std::string, std::string> FirstFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    const size_t open = text.find("<F0=");
    const size_t close = open == std::string::npos ? open : text.find('>', open);
    if (close == std::string::npos) return fields;
    size_t at = open + 1;
    while (at < close) {
      size_t end = text.find('|', at);
      if (end == std::string::npos || end > close) end = close;
      const size_t eq = text.find('=', at);
      if (eq < end) fields[text.substr(at, eq - at)] = text.substr(eq + 1, end - eq - 1);
      at = end + 1;
    }
    return fields;
  }
  // A stock instant report carries its market's mark "S" in F20; a fill message has none, and
  // its match number in F13.
  void Count(const std::string& text) {
    std::map<std::string, std::string> r = FirstFields(text);
    if (r["F0"] != kAid || r["F1"] != "03") return;
    if (r["F20"] == "S") {
      ++reports[r["F5"]];
      arrivals.push_back(r["F5"]);
    } else {
      ++fills[r["F13"]];
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
};

// The book of the account as the server answers it: order no -> instant reports its events
// make (placing, each change, each fill), and the match numbers of its fills. False, with
// *failure saying why, when a query was not answered.
inline bool ReadBook(std::map<std::string, int>* reports, std::map<std::string, int>* fills,
                     std::string* failure) {
  std::string orders, matches;
  if (ZamoTradeSetEchoType(2, 0) != 1 ||  // queries answer synchronously
      ZamoTradeStock_QueryOrder(kAid, 1, orders) != 1 ||
      ZamoTradeStock_QueryMatch(kAid, 1, matches) != 1) {
    *failure = "the book was not answered: " + orders + " " + matches;
    return false;
  }
  for (Record& order : Records(orders)) {
    (*reports)[order["F15"]] = 1 + std::stoi(order["F21"]) + std::stoi(order["F18"]);
  }
  for (Record& fill : Records(matches)) ++(*fills)[fill["F10"]];
  return true;
}

// The texts of what went wrong, in order; empty when everything held.
class Failures {
 public:
  // Records what when ok is false; returns ok.
  bool Check(bool ok, const std::string& what) {
    if (!ok) texts_.push_back(what);
    return ok;
  }
  bool empty() const { return texts_.empty(); }
  std::string Text() const {
    std::string text;
    for (const std::string& t : texts_) text += t + "\n";
    return text;
  }

 private:
  std::vector<std::string> texts_;
};

// Runs the kill and the restart on a library started on the server (a call time-out longer
// than any wait here), with the user logged in and the stock message server connected once,
// as tally has heard. kill ends the server or has it ended (it may return first); restart
// brings it back on the same port and state, true when it did. Returns what failed, or "".
inline std::string KillAndRestart(PushTally& tally, const std::function<void()>& kill,
                                  const std::function<bool()>& restart) {
  using Clock = std::chrono::steady_clock;
  Failures failures;
  int placed = 0;
  for (; placed < 50; ++placed) {
    const std::string answer = PlaceOrder(placed);
    if (!failures.Check(Placed(answer), "order " + std::to_string(placed) + ": " + answer)) {
      return failures.Text();
    }
  }

  // A trader goes on placing while the server dies under it: its call in flight fails at
  // once, whether or not the server had taken the order.
  std::atomic<int> more{0};
  std::atomic<bool> stopped{false};
  std::string failure;
  Clock::duration failed_after{};
  std::thread trader([&] {
    for (int i = placed; i < placed + 10000; ++i) {
      const auto start = Clock::now();
      const std::string answer = PlaceOrder(i);
      if (!Placed(answer)) {
        failed_after = Clock::now() - start;
        failure = answer;
        stopped = true;
        return;
      }
      ++more;
    }
  });
  while (more < 5 && !stopped) std::this_thread::yield();
  kill();
  trader.join();
  failures.Check(Header(failure, "err") == "9001", "the call in flight ended with: " + failure);
  failures.Check(failed_after < std::chrono::seconds(5), "the call in flight failed late");
  if (!failures.Check(tally.WaitUntil([](const PushTally& t) { return t.Losses() == 1; }),
                      "no loss of the message server was told")) {
    return failures.Text();
  }

  // While it is down a call fails at once, never sent.
  const auto start = Clock::now();
  const std::string down = PlaceOrder(1);
  failures.Check(Header(down, "err") == "9001", "a call while down answered: " + down);
  failures.Check(Clock::now() - start < std::chrono::seconds(5), "a call while down was slow");

  if (!failures.Check(restart(), "the server did not start again")) return failures.Text();
  if (!failures.Check(tally.WaitUntil([](const PushTally& t) { return t.Connections() == 2; }),
                      "the message server did not come back")) {
    return failures.Text();
  }
  for (int i = 0; i < 50; ++i) {
    const std::string answer = PlaceOrder(i);
    if (!failures.Check(Placed(answer), "order " + std::to_string(i) + " after the restart: " +
                                            answer)) {
      return failures.Text();
    }
  }

  std::map<std::string, int> reports, fills;
  const bool read = ReadBook(&reports, &fills, &failure);
  if (!failures.Check(read, failure)) return failures.Text();
  failures.Check(reports.size() >= 100,
                 "the book has " + std::to_string(reports.size()) + " orders, not over 100");
  // Everything the book holds arrives, and nothing more: a report or fill twice, or one lost
  // with the connection, shows as a count that differs.
  const bool all = tally.WaitUntil([&](const PushTally& t) {
    return t.reports == reports && t.fills == fills;
  });
  failures.Check(all, "heard " + tally.Counts() + "; the book has " +
                          std::to_string(reports.size()) + " orders and " +
                          std::to_string(fills.size()) + " fills");
  return failures.Text();
}

}  // namespace okapa_net_test
