// The transport component driven through its public header, as the trade service object
// drives it: channel choice, completions on the transport's thread, results by cookie,
// configuration, and the end of callbacks when a sink goes.

#include "quorobj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mivlog.h"
#include "platform/xml.h"

namespace fs = std::filesystem;
using okapa::platform::ParseXml;
using okapa::platform::XmlNode;

namespace {

// Every wait in the sinks and in the tests gives up after this bound. A completion that never
// arrives then shows as a failed expectation rather than a hung test.
constexpr auto kBound = std::chrono::seconds(20);
const std::string kService = "OKAPA";
// SubCmd 99 is a request the tests expect the simulator to answer with a non-zero Code and an
// Error element. The concurrent test relies on this for its odd cookies.
const std::string kUnknownRequest =
    "<Request Cmd='2' SubCmd='99' UseCache='0' ExecDelayTime='0'></Request>";
// This is the request whose completion the concurrent test expects to carry Code "0". It uses the
// even cookies.
const std::string kInitRequest =
    "<Request Cmd='1' SubCmd='1' UseCache='0' ExecDelayTime='0'>"
    "</Request>";

// Fixture paths sit in the sim directory under OKAPA_TEST_DATA. A name that does not exist there
// still yields a path, and the channel test counts on that to be refused.
std::string DataFile(const std::string& name) {
  return std::string(OKAPA_TEST_DATA) + "/sim/" + name;
}

// Records every completion with the thread it came on; waits for a number of them.
class RecordingSink : public IIQuorAppNotify {
 public:
  // BeforeCompletion runs before mutex_ is taken, so a subclass can hold the completion without
  // blocking waiters on this sink. The map keeps only the latest thread per cookie, but count_
  // rises on every call, so a repeated cookie adds to the count and not to the map.
  int32_t OnCallResult(uint32_t cookie, int32_t status, int32_t reserved) override {
    BeforeCompletion();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completions_[cookie] = std::this_thread::get_id();
      ++count_;
    }
    // The notify comes after the lock is released. Every waiter re-checks its own predicate,
    // whether it waits for a count, a cookie or statuses.
    changed_.notify_all();
    return 0;
  }

  // True once count completions have arrived, false when the bound ran out first.
  bool WaitForCount(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With a predicate, wait_for returns the predicate's value when the bound runs out. A timeout
    // therefore reads as false, not as an error.
    return changed_.wait_for(lock, kBound, [&] { return count_ >= count; });
  }
  bool WaitFor(uint32_t cookie) {
    std::unique_lock<std::mutex> lock(mutex_);
    // This only tests that the cookie has been seen. Completions that arrived earlier for other
    // cookies do not matter.
    return changed_.wait_for(lock, kBound, [&] { return completions_.count(cookie) != 0; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // The (MsgID list, status) pairs in arrival order, once there are at least count of them;
  // what has arrived when the bound ran out otherwise.
  std::vector<std::pair<std::string, int32_t>> WaitForServerStatuses(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The timeout result is ignored on purpose. Callers compare the returned vector whole, so a
    // shortfall shows up as a mismatch that prints what did arrive.
    changed_.wait_for(lock, kBound, [&] { return server_statuses_.size() >= count; });
    return server_statuses_;
  }
  std::thread::id thread_of(uint32_t cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts a default thread id for a cookie that has not completed. Asking too early
    // therefore yields an id that differs from every running thread.
    return completions_[cookie];
  }

  // Each callback the tests never expect records a non-fatal failure through Unexpected and
  // returns 0. The test keeps running and reports the stray call.
  int32_t OnCallProgress(uint32_t, int32_t, int32_t, int32_t) override { return Unexpected(); }
  int32_t OnServiceStatus(const char*, int32_t, int32_t) override { return Unexpected(); }
  int32_t OnServiceEvent(const char*, int32_t, int32_t, const char*, int32_t) override {
    return Unexpected();
  }
  int32_t OnAccountChange(const char*, int32_t, const char*, int32_t) override {
    return Unexpected();
  }
  int32_t OnOrderListChange(const char*, int32_t, const char*, const char*, const char*, int32_t,
                            int32_t) override {
    return Unexpected();
  }
  int32_t OnOrderChange(const char*, int32_t, const char*, int32_t, const char*, const char*,
                        const char*, int32_t, int32_t, int32_t) override {
    return Unexpected();
  }
  int32_t OnAccountEvent(const char*, int32_t, const char*, int32_t, int32_t, const char*,
                         const char*, int32_t) override {
    return Unexpected();
  }
  // A message server's status reaches every loaded transport object.
  int32_t OnMsgServerStatus(const char* msg_ids, int32_t, int32_t status) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A null MsgID list is stored as "<null>" so that every entry can be compared as a string.
      server_statuses_.emplace_back(msg_ids != nullptr ? msg_ids : "<null>", status);
    }
    changed_.notify_all();
    return 0;
  }
  int32_t OnMsgServerEvent(const char*, const char*, int32_t) override { return Unexpected(); }
  int32_t OnMsgGroupStatus(const char*, const char*, int32_t) override { return Unexpected(); }
  void OnIdle() override { Unexpected(); }
  int32_t OnMsgInstantData(const char*, const char*, const char*) override { return Unexpected(); }
  int32_t OnMsgGroupEvent(const char*, const char*, const char*) override { return Unexpected(); }
  int32_t OnMsgData(const char*, const char*, const char*) override { return Unexpected(); }

 protected:
  // This hook is empty here. It runs on the thread that delivers the completion, with no lock of
  // this class held.
  virtual void BeforeCompletion() {}

 private:
  int32_t Unexpected() {
    // ADD_FAILURE is non-fatal, so the callback still returns 0 to the component.
    ADD_FAILURE() << "a callback the component does not send was called";
    return 0;
  }

  // This one mutex guards completions_, count_ and server_statuses_. The condition variable below
  // is paired with it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint32_t, std::thread::id> completions_;
  int count_ = 0;
  std::vector<std::pair<std::string, int32_t>> server_statuses_;
};

// Holds its first completion until released, and tells when it is inside it.
class BlockingSink : public RecordingSink {
 public:
  // BlockingSink has its own mutex_ and changed_, which hide the base class's private ones.
  // inside_ is never reset, so once the first completion has entered, every later wait returns
  // true at once.
  bool WaitUntilInside() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return inside_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // The atomic is read without the lock, so another thread can poll it while BeforeCompletion is
  // still parked in its wait.
  bool inside() { return inside_flag_.load(); }

 protected:
  // Every completion passes through here. released_ stays true after Release, so only completions
  // that arrive before Release are held; later ones pass straight through. inside_flag_ drops when
  // the wait ends, which is before the base class records the completion.
  void BeforeCompletion() override {
    std::unique_lock<std::mutex> lock(mutex_);
    inside_ = true;
    inside_flag_ = true;
    changed_.notify_all();
    // The wait is bounded. If Release never comes, the callback moves on after kBound instead of
    // holding the transport's thread forever.
    changed_.wait_for(lock, kBound, [&] { return released_; });
    inside_flag_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool released_ = false;
  std::atomic<bool> inside_flag_{false};
};

// Reads a result document's code and error; false when it is not a Result document.
struct ResultFacts {
  // code comes from the Result element's Code attribute. err_code and desc come from the text of
  // the ErrCode and Desc children of Error.
  std::string code, err_code, desc;
  bool has_error = false;
};
// If parsing fails or the root is not Result, the function returns false before touching facts.
// Otherwise has_error records whether /Result/Error exists, and the ErrCode and Desc reads are
// made either way.
bool ReadResult(const std::string& text, ResultFacts* facts) {
  XmlNode root;
  if (!ParseXml(text, &root).ok() || root.Name() != "Result") return false;
  root.GetAttribute("Code", &facts->code);
  XmlNode error = root.SelectSingle("/Result/Error");
  facts->has_error = !error.IsNull();
  error.SelectSingle("ErrCode").GetText(&facts->err_code);
  error.SelectSingle("Desc").GetText(&facts->desc);
  return true;
}

class QuorObjTest : public ::testing::Test {
 protected:
  // QuorFini runs after every test, so the next test starts with no channel chosen. The fixture's
  // members are destroyed after TearDown.
  void TearDown() override { QuorFini(); }

  // Chooses the channel and loads a transport object on it with sink_ registered.
  void Open(const std::string& channel_text, const char* local_ip = "10.1.2.3") {
    // QuorInitData reports acceptance as non-zero and refusal as 0, as the channel test checks.
    // Load comes after it because Load fails while no channel is chosen.
    ASSERT_NE(QuorInitData("", "", local_ip, "MIVQOKAPA", channel_text.c_str(), "", 1), 0);
    ASSERT_GE(app_.Load(), 0);
    ASSERT_GE(app_.AddNotifyInProc(&sink_, &sink_cookie_), 0);
  }

  // Initialises the service and waits for its completion under cookie.
  void InitService(uint32_t cookie) {
    // reserved is preset to -1 so the init test can see that tsInit wrote 0 into it.
    int32_t reserved = -1;
    ASSERT_GE(app_.tsInit(kService.c_str(), cookie, &reserved), 0);
    ASSERT_TRUE(sink_.WaitFor(cookie));
  }

  // The steps use EXPECT, so a failed step still returns whatever was read, and the caller's
  // ReadResult shows the text. The result is released afterwards, so the cookie holds nothing
  // later.
  std::string CallAndCollect(const std::string& request, uint32_t cookie) {
    EXPECT_GE(app_.tsCall(kService.c_str(), request.c_str(), cookie), 0);
    EXPECT_TRUE(sink_.WaitFor(cookie));
    std::string result;
    EXPECT_GE(app_.tsGetResult(cookie, result), 0);
    EXPECT_GE(app_.tsReleaseResult(cookie), 0);
    return result;
  }

  // The TradeAPI attributes as the trade service object reads them: the fragment wrapped in
  // a Result element, then "Data/Config/TSInitData/TradeAPI" under "/Result".
  void ReadTradeApi(std::string* permit, std::string* symbol_server) {
    std::string config;
    // tsGetConfig gives a fragment, not a whole document. It is wrapped in a declaration and a
    // Result root before parsing, and the service must already be up, as the configuration test
    // shows.
    ASSERT_GE(app_.tsGetConfig(kService.c_str(), config), 0);
    XmlNode root;
    ASSERT_TRUE(ParseXml("<?xml version='1.0' encoding='big5'?><Result Code='0' ServerTime=''>" +
                             config + "</Result>",
                         &root)
                    .ok())
        << config;
    // The path is selected in two steps: first the absolute "/Result", then the relative path
    // beneath it.
    XmlNode api = root.SelectSingle("/Result").SelectSingle("Data/Config/TSInitData/TradeAPI");
    ASSERT_TRUE(api.GetAttribute("Permit", permit)) << config;
    ASSERT_TRUE(api.GetAttribute("SymbolTblServer", symbol_server)) << config;
  }

  // sink_ is declared before app_, so app_ is destroyed first and the registered sink outlives the
  // object that calls it.
  RecordingSink sink_;
  CCQuorApp app_;
  uint32_t sink_cookie_ = 0;
};

TEST_F(QuorObjTest, ChannelTextPicksTheChannelOrIsRefused) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"", true},
      {"sim", true},
      {"sim:" + DataFile("alt_fixture.xml"), true},
      {"sim:", false},
      {"sim:" + DataFile("no_such_fixture.xml"), false},
      {"sim:" + DataFile("bad_type_fixture.xml"), false},
      {"tcp://127.0.0.1:9500", false},
      {"SIM", false},
      {"garbage", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("channel text [" + c.text + "]");
    // Finishing at the top of each case drops the channel the previous case chose. An accepted
    // text can then never make a later refused one look accepted.
    QuorFini();
    EXPECT_EQ(QuorInitData("", "", "", "MIVQOKAPA", c.text.c_str(), "", 1) != 0, c.accepted);
    // A refused text leaves no channel behind: a transport object cannot load.
    CCQuorApp app;
    EXPECT_EQ(app.Load() >= 0, c.accepted);
  }
}

TEST_F(QuorObjTest, RefusedChannelIsLoggedWithItsReason) {
  fs::path dir = fs::temp_directory_path() / "quorobj_refused_log";
  // The directory is cleared first so that only this test's log files are read back.
  fs::remove_all(dir);
  MivLogInit(dir.string().c_str(), 15, 255, true, true, 30);
  ASSERT_NE(QuorInit(nullptr, "00000000-0000-0000-0000-000000000000", "QuorObj.QuorAppOkapa",
                     dir.string().c_str()),
            0);
  // Both texts are refused. The log is expected to name each one in brackets, followed by
  // "refused:" and a reason.
  EXPECT_EQ(QuorInitData("", "", "", "MIVQOKAPA", "tcp://gw.example.test:9500", "", 1), 0);
  EXPECT_EQ(QuorInitData("", "", "", "MIVQOKAPA", "ftp://x", "", 1), 0);
  MivLogFini();

  std::string text;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // rfind with position 0 is a prefix test. Every file in the directory must start with
    // MIV_QuorObj_.
    EXPECT_EQ(entry.path().filename().string().rfind("MIV_QuorObj_", 0), 0u);
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  EXPECT_NE(text.find("channel [tcp://gw.example.test:9500] refused: tcp:// to gw.example.test "
                      "is not loopback"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("channel [ftp://x] refused: unknown channel"), std::string::npos) << text;
  std::error_code ec;
  // The error_code overload keeps a cleanup failure from throwing at the end of the test.
  fs::remove_all(dir, ec);
}

// None of these calls loads the object, so each must return a negative code. No QuorInitData has
// run since the last TearDown, so Load fails too.
TEST_F(QuorObjTest, CallsBeforeLoadFail) {
  CCQuorApp app;
  std::string text;
  int32_t reserved = 0;
  EXPECT_LT(app.tsInit("OKAPA", 1, &reserved), 0);
  EXPECT_LT(app.tsCall("OKAPA", kUnknownRequest.c_str(), 1), 0);
  EXPECT_LT(app.tsGetSingleStockQuota("OKAPA", "9801-1234567", "2330", text), 0);
  EXPECT_LT(app.Load(), 0);  // no QuorInitData yet in this test
}

TEST_F(QuorObjTest, InitCompletesOnTheTransportsThreadWithASuccessResult) {
  Open("sim");
  int32_t reserved = -1;
  ASSERT_GE(app_.tsInit(kService.c_str(), 7, &reserved), 0);
  // reserved is written during the call itself, while the completion arrives later on the
  // transport's own thread.
  EXPECT_EQ(reserved, 0);
  ASSERT_TRUE(sink_.WaitFor(7));
  EXPECT_NE(sink_.thread_of(7), std::this_thread::get_id());

  std::string result;
  ASSERT_GE(app_.tsGetResult(7, result), 0);
  ResultFacts facts;
  ASSERT_TRUE(ReadResult(result, &facts)) << result;
  EXPECT_EQ(facts.code, "0");
  EXPECT_FALSE(facts.has_error);
}

TEST_F(QuorObjTest, BuiltinConfigurationHoldsPermitAndSymbolServer) {
  Open("");
  std::string config;
  // The configuration is refused until tsInit has completed. The same call later succeeds for
  // OKAPA and fails for any other service name.
  EXPECT_LT(app_.tsGetConfig(kService.c_str(), config), 0);  // not before the service is up
  InitService(1);

  std::string permit, symbol_server, host;
  ReadTradeApi(&permit, &symbol_server);
  EXPECT_EQ(permit, "Y");
  // The simulator runs the web services on a server of its own and names its address.
  std::smatch match;
  // The symbol server must be http or https on loopback with a port and a trailing slash. The
  // captured host:port must match what tsGetServerInfo reports.
  ASSERT_TRUE(
      std::regex_match(symbol_server, match, std::regex("https?://(127\\.0\\.0\\.1:[0-9]+)/")))
      << symbol_server;
  ASSERT_GE(app_.tsGetServerInfo(kService.c_str(), host), 0);
  EXPECT_EQ(host, match[1].str());
  EXPECT_LT(app_.tsGetConfig("OTHER", config), 0);
}

TEST_F(QuorObjTest, FixtureFileGivesItsOwnServiceSettingsAndClock) {
  // An empty local IP is given here, and GetLocalIP is expected to report loopback in its place.
  Open("sim:" + DataFile("alt_fixture.xml"), "");
  InitService(1);

  std::string permit, symbol_server, host;
  ReadTradeApi(&permit, &symbol_server);
  EXPECT_EQ(permit, "N");
  EXPECT_EQ(symbol_server, "http://alt.example.test/sym/");
  ASSERT_GE(app_.tsGetServerInfo(kService.c_str(), host), 0);
  EXPECT_EQ(host, "alt.example.test:8443");

  std::time_t server_time = static_cast<std::time_t>(app_.GetServerTime());
  char stamp[32] = {};
  // The server time is rendered with localtime. The expected stamp is therefore the fixture's
  // clock read in the test machine's time zone.
  std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", std::localtime(&server_time));
  EXPECT_STREQ(stamp, "20240102093000");
  EXPECT_EQ(app_.GetLocalIP(), "127.0.0.1");  // none given
}

TEST_F(QuorObjTest, UnservedOrMalformedRequestsGetAnErrorDocument) {
  Open("sim");
  const std::string requests[] = {
      kUnknownRequest,
      "<Request Cmd='4' SubCmd='1' API='x' UseCache='1'><AccountsArray Count='0'/></Request>",
      "<Request Cmd='2' SubCmd='1'",  // cut short
      "",
      "<Order Cmd='2' SubCmd='1'/>",
      "<Request SubCmd='1'/>",
      "<Request Cmd='two' SubCmd='1'/>",
  };
  // Cookies start at 101 and rise by one per request, so each request's result has a cookie of its
  // own.
  uint32_t cookie = 100;
  for (const std::string& request : requests) {
    SCOPED_TRACE("request [" + request + "]");
    std::string result = CallAndCollect(request, ++cookie);
    ResultFacts facts;
    ASSERT_TRUE(ReadResult(result, &facts)) << result;
    EXPECT_FALSE(facts.code.empty());
    EXPECT_NE(facts.code, "0");
    EXPECT_TRUE(facts.has_error);
    EXPECT_FALSE(facts.err_code.empty());
    EXPECT_FALSE(facts.desc.empty());
  }
}

TEST_F(QuorObjTest, ResultIsKeptByCookieUntilReleased) {
  Open("sim");
  // Two calls are in flight together. The test waits for each cookie rather than assuming which
  // completes first.
  ASSERT_GE(app_.tsCall(kService.c_str(), kUnknownRequest.c_str(), 41), 0);
  ASSERT_GE(app_.tsCall(kService.c_str(), kInitRequest.c_str(), 42), 0);
  ASSERT_TRUE(sink_.WaitFor(41));
  ASSERT_TRUE(sink_.WaitFor(42));

  std::string first, again, other;
  ASSERT_GE(app_.tsGetResult(41, first), 0);
  ASSERT_GE(app_.tsGetResult(41, again), 0);
  EXPECT_EQ(first, again);
  ASSERT_GE(app_.tsGetResult(42, other), 0);
  EXPECT_NE(first, other);

  EXPECT_GE(app_.tsReleaseResult(41), 0);
  std::string gone = "untouched";
  // Only the return code is checked. What tsGetResult leaves in gone on failure is not examined.
  EXPECT_EQ(app_.tsGetResult(41, gone), QUOR_E_NOTFOUND);
  EXPECT_EQ(app_.tsReleaseResult(41), QUOR_E_NOTFOUND);
  EXPECT_GE(app_.tsGetResult(42, other), 0);  // the other cookie's result stays
  // 9999 was never used as a cookie in this test.
  EXPECT_EQ(app_.tsGetResult(9999, gone), QUOR_E_NOTFOUND);
}

TEST_F(QuorObjTest, ManyConcurrentCallsAllComplete) {
  Open("sim");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  std::vector<std::thread> callers;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread t gets cookies 1+50t through 50+50t, so the 400 cookies never overlap. For
        // example, t=2 and i=0 give 101, which is odd and so sends kUnknownRequest.
        uint32_t cookie = static_cast<uint32_t>(1 + t * kPerThread + i);
        const std::string& request = cookie % 2 ? kUnknownRequest : kInitRequest;
        if (app_.tsCall(kService.c_str(), request.c_str(), cookie) < 0) ++refused;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(refused.load(), 0);
  // Because the cookies are distinct, a count of 400 means every call completed exactly once for
  // this sink.
  ASSERT_TRUE(sink_.WaitForCount(kThreads * kPerThread));

  for (uint32_t cookie = 1; cookie <= kThreads * kPerThread; ++cookie) {
    std::string result;
    ASSERT_GE(app_.tsGetResult(cookie, result), 0) << cookie;
    ResultFacts facts;
    ASSERT_TRUE(ReadResult(result, &facts)) << result;
    // Even cookies carried kInitRequest and must show Code "0". Odd ones must not.
    EXPECT_EQ(facts.code == "0", cookie % 2 == 0) << cookie;
  }
}

TEST_F(QuorObjTest, NoCallbackAfterRemoveNotifyInProcReturns) {
  Open("sim");
  BlockingSink blocking;
  uint32_t blocking_cookie = 0;
  // The blocking sink is registered beside sink_, so the completion for cookie 1 is held inside it
  // while sink_ stays registered.
  ASSERT_GE(app_.AddNotifyInProc(&blocking, &blocking_cookie), 0);
  ASSERT_GE(app_.tsCall(kService.c_str(), kUnknownRequest.c_str(), 1), 0);
  ASSERT_TRUE(blocking.WaitUntilInside());

  // The callback is released once the remover is on its way, so a removal that does not
  // wait for the running callback returns while the sink is still inside it.
  bool inside_when_removed = true;
  int32_t removed = -1;
  std::mutex mutex;
  std::condition_variable started;
  bool removing = false;
  std::thread remover([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      removing = true;
    }
    started.notify_all();
    removed = app_.RemoveNotifyInProc(blocking_cookie);
    // The flag is read right after the removal returns. It tells whether BlockingSink's wait had
    // ended by then.
    inside_when_removed = blocking.inside();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(started.wait_for(lock, kBound, [&] { return removing; }));
  }
  blocking.Release();
  remover.join();
  EXPECT_GE(removed, 0);
  EXPECT_FALSE(inside_when_removed);

  // Later completions reach the remaining sink only.
  int before = blocking.count();
  ASSERT_GE(app_.tsCall(kService.c_str(), kUnknownRequest.c_str(), 2), 0);
  ASSERT_TRUE(sink_.WaitFor(2));
  EXPECT_EQ(blocking.count(), before);
  // Removing the same cookie a second time is expected to report not found.
  EXPECT_EQ(app_.RemoveNotifyInProc(blocking_cookie), QUOR_E_NOTFOUND);
}

TEST_F(QuorObjTest, NoCallbackAfterTheTransportObjectIsDestroyed) {
  Open("sim");
  RecordingSink doomed_sink;
  auto doomed = std::make_unique<CCQuorApp>();
  uint32_t cookie = 0;
  ASSERT_GE(doomed->Load(), 0);
  ASSERT_GE(doomed->AddNotifyInProc(&doomed_sink, &cookie), 0);
  for (uint32_t i = 1; i <= 200; ++i) {
    ASSERT_GE(doomed->tsCall(kService.c_str(), kUnknownRequest.c_str(), i), 0);
  }
  // The object is destroyed while many of its 200 calls may still be queued on the shared channel.
  // The count at this moment becomes the baseline.
  doomed.reset();
  int after_destruction = doomed_sink.count();

  // The channel answers in order, so once a later call has completed on the surviving
  // object, every call of the destroyed one has been answered too.
  ASSERT_GE(app_.tsCall(kService.c_str(), kUnknownRequest.c_str(), 500), 0);
  ASSERT_TRUE(sink_.WaitFor(500));
  EXPECT_EQ(doomed_sink.count(), after_destruction);
}

TEST_F(QuorObjTest, SingleStockQuotaComesFromTheFixture) {
  Open("sim");
  std::string text;
  ASSERT_GE(app_.tsGetSingleStockQuota(kService.c_str(), "9801-1234567", "2330", text), 0);
  XmlNode root;
  ASSERT_TRUE(ParseXml(text, &root).ok()) << text;
  std::string aid, stock, quantity;
  // F0, F1 and F2 of the first record are expected to hold the account, the stock and the quantity
  // from the fixture.
  XmlNode record = root.SelectSingle("/Result/Data/Records/Record");
  record.GetAttribute("F0", &aid);
  record.GetAttribute("F1", &stock);
  record.GetAttribute("F2", &quantity);
  EXPECT_EQ(aid, "9801-1234567");
  EXPECT_EQ(stock, "2330");
  EXPECT_EQ(quantity, "5000");

  // An account the fixture does not hold still returns success from the call itself. The document
  // it gives back carries an error.
  ASSERT_GE(app_.tsGetSingleStockQuota(kService.c_str(), "0000-0000000", "2330", text), 0);
  ResultFacts facts;
  ASSERT_TRUE(ReadResult(text, &facts)) << text;
  EXPECT_NE(facts.code, "0");
  EXPECT_TRUE(facts.has_error);
}

TEST_F(QuorObjTest, CertificateGivenWithAddCAComesBackByType) {
  Open("sim");
  CAInfo given{};
  given.Type = 1;
  given.VerifyCA = 1;
  std::strcpy(given.CAID, "CA-7");
  std::strcpy(given.CAKey, "key-7");
  given.CAStatus = -1;
  ASSERT_GE(app_.tsAddCA(kService.c_str(), &given), 0);
  // The text is changed after tsAddCA. tsGetCA must still return the values as they stood when
  // they were added.
  std::strcpy(given.CAID, "changed after the call");

  CAInfo found{};
  ASSERT_GE(app_.tsGetCA(kService.c_str(), 1, &found, "A123456789"), 0);
  EXPECT_STREQ(found.CAID, "CA-7");
  EXPECT_STREQ(found.CAKey, "key-7");
  EXPECT_EQ(found.CAStatus, -1);
  // No certificate of type 2 was added, and a null output pointer is refused.
  EXPECT_EQ(app_.tsGetCA(kService.c_str(), 2, &found, "A123456789"), QUOR_E_NOTFOUND);
  EXPECT_LT(app_.tsGetCA(kService.c_str(), 1, nullptr, "A123456789"), 0);

  AccInfo account{};
  std::strcpy(account.ID, "9801-1234567");
  EXPECT_GE(app_.tsAddAccount2(kService.c_str(), &account), 0);
  EXPECT_GE(app_.tsClearAccount2(kService.c_str(), &account), 0);
  // A second clear of the same account is expected to report not found, since the first clear
  // removed it.
  EXPECT_EQ(app_.tsClearAccount2(kService.c_str(), &account), QUOR_E_NOTFOUND);
}

TEST_F(QuorObjTest, LocalAddressIsTheOneGivenToInitData) {
  Open("sim", "192.168.7.9");
  EXPECT_EQ(app_.GetLocalIP(), "192.168.7.9");
  EXPECT_GT(app_.GetServerTime(), 0);
}

// Connecting and letting the last user go each report the server's status (100 connected,
// 200 disconnected) to the loaded transport object, on the channel's thread and so at any
// moment after the call. Refused calls report nothing.
TEST_F(QuorObjTest, MessageGroupsNeedAConnectedServer) {
  using Statuses = std::vector<std::pair<std::string, int32_t>>;
  Open("sim");
  // Adding a message group is refused while its server is not connected. After the connect, the
  // same call succeeds.
  EXPECT_EQ(QuorAddMsg("M1", "G1", 1), 0);
  EXPECT_NE(QuorMsgConnect(1, "M1", "10.0.0.1", 7000, 0, "U", "K", "", "OKAPA", 1, ""), 0);
  EXPECT_EQ(sink_.WaitForServerStatuses(1), (Statuses{{"M1", 100}}));
  EXPECT_NE(QuorAddMsg("M1", "G1", 1), 0);
  EXPECT_NE(QuorRemoveMsg("M1", "G1"), 0);
  EXPECT_NE(QuorMsgDisconnect("M1", 1), 0);
  EXPECT_EQ(sink_.WaitForServerStatuses(2), (Statuses{{"M1", 100}, {"M1", 200}}));
  // The server was already disconnected, so this call is refused. The next call is refused for its
  // empty server id.
  EXPECT_EQ(QuorMsgDisconnect("M1", 1), 0);  // already gone
  EXPECT_EQ(QuorMsgConnect(1, "", "10.0.0.1", 7000, 0, "U", "K", "", "OKAPA", 1, ""), 0);
  // Statuses and completions leave the channel's thread in order: once this completion is
  // in, a status the refused calls had sent would be too.
  InitService(1);
  // Neither refused call may have added a status. The list must still hold exactly two.
  EXPECT_EQ(sink_.WaitForServerStatuses(2).size(), 2u);
}

// This test never calls Open. Each setter returns non-zero with valid arguments and 0 when a
// pointer argument is null.
TEST_F(QuorObjTest, TradeSettersRefuseNullArguments) {
  MIVS_TDATE tdate{};
  std::strcpy(tdate.TDate, "20240102");
  EXPECT_NE(QuorSetTDate("OKAPA", 1, &tdate), 0);
  EXPECT_EQ(QuorSetTDate("OKAPA", 1, nullptr), 0);
  EXPECT_EQ(QuorSetTDate(nullptr, 1, &tdate), 0);
  EXPECT_NE(QuorSetID2SubTT("OKAPA", "2330", 1, 2), 0);
  EXPECT_EQ(QuorSetID2SubTT("OKAPA", nullptr, 1, 2), 0);
  EXPECT_NE(QuorSetSubTT2Session("OKAPA", 1, 2), 0);
  EXPECT_EQ(QuorSetSubTT2Session(nullptr, 1, 2), 0);
}

}  // namespace
