// The trade service object on the transport's built-in simulator: service start-up, the
// synchronous and asynchronous call paths, echo modes, cookies, and the release of waiting
// calls when the object goes.

#include "core/ts_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "notify/notify_center.h"
#include "output/output_envelope.h"
#include "request/ts_request.h"
#include "result/ts_result.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = std::chrono::seconds(20);

// Records hub deliveries and wakes whoever waits for one.
class RecordingNotify : public IZamoTradeNotify {
 public:
  int OnNotify(long nEventID, const std::string& sData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(nEventID, sData);
    cv_.notify_all();
    return 0;
  }
  // The text of the first delivery of id; false when none came within the bound.
  bool WaitFor(long id, std::string* text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] {
      for (const auto& e : events_) {
        if (e.first == id) {
          *text = e.second;
          return true;
        }
      }
      return false;
    });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<long, std::string>> events_;
};

// Loses every completion the transport reports while dropping is on, as a lost answer would,
// and counts the losses so a test can wait until its calls are pending for good.
class DroppingTSObject : public CTSObject {
 public:
  explicit DroppingTSObject(CNotifyCenter* hub) : CTSObject(nullptr, hub, "OKAPA") {}
  // Released here, while the members the callback uses still exist.
  ~DroppingTSObject() override { ReleaseTransport(); }

  int32_t OnCallResult(uint32_t cookie, int32_t status, int32_t reserved) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (dropping_) {
        ++dropped_;
        cv_.notify_all();
        return 0;
      }
    }
    return CTSObject::OnCallResult(cookie, status, reserved);
  }
  void StartDropping() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropping_ = true;
  }
  bool WaitForDropped(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return dropped_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool dropping_ = false;
  int dropped_ = 0;
};

// Holds every completion the transport reports while holding is on, until LetGo: a test
// decides that a result comes only after its call has given up waiting.
class HoldingTSObject : public CTSObject {
 public:
  explicit HoldingTSObject(CNotifyCenter* hub) : CTSObject(nullptr, hub, "OKAPA") {}
  ~HoldingTSObject() override {
    LetGo();
    ReleaseTransport();
  }

  int32_t OnCallResult(uint32_t cookie, int32_t status, int32_t reserved) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, kBound, [&] { return !holding_; });
    }
    return CTSObject::OnCallResult(cookie, status, reserved);
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool holding_ = false;
};

// Reports every completion as one that got no answer, as a transport that lost its
// connection does, and counts them so a test knows they were dealt with.
class FailingTSObject : public CTSObject {
 public:
  explicit FailingTSObject(CNotifyCenter* hub) : CTSObject(nullptr, hub, "OKAPA") {}
  ~FailingTSObject() override { ReleaseTransport(); }

  int32_t OnCallResult(uint32_t cookie, int32_t status, int32_t reserved) override {
    int32_t answer = CTSObject::OnCallResult(cookie, failing_ ? -1 : status, reserved);
    std::lock_guard<std::mutex> lock(mutex_);
    ++reported_;
    last_answer_ = answer;
    cv_.notify_all();
    return answer;
  }
  std::atomic<bool> failing_{false};
  bool WaitForReported(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return reported_ >= n; });
  }
  // What the last OnCallResult answered the transport: 0 collected, else not.
  int32_t LastAnswer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int reported_ = 0;
  int32_t last_answer_ = 0;
};

// A request that fails while it is built, or while its result is read.
class ThrowingRequest : public CTSRequest {
 public:
  enum class Step { kBuild, kParse };
  explicit ThrowingRequest(Step step) : step_(step) {}
  void BuildXML(std::string& out) override {
    if (step_ == Step::kBuild) throw std::bad_alloc();
    CTSRequest::BuildXML(out);
  }
  int ParseResult(const char* text) override {
    if (step_ == Step::kParse) throw std::bad_alloc();
    return CTSRequest::ParseResult(text);
  }

 private:
  Step step_;
};

// A request kind the simulator does not serve: it answers with an error document.
void MakeUnservedRequest(CTSRequest* request) {
  request->m_nCmd = 2;
  request->m_nSubCmd = 99;
}

class TSObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hub_.Start(), 1);
    ASSERT_EQ(hub_.AddNotify(&notify_), 1);
  }
  void TearDown() override {
    object_.reset();
    hub_.Stop();
    hub_.RemoveNotify(&notify_);
    QuorFini();
  }

  // Chooses the channel, then loads and initialises a fresh object on it.
  void Start(const std::string& channel = "") {
    ASSERT_NE(QuorInitData("", "", "", "MIVQOKAPA", channel.c_str(), "", 1), 0);
    if (!object_) object_ = std::make_unique<CTSObject>(nullptr, &hub_, "OKAPA");
    ASSERT_EQ(object_->LoadTransport(), 1);
    ASSERT_EQ(object_->InitService(), 1);
  }

  RecordingNotify notify_;
  CNotifyCenter hub_;
  std::unique_ptr<CTSObject> object_;
};

TEST_F(TSObjectTest, InitServiceReadsPermitAndSymbolServerOfTheFixture) {
  struct Case {
    std::string channel;
    int permit;
    std::string server;
  };
  const Case cases[] = {
      // The simulator's own web server, at a port of its choosing.
      {"", 1, "https?://127\\.0\\.0\\.1:[0-9]+/"},
      {"sim:" + std::string(OKAPA_TEST_DATA) + "/sim/alt_fixture.xml", 0,
       "http://alt.example.test/sym/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("channel [" + c.channel + "]");
    object_.reset();
    Start(c.channel);
    EXPECT_EQ(object_->IsReady(), 1);
    EXPECT_EQ(object_->GetPermitFlag(), c.permit);
    EXPECT_TRUE(std::regex_match(object_->GetSymbolServer(), std::regex(c.server)))
        << object_->GetSymbolServer();
    EXPECT_EQ(object_->PendingCount(), 0u);  // the initialisation call was collected
    std::string config;
    ASSERT_EQ(object_->GetConfig("", config), 1);
    EXPECT_EQ(
        config.rfind("<?xml version='1.0' encoding='big5'?><Result Code='0' ServerTime=''>", 0), 0u)
        << config;
  }
}

TEST_F(TSObjectTest, NothingWorksWithoutATransport) {
  CTSObject object(nullptr, &hub_, "OKAPA");
  CTSRequest request;
  MakeUnservedRequest(&request);
  std::string out = "untouched";
  EXPECT_EQ(object.CallSync(&request), 0);
  EXPECT_EQ(object.InitService(), 0);
  EXPECT_EQ(object.IsReady(), 0);
  EXPECT_EQ(object.GetConfig("", out), 0);
  EXPECT_EQ(object.GetSingleStockQuota("", "A", "2330", out), 0);
  EXPECT_EQ(out, "untouched");
  // Without a channel chosen the transport cannot load.
  EXPECT_EQ(object.LoadTransport(), 0);
}

TEST_F(TSObjectTest, SynchronousCallHandsTheRequestTheSimulatorsError) {
  Start();
  CTSRequest request;
  MakeUnservedRequest(&request);
  ASSERT_EQ(object_->CallSync(&request), 1);
  ASSERT_NE(request.GetResult(), nullptr);
  EXPECT_NE(request.GetResult()->GetCode(), 0);
  EXPECT_FALSE(request.GetResult()->GetErrCode().empty());

  COutputEnvelope envelope;
  envelope.SetResultError(*request.GetResult());
  std::string out;
  envelope.Write(out);
  EXPECT_EQ(out.rfind("<rc=0|", 0), 0u) << out;
  // The envelope escapes the "=" of the simulator's message.
  EXPECT_NE(out.find("does not serve Cmd&equ;2 SubCmd&equ;99"), std::string::npos) << out;
  EXPECT_EQ(object_->PendingCount(), 0u);
  EXPECT_EQ(notify_.count(), 0u);  // a synchronous result never goes through the hub
}

TEST_F(TSObjectTest, CallThatCannotBeSentLeavesNoPendingRecord) {
  Start();
  // No request for a call other than the service initialisation: nothing is sent.
  EXPECT_EQ(object_->Call(2, 3, nullptr, 2, 0), 0);
  EXPECT_EQ(object_->Call(2, 3, nullptr, 2, 1), 0);
  EXPECT_EQ(object_->PendingCount(), 0u);
}

TEST_F(TSObjectTest, AsynchronousQueryAnswersAtOnceAndPostsItsResultAs102) {
  Start();
  ASSERT_EQ(object_->SetEchoType(2, 1), 1);
  object_->SetLastCookie(6);
  CTSRequest request;
  MakeUnservedRequest(&request);
  ASSERT_EQ(object_->CallQuery(&request), 1);
  EXPECT_EQ(request.GetAsyncOutput(), "<rc=1|cookie=7>");
  EXPECT_EQ(request.GetResult(), nullptr);

  std::string text;
  ASSERT_TRUE(notify_.WaitFor(102, &text));
  EXPECT_EQ(text.rfind("<rc=", 0), 0u) << text;
}

TEST_F(TSObjectTest, SynchronousQueryWaitsForItsResult) {
  Start();
  ASSERT_EQ(object_->SetEchoType(2, 0), 1);
  EXPECT_EQ(object_->IsQueryAsync(), 0);
  CTSRequest request;
  MakeUnservedRequest(&request);
  ASSERT_EQ(object_->CallQuery(&request), 1);
  EXPECT_TRUE(request.GetAsyncOutput().empty());
  EXPECT_NE(request.GetResult(), nullptr);
  EXPECT_EQ(object_->PendingCount(), 0u);
}

TEST_F(TSObjectTest, EchoTypesStartAsOrderSyncAndOthersAsyncAndRefuseBadValues) {
  CTSObject object(nullptr, &hub_, "OKAPA");
  EXPECT_EQ(object.IsOrderAsync(), 0);
  EXPECT_EQ(object.IsQueryAsync(), 1);
  EXPECT_EQ(object.IsMIXAsync(), 1);

  const int refused[][2] = {{0, 1}, {4, 0}, {3, 2}, {-1, 0}, {1, -1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::to_string(r[0]) + "," + std::to_string(r[1]));
    EXPECT_EQ(object.SetEchoType(r[0], r[1]), 0);
    EXPECT_EQ(object.IsOrderAsync(), 0);
    EXPECT_EQ(object.IsQueryAsync(), 1);
    EXPECT_EQ(object.IsMIXAsync(), 1);
  }
  EXPECT_EQ(object.SetEchoType(1, 1), 1);
  EXPECT_EQ(object.SetEchoType(3, 0), 1);
  EXPECT_EQ(object.IsOrderAsync(), 1);
  EXPECT_EQ(object.IsQueryAsync(), 1);
  EXPECT_EQ(object.IsMIXAsync(), 0);
}

TEST_F(TSObjectTest, CookiesWrapFrom65535To1) {
  CTSObject object(nullptr, &hub_, "OKAPA");
  EXPECT_EQ(object.NextCookie(), 1);
  object.SetLastCookie(0xFFFE);
  EXPECT_EQ(object.NextCookie(), 0xFFFF);
  EXPECT_EQ(object.NextCookie(), 1);
  EXPECT_EQ(object.NextCookie(), 2);

  // The wrapped cookie is the one a call carries.
  Start();
  object_->SetLastCookie(0xFFFF);
  CTSRequest request;
  MakeUnservedRequest(&request);
  ASSERT_EQ(object_->CallMIX(&request), 1);
  EXPECT_EQ(request.GetAsyncOutput(), "<rc=1|cookie=1>");
  std::string text;
  EXPECT_TRUE(notify_.WaitFor(103, &text));
}

TEST_F(TSObjectTest, ResultOfAnUnknownCookieDoesNothing) {
  Start();
  EXPECT_EQ(object_->OnCallResult(4242, 0, 0), 1);
  EXPECT_EQ(object_->PendingCount(), 0u);
  // The object still works afterwards.
  CTSRequest request;
  MakeUnservedRequest(&request);
  EXPECT_EQ(object_->CallSync(&request), 1);
  EXPECT_EQ(notify_.count(), 0u);
}

TEST_F(TSObjectTest, CallWhoseResultNeverComesFailsAfterTheTimeout) {
  ASSERT_NE(QuorInitData("", "", "", "MIVQOKAPA", "", "", 1), 0);
  DroppingTSObject object(&hub_);
  ASSERT_EQ(object.LoadTransport(), 1);
  ASSERT_EQ(object.InitService(), 1);
  object.SetCallTimeout(50ms);
  object.StartDropping();
  CTSRequest request;
  MakeUnservedRequest(&request);
  EXPECT_EQ(object.CallSync(&request), 0);
  EXPECT_EQ(object.PendingCount(), 0u);  // the record went with the call
}

TEST_F(TSObjectTest, ACompletionThatSaysNoAnswerWillComeFailsTheCallAtOnce) {
  ASSERT_NE(QuorInitData("", "", "", "MIVQOKAPA", "", "", 1), 0);
  FailingTSObject object(&hub_);
  ASSERT_EQ(object.LoadTransport(), 1);
  ASSERT_EQ(object.InitService(), 1);
  object.failing_ = true;
  object.SetCallTimeout(kBound);
  CTSRequest request;
  MakeUnservedRequest(&request);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(object.CallSync(&request), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(object.PendingCount(), 0u);

  // An asynchronous call delivers nothing, as when its answer never comes, and leaves no
  // record behind.
  ASSERT_EQ(object.SetEchoType(2, 1), 1);
  CTSRequest query;
  MakeUnservedRequest(&query);
  ASSERT_EQ(object.CallQuery(&query), 1);
  ASSERT_TRUE(object.WaitForReported(3));  // the service init, the two calls
  EXPECT_EQ(object.PendingCount(), 0u);
  EXPECT_EQ(notify_.count(), 0u);
  // Not collected: the transport drops the empty result it kept, once this answer reaches it.
  EXPECT_NE(object.LastAnswer(), 0);
}

TEST_F(TSObjectTest, CallThatThrowsLeavesNoPendingRecord) {
  Start();
  struct Case {
    ThrowingRequest::Step step;
    int async;
  };
  const Case cases[] = {
      {ThrowingRequest::Step::kBuild, 0},
      {ThrowingRequest::Step::kBuild, 1},
      {ThrowingRequest::Step::kParse, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)) + " async " +
                 std::to_string(c.async));
    ThrowingRequest request(c.step);
    MakeUnservedRequest(&request);
    EXPECT_EQ(object_->Call(request.m_nCmd, request.m_nSubCmd, &request, CTSCallRec::kQuery,
                            c.async),
              0);
    EXPECT_EQ(object_->PendingCount(), 0u);
  }
}

TEST_F(TSObjectTest, ResultThatComesAfterItsCallTimedOutIsNotKept) {
  ASSERT_NE(QuorInitData("", "", "", "MIVQOKAPA", "", "", 1), 0);
  HoldingTSObject object(&hub_);
  ASSERT_EQ(object.LoadTransport(), 1);
  ASSERT_EQ(object.InitService(), 1);
  object.SetCallTimeout(50ms);
  object.Hold();
  object.SetLastCookie(99);
  CTSRequest late;
  MakeUnservedRequest(&late);
  EXPECT_EQ(object.CallSync(&late), 0);  // cookie 100 gave up waiting
  EXPECT_EQ(object.PendingCount(), 0u);

  object.LetGo();
  object.SetCallTimeout(kBound);
  // The simulator completes calls one after another: once this call's result is in, the late
  // one has been delivered and dealt with.
  CTSRequest next;
  MakeUnservedRequest(&next);
  ASSERT_EQ(object.CallSync(&next), 1);
  std::string text;
  EXPECT_EQ(object.Transport()->tsGetResult(100, text), QUOR_E_NOTFOUND) << text;
  EXPECT_EQ(object.Transport()->tsGetResult(101, text), QUOR_E_NOTFOUND);  // collected
  EXPECT_EQ(object.PendingCount(), 0u);
}

TEST_F(TSObjectTest, DestructionReleasesEveryWaitingCall) {
  ASSERT_NE(QuorInitData("", "", "", "MIVQOKAPA", "", "", 1), 0);
  auto object = std::make_unique<DroppingTSObject>(&hub_);
  ASSERT_EQ(object->LoadTransport(), 1);
  ASSERT_EQ(object->InitService(), 1);
  object->StartDropping();

  constexpr int kCallers = 4;
  std::vector<int> answers(kCallers, -1);
  // Every request exists before the first caller starts: the callers only read the list.
  std::vector<std::unique_ptr<CTSRequest>> requests;
  for (int i = 0; i < kCallers; ++i) {
    requests.push_back(std::make_unique<CTSRequest>());
    MakeUnservedRequest(requests.back().get());
  }
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back(
        [&, i] { answers[i] = object->CallSync(requests[static_cast<size_t>(i)].get()); });
  }
  // Every call is now pending with no answer to come: each waits the full 120 seconds
  // unless the release wakes it.
  ASSERT_TRUE(object->WaitForDropped(kCallers));
  auto start = std::chrono::steady_clock::now();
  object.reset();
  for (std::thread& caller : callers) caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  for (int answer : answers) EXPECT_EQ(answer, 0);
}

}  // namespace
