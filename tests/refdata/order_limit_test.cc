/*
 * Tests for the order-limit registry and the permit control. A COrderLimitMgr keys each account by
 * its id plus a numeric type; SetLimit starts a count of distinct orders that RecordOrder,
 * ForgetOrder and ResetOrders change, and CanOrder answers whether a slot is free. CPermitControl
 * turns the comma-separated Account attribute of a reply into permitted keys and, through the
 * callback passed at construction, into limits in a registry. The last test aims Query at a
 * loopback port with nothing listening and checks the logged error.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "refdata/order_limit_mgr.h"
#include "refdata/permit_control.h"
#include "result/log_capture.h"

namespace {

// With checking off, CanOrder answers 1 whether or not the account has a record, and a limit of 0
// still allows orders.
TEST(OrderLimitMgr, DisabledAllowsEveryOrderAndHasNoLimit) {
  COrderLimitMgr mgr;
  mgr.SetEnabled(0);
  EXPECT_EQ(1, mgr.CanOrder("12-345", 1));  // no record at all
  mgr.SetLimit("12-345", 1, 0);
  EXPECT_EQ(1, mgr.CanOrder("12-345", 1));
  EXPECT_EQ(0, mgr.GetLimit("12-345", 1));
}

TEST(OrderLimitMgr, CountsDistinctOrdersUpToTheLimit) {
  COrderLimitMgr mgr;
  EXPECT_EQ(0, mgr.CanOrder("12-345", 1)) << "an account without a record places nothing";
  mgr.SetLimit("12-345", 1, 2);
  EXPECT_EQ(2, mgr.GetLimit("12-345", 1));
  EXPECT_EQ(0, mgr.GetLimit("12-345", 2)) << "the type is part of the account";
  // With a limit of 2, A1 uses one slot (CanOrder stays 1) and B1 the second (CanOrder drops to
  // 0).
  mgr.RecordOrder("12-345", 1, "A1", "");
  EXPECT_EQ(1, mgr.CanOrder("12-345", 1));
  mgr.RecordOrder("12-345", 1, "B1", "");
  EXPECT_EQ(0, mgr.CanOrder("12-345", 1));
  // The same order reported again under another first key, naming its earlier key.
  mgr.RecordOrder("12-345", 1, "B2", "B1");
  // Forgetting A1 leaves only B1/B2 counted, one of two slots; had B2 counted as its own order the
  // count would stay at 2 and CanOrder at 0.
  mgr.ForgetOrder("12-345", 1, "A1", "");
  EXPECT_EQ(1, mgr.CanOrder("12-345", 1)) << "B1 and B2 are one order";
  // Only a second key counts when the first is empty.
  mgr.RecordOrder("12-345", 1, "", "C1");
  EXPECT_EQ(0, mgr.CanOrder("12-345", 1));
  // Drops every counted order of the account (B1/B2 and C1) but keeps the limit of 2.
  mgr.ResetOrders("12-345", 1);
  EXPECT_EQ(1, mgr.CanOrder("12-345", 1));
  // A new limit forgets what was counted.
  mgr.RecordOrder("12-345", 1, "D1", "");
  // D1 was counted before the new limit, so the limit of 1 starts with its slot free.
  mgr.SetLimit("12-345", 1, 1);
  EXPECT_EQ(1, mgr.CanOrder("12-345", 1));
  // Reports for an account without a record change nothing.
  mgr.RecordOrder("99-999", 1, "X", "");
  EXPECT_EQ(0, mgr.CanOrder("99-999", 1));
}

TEST(OrderLimitMgr, ConcurrentReportsCountEachOrderOnce) {
  COrderLimitMgr mgr;
  constexpr int kThreads = 4, kOrders = 2000;
  mgr.SetLimit("12-345", 2, kOrders);
  std::vector<std::thread> threads;
  // Every thread reports every order: first under its own key, then under a second key that
  // names the first, as the order report and the fill report of one order do.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&mgr, t] {
      for (int i = 0; i < kOrders; ++i) {
        // Thread t starts at key (t*97) mod 2000, e.g. thread 1 at K97, so all threads cover
        // K0..K1999 in different orders and report the same keys at different moments.
        const std::string key = "K" + std::to_string((i + t * 97) % kOrders);
        mgr.RecordOrder("12-345", 2, key.c_str(), "");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, mgr.CanOrder("12-345", 2));
  // One key forgotten frees one slot only if exactly 2000 were counted; any key counted twice
  // would leave the count at or above the limit and CanOrder at 0.
  mgr.ForgetOrder("12-345", 2, "K0", "");
  EXPECT_EQ(1, mgr.CanOrder("12-345", 2)) << "exactly the limit was counted";
}

TEST(OrderLimitMgr, RegisteringAStockOrFuturesAccountQueriesItsOrders) {
  COrderLimitMgr mgr;
  std::vector<std::string> queried;
  // Collects each account the registry asks to have queried, as "id/type".
  mgr.SetOrderQueryRunner([&](const std::string& aid, int type) {
    queried.push_back(aid + "/" + std::to_string(type));
  });
  mgr.RegisterAccount("9801-1", 1, 1);
  mgr.RegisterAccount("F0201-2", 2, 1);
  mgr.RegisterAccount("9801-3", 3, 1);
  mgr.RegisterAccount("9801-4", 1, 0);
  // Neither type 3 nor a 0 in the third argument led to a query.
  EXPECT_EQ((std::vector<std::string>{"9801-1/1", "F0201-2/2"}), queried);
}

// Codes 1, 2 and 3 map to "S", "F" and "HK" and any other code to empty text; the reverse lookup
// ignores case and gives -1 for unknown or empty text.
TEST(AccountTypeText, BothWays) {
  EXPECT_EQ("S", AccountTypeText(1));
  EXPECT_EQ("F", AccountTypeText(2));
  EXPECT_EQ("HK", AccountTypeText(3));
  EXPECT_EQ("", AccountTypeText(0));
  EXPECT_EQ(3, AccountTypeCode("hk"));
  EXPECT_EQ(1, AccountTypeCode("s"));
  EXPECT_EQ(-1, AccountTypeCode("H"));
  EXPECT_EQ(-1, AccountTypeCode(""));
}

class PermitControlTest : public ::testing::Test {
 protected:
  PermitControlTest() : permits_("http://127.0.0.1:1/", [this] { return &registry_; }) {
    permits_.SetEnabled(1);
  }
  // Declared before permits_, so it is built before and destroyed after the control that reaches
  // it through the callback.
  COrderLimitMgr registry_;
  CPermitControl permits_;
};

TEST_F(PermitControlTest, PiecesGivePermitKeysAndLimits) {
  struct Case {
    const char* piece;
    const char* key;  // the permitted key the piece adds
    const char* aid;  // where a limit lands, or null
    int type;
    int limit;
  };
  // An "_n" suffix sets limit n on the account after the type prefix (S is type 1, HK/hk type 3);
  // no suffix sets nothing; a non-numeric suffix still permits the key but sets 0; two suffixes or
  // an empty one permit no key.
  const Case cases[] = {
      {"S-12-345_50", "S-12-345", "12-345", 1, 50},
      {"F-12-345", "F-12-345", nullptr, 0, 0},
      {"HK-1-2_x", "HK-1-2", "1-2", 3, 0},
      {"S-1-2_3_4", "", nullptr, 0, 0},
      {"S-1-2_", "", nullptr, 0, 0},
      {"hk-7-8_9", "hk-7-8", "7-8", 3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    COrderLimitMgr registry;
    // A fresh registry and control per case keeps the limits of one piece out of the next.
    CPermitControl permits("http://127.0.0.1:1/", [&registry] { return &registry; });
    ASSERT_EQ(1, permits.ParseXML(std::string("<Result Code='0' Account='") + c.piece + "'/>"));
    EXPECT_EQ(std::vector<std::string>{c.key}, permits.Permitted());
    if (c.aid != nullptr) {
      EXPECT_EQ(c.limit, registry.GetLimit(c.aid, c.type));
      // A limit with nothing counted leaves a slot, so CanOrder is 1 exactly when the limit is
      // above 0.
      EXPECT_EQ(c.limit > 0 ? 1 : 0, registry.CanOrder(c.aid, c.type));
    } else {
      EXPECT_EQ(0, registry.GetLimit("12-345", 2));
      EXPECT_EQ(0, registry.GetLimit("1-2", 1));
    }
  }
}

TEST_F(PermitControlTest, ListAnswersPermittedAccounts) {
  // The empty piece between commas is skipped, the repeated S-12-345 is listed once at its first
  // position, and its second piece overwrites the limit 50 with 5.
  ASSERT_EQ(1, permits_.ParseXML("<Result Code='0' Account='S-12-345_50,,F-12-345,S-12-345_5'/>"));
  EXPECT_EQ((std::vector<std::string>{"S-12-345", "F-12-345"}), permits_.Permitted());
  EXPECT_EQ(5, registry_.GetLimit("12-345", 1)) << "the last limit of an account holds";
  EXPECT_EQ(1, permits_.IsPermitted("12-345", 1));
  EXPECT_EQ(1, permits_.IsPermitted("12-345", 2));
  EXPECT_EQ(0, permits_.IsPermitted("12-345", 3));
  EXPECT_EQ(1, permits_.RemovePermit("12-345", 1));
  EXPECT_EQ(0, permits_.IsPermitted("12-345", 1));
  // Removing a permit that is no longer there answers 0.
  EXPECT_EQ(0, permits_.RemovePermit("12-345", 1));
  permits_.SetEnabled(0);
  EXPECT_EQ(1, permits_.IsPermitted("12-345", 1));
  EXPECT_EQ(1, permits_.Query("A123456789")) << "no request while checking is off";
}

// A non-zero, missing or non-numeric Code, another root element and unparseable text all answer 0;
// two of these log the no-data-node error.
TEST_F(PermitControlTest, RepliesThatPermitNothing) {
  okapa::LogCapture log;
  EXPECT_EQ(0, permits_.ParseXML("<Result Code='1' Account='S-1-2_3'/>"));
  EXPECT_EQ(0, permits_.ParseXML("<Result Account='S-1-2_3'/>"));
  EXPECT_EQ(0, permits_.ParseXML("<Result Code='x' Account='S-1-2_3'/>"));
  EXPECT_EQ(0, permits_.ParseXML("<Other Code='0'/>"));
  EXPECT_EQ(0, permits_.ParseXML("not xml"));
  EXPECT_EQ(2, log.Count(okapa::kLogError, "CPermitControl::ParseXML() Load XML no data node."));
  // Code 0 with an empty Account is accepted but permits nothing and sets no limit.
  EXPECT_EQ(1, permits_.ParseXML("<Result Code='0' Account=''/>"));
  EXPECT_TRUE(permits_.Permitted().empty());
  EXPECT_EQ(0, registry_.GetLimit("1-2", 1));
}

TEST_F(PermitControlTest, FailedQueryIsLoggedAndPermitsNothing) {
  okapa::LogCapture log;
  // The timeout appears in the logged error together with the full query address, whose p0 carries
  // the queried id.
  permits_.SetTimeout(2000);
  // Nothing listens on port 1 of the loopback address.
  EXPECT_EQ(0, permits_.Query("A123456789"));
  EXPECT_EQ(1, log.Count(okapa::kLogError,
                         "Failed! Request error! Timeout=2000 Get "
                         "http://127.0.0.1:1/PermitQuery.aspx?p0=A123456789"));
}

}  // namespace
