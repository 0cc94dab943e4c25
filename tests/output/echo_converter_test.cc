// The echo lines signed in place of the request text: every operation's line token by token
// from parameter sets built by the library's own request fillers, the code maps, the time
// stamp and address, and the conversions that are refused.

#include "output/echo_converter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "output/echo_codes.h"
#include "quorobj.h"
#include "request/echo_hook.h"
#include "request/ts_request.h"
#include "result/hk_request.h"
#include "result/result_multi.h"
#include "result/stock_request.h"
#include "result/tfx_request.h"

namespace {

// Echo type 3 is the only one that converts; 0, 1, 2 and 4 are refused below. kHK also equals 3,
// but it is a market code, not an echo type.
constexpr int kEcho = 3;
constexpr int kStock = 1;
constexpr int kFutOpt = 2;
constexpr int kHK = 3;
constexpr char kAccountId[] = "98-0123-4567";
// kAccountId with its dashes removed, as the line's account token shows.
constexpr char kAccountField[] = "9801234567";
// What the fixed sources give: the broker's clock at 2024-01-02 09:30:00 local time, 7 ms on
// the local clock, and an address text with a blank in it.
constexpr char kTail[] = "_20240102093000007_10.1.2.3";

// tm_isdst of -1 lets mktime decide daylight saving itself. The returned value therefore maps back
// to the same local wall-clock fields whatever the machine's zone.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// The address text carries an interface name after a blank; the lines keep only what comes before
// it. localMillis of 7 appears as three zero-padded digits at the end of the time stamp.
okapa::EchoSources FixedSources() {
  okapa::EchoSources sources;
  sources.serverTime = [] { return LocalSeconds(2024, 1, 2, 9, 30, 0); };
  sources.localAddress = [] { return std::string("10.1.2.3 eth0"); };
  sources.localMillis = [] { return 7; };
  return sources;
}

// The account passed to MakeEchoText. Its type picks the market line for block commands, and its
// dashed trade id becomes the account token.
CTSAccountEntry Account(int type) {
  CTSAccountEntry account;
  account.m_strTradeID = kAccountId;
  account.m_strCreater = "U1";
  account.m_nType = type;
  return account;
}

// snprintf bounds each copy to the field's size. The block cancel fillers read this record.
AccInfo AccountRecord(int type) {
  AccInfo record{};
  std::snprintf(record.ID, sizeof record.ID, "%s", kAccountId);
  std::snprintf(record.Sales, sizeof record.Sales, "%s", "S01");
  record.Type = type;
  return record;
}

// A parameter set and whatever owns it.
struct Built {
  // Owns the request when the library's fillers built the set, since the set lives inside it.
  std::unique_ptr<CTSRequest> request;
  // Owns the set when it is written by hand.
  std::unique_ptr<CTSParamSet> own;
  // Points into whichever of the two owns it; it must not outlive the Built.
  CTSParamSet* set = nullptr;
};

Built Filled(const std::function<int(CTSRequest*)>& fill) {
  Built built;
  built.request = std::make_unique<CTSRequest>();
  // The fillers return 1 on success; anything else leaves the set unchecked for this case.
  EXPECT_EQ(1, fill(built.request.get()));
  built.set = built.request->GetParams();
  return built;
}

// The parameter set of block 0 of a multi-order request.
Built BlockFilled(const std::function<int(CTSRequestX*)>& fill) {
  auto request = std::make_unique<CTSRequestX>();
  EXPECT_EQ(1, fill(request.get()));
  Built built;
  const CTSBlockEntry* block = request->GetBlock(0);
  // If the block or its first set is missing, set stays null and each test's ASSERT_NE on set
  // stops the case.
  if (block != nullptr && block->m_paramSets) block->m_paramSets->GetAt(0, &built.set);
  // Moved after the pointer was taken: moving a unique_ptr leaves the pointed-to request in place,
  // so set stays valid.
  built.request = std::move(request);
  return built;
}

Built HandMade(const std::vector<std::string>& params, const std::vector<std::string>& extras) {
  Built built;
  built.own = std::make_unique<CTSParamSet>();
  built.own->SetCount(static_cast<int>(params.size()));
  // SetCount comes first, then each index below that count is filled; the extras follow the same
  // pattern.
  for (size_t i = 0; i < params.size(); ++i) built.own->SetParam(i, params[i].c_str());
  built.own->SetExCount(static_cast<int>(extras.size()));
  for (size_t i = 0; i < extras.size(); ++i) built.own->SetEx(i, extras[i].c_str());
  built.set = built.own.get();
  return built;
}

// The library's fillers with the values the cases below use.
Built StockNew() {
  return Filled([](CTSRequest* r) {
    return MakeSTKNewOrderReq(r, 20240102, 0, 0, 1, "2330", 1000, 4, "585.5", "", 0, 0, "0");
  });
}
Built StockNewOtherCodes() {
  return Filled([](CTSRequest* r) {
    // Gives a different token from StockNew in every mapped position (trade type, order type,
    // side, price type, condition), so the two stock new cases cover other branches.
    return MakeSTKNewOrderReq(r, 20240102, 7, 10, 2, "0050", 3, 3, "120", "", 0, 1, "1");
  });
}
Built StockModifyQuantity() {
  return Filled([](CTSRequest* r) {
    return MakeSTKModifyOrderReq(r, 20240102, 0, 0, "OID1", "A0001", "2330", 1, 200, 1000, 0, 0, "",
                                 "", 0, "", "0");
  });
}
Built StockModifyPrice() {
  return Filled([](CTSRequest* r) {
    return MakeSTKModifyOrderReq(r, 20240102, 1, 3, "OID2", "A0002", "2330", 2, 1000, 1000, 0, 1,
                                 "590", "2", 1, "", "2");
  });
}
Built FutOptNewSingle() {
  return Filled([](CTSRequest* r) {
    return MakeTFXNewOrderReq(r, 20240102, 0, "TXFA4", 1, 0, "17500", 2, 2, 0, "", 0, 0);
  });
}
Built FutOptNewSpread() {
  return Filled([](CTSRequest* r) {
    return MakeTFXNewOrderReq(r, 20240102, 3, "TXFA4", 2, 4, "15", 1, 0, 2, "TXFB4", 1, 1);
  });
}
Built FutOptModifyCancelRest() {
  return Filled([](CTSRequest* r) {
    return MakeTFXModifyOrderReq(r, 0, 20240102, "OID9", "F0001", 1, 1, 3, 0, 0, 24, "", 0,
                                 "TXO17500A4", "", 1, 0, 1, 1, 3, "85.5");
  });
}
Built FutOptModifyPriceSpread() {
  return Filled([](CTSRequest* r) {
    return MakeTFXModifyOrderReq(r, 2, 20240102, "OIDA", "F0002", 0, 2, 5, 0, 1, 4, "90", 0,
                                 "TXO17500A4", "TXO17600A4", 2, 1, 0, 4, 5, "88");
  });
}
Built HKNew() {
  return Filled([](CTSRequest* r) {
    return MakeHKNewOrderReq(r, 20240102, 0, 0, 2, "00700", 100, 0, "350.2");
  });
}
Built HKModify() {
  return Filled([](CTSRequest* r) {
    return MakeHKModifyOrderReq(r, 20240102, 0, 0, "OIDH", "00700", 1, 400, 200, 0, "351", "H0001");
  });
}
Built StockCancelBlock() {
  return BlockFilled([](CTSRequestX* r) {
    const AccInfo record = AccountRecord(kStock);
    return MakeSTKMIXCancelOrderReq(r, &record, 20240102, 0, 0, "OIDS", "A0009", "2330", 1, 1000,
                                    600, 400, 0, "585", 4, "0");
  });
}
Built FutOptCancelBlock() {
  return BlockFilled([](CTSRequestX* r) {
    const AccInfo record = AccountRecord(kFutOpt);
    return MakeTFXMIXCancelOrderReq(r, &record, 20240102, "OIDF", "F0009", 2, 3, 2, 0, 1, "TXFA4",
                                    "TXFB4", 1, 2, 2, 5);
  });
}
// No request of the library carries a Hong Kong cancel block: its set is written by hand.
Built HKCancelBlock() {
  // Ten P values and seven extras. The HK cancel line takes P9 (300) and extras x1, x3 and x6, as
  // its expected line shows.
  return HandMade({kAccountId, "", "20240102", "0", "0", "OIDH", "H0009", "00700", "2", "300"},
                  {"x0", "x1", "x2", "x3", "x4", "x5", "x6"});
}

// The generic futures line takes every P value, whatever the operation.
Built GenericSet() { return HandMade({"a", "b", ""}, {"e"}); }

struct Conversion {
  // Stays 0 when Load refuses the sets, since MakeEchoText is then never called.
  int answer = 0;
  std::string out;
};

Conversion Convert(int echoType, int cmd, int subCmd, const std::vector<const CTSParamSet*>& sets,
                   const CTSAccountEntry* account, okapa::EchoSources sources = FixedSources()) {
  CEchoConverter converter(echoType, std::move(sources));
  Conversion result;
  // MakeEchoText runs only after a successful Load; otherwise the result is answer 0 with empty
  // text.
  if (converter.Load(sets))
    result.answer = converter.MakeEchoText(cmd, subCmd, result.out, account);
  return result;
}

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t start = 0;
  // Splits at every '_' and keeps empty tokens between adjacent separators, so token positions
  // stay fixed. For example, "a__b" gives a, "", b, and a line ending in '_' gives an empty last
  // token.
  for (size_t sep; (sep = line.find('_', start)) != std::string::npos; start = sep + 1) {
    tokens.push_back(line.substr(start, sep - start));
  }
  tokens.push_back(line.substr(start));
  return tokens;
}

// cmd and subCmd select the line; for block commands (cmd 6) the account's type picks the market.
// The same StockNew set therefore yields the same line under 2/1 and 6/1.
TEST(EchoConverterTest, LineOfEveryOperation) {
  struct Case {
    const char* name;
    int cmd;
    int subCmd;
    int accountType;
    Built (*build)();
    std::string expected;
  };
  const std::string a = kAccountField;
  const Case cases[] = {
      {"stock new", 2, 1, kStock, StockNew,
       "KEL_S_" + a + "_20240102_2_N_1_0_B_2330_1000_0_4_585.5_0_R_0" + kTail},
      {"stock new, other codes", 2, 1, kStock, StockNewOtherCodes,
       "KEL_S_" + a + "_20240102_1_N_5__S_0050_3_0_1_120_0_F_0" + kTail},
      {"stock modify quantity", 2, 2, kStock, StockModifyQuantity,
       "KEL_S_" + a + "_20240102_2_C_1_0_B_2330_200_200_0_0.00_0_R_A0001" + kTail},
      {"stock modify price", 2, 62, kStock, StockModifyPrice,
       "KEL_S_" + a + "_20240102_1_P_3_1_S_2330_1000_0_2_590.00_590_I_A0002" + kTail},
      {"futures new, one leg", 4, 1, kFutOpt, FutOptNewSingle,
       "KEL_F_" + a + "_20240102_2_N_FS_B_TXFA4_2_0_0_17500_0_R_ _0" + kTail},
      {"futures new, spread", 4, 1, kFutOpt, FutOptNewSpread,
       "KEL_F_" + a + "_20240102_1_N_FD_S_TXFA4_B_TXFB4_1_0_1_15_0_I_O_0" + kTail},
      {"futures modify", 4, 2, kFutOpt, FutOptModifyCancelRest,
       "KEL_F_" + a + "_20240102_2_C_OS_B_TXO17500A4_3_1_2_85.500000_0_F_C_F0001" + kTail},
      {"futures modify type 2, spread", 4, 48, kFutOpt, FutOptModifyPriceSpread,
       "KEL_F_" + a + "_20240102_1_P_OD_S_TXO17500A4_B_TXO17600A4_5_0_1_88.000000_90_R_T_F0002" +
           kTail},
      {"futures generic", 4, 50, kFutOpt, GenericSet, "KEL_AP_" + a + "_a_b_"},
      {"HK new", 5, 1, kHK, HKNew, "KEL_G_" + a + "_20240102_N_0_0_S_00700_100_0_350.2_0" + kTail},
      {"HK modify", 5, 2, kHK, HKModify,
       "KEL_G_" + a + "_20240102_C_0_0_B_00700_400_200_351_H0001" + kTail},
      {"block new, stock account", 6, 1, kStock, StockNew,
       "KEL_S_" + a + "_20240102_2_N_1_0_B_2330_1000_0_4_585.5_0_R_0" + kTail},
      {"block new, HK account", 6, 1, kHK, HKNew,
       "KEL_G_" + a + "_20240102_N_0_0_S_00700_100_0_350.2_0" + kTail},
      // The cancel blocks lack extras that their lines read (stock Ex0, futures Ex7 to Ex9):
      // those tokens are empty, and the futures price type of an empty text is that of 0.
      {"block cancel, stock", 6, 2, kStock, StockCancelBlock,
       "KEL_S_" + a + "_20240102_2_D_1_0_B_2330__600_4_585_0_R_A0009" + kTail},
      {"block cancel, futures spread", 6, 2, kFutOpt, FutOptCancelBlock,
       "KEL_F_" + a + "_20240102_1_D_FD_B_TXFA4_S_TXFB4__2_0__0_I_7_F0009" + kTail},
      {"block cancel, HK", 6, 2, kHK, HKCancelBlock,
       "KEL_G_" + a + "_20240102_D_0_0_S_00700_300_x1_x3_x6" + kTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built = c.build();
    ASSERT_NE(built.set, nullptr);
    const CTSAccountEntry account = Account(c.accountType);
    // One set per conversion; the fixed sources make the tail identical across cases.
    const Conversion got = Convert(kEcho, c.cmd, c.subCmd, {built.set}, &account);
    EXPECT_EQ(1, got.answer);
    EXPECT_EQ(c.expected, got.out);
  }
}

TEST(EchoConverterTest, TokensTheMapsAndTheAccountFieldGive) {
  // Worked example: nTT 0, nOT 0, nBS 1, nPT 4, nOrderType 0 and sCond 0.
  Built built = StockNew();
  const CTSAccountEntry account = Account(kStock);
  const std::vector<std::string> tokens = Tokens(Convert(kEcho, 2, 1, {built.set}, &account).out);
  // The stock new line has 19 tokens, so indexes 17 and 18 are the stamp and the address.
  ASSERT_EQ(19u, tokens.size());
  EXPECT_EQ("9801234567", tokens[2]);  // only the dashes went
  EXPECT_EQ("2", tokens[4]);           // nOrderType
  EXPECT_EQ("1", tokens[6]);           // nTT
  EXPECT_EQ("0", tokens[7]);           // nOT
  EXPECT_EQ("B", tokens[8]);           // nBS
  EXPECT_EQ("4", tokens[12]);          // nPT
  EXPECT_EQ("R", tokens[15]);          // sCond
  // The stamp is the clock's local date and time fields followed by the 7 ms padded to three
  // digits.
  EXPECT_EQ("20240102093000007", tokens[17]);
  // Only the text before the blank in the address source.
  EXPECT_EQ("10.1.2.3", tokens[18]);

  // nOffset 2 is one blank.
  built = FutOptNewSingle();
  const CTSAccountEntry futures = Account(kFutOpt);
  // Token 15 of the one-leg futures line is the offset, and code 2 becomes a single blank.
  EXPECT_EQ(" ", Tokens(Convert(kEcho, 4, 1, {built.set}, &futures).out)[15]);
}

// Each map turns a code's text into its token. Unknown codes give an empty token, except
// Condition, which falls back to R. Several codes share a token, for example OT 1 and 5 both give
// 3.
TEST(EchoConverterTest, CodeMaps) {
  using namespace okapa::echo;
  struct Case {
    std::string (*map)(const std::string&);
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;  // parameter text, token
  };
  const Case cases[] = {
      {StockTradeType,
       "TT",
       {{"0", "1"}, {"1", "3"}, {"2", "2"}, {"5", "4"}, {"7", "5"}, {"3", ""}, {"", "1"}}},
      {Side, "BS", {{"1", "B"}, {"2", "S"}, {"0", ""}, {"3", ""}}},
      {OrderType,
       "OT",
       {{"0", "0"},
        {"1", "3"},
        {"5", "3"},
        {"2", "4"},
        {"6", "4"},
        {"3", "1"},
        {"4", "2"},
        {"7", "7"},
        {"8", "8"},
        {"9", "9"},
        {"15", "A"},
        {"16", "A"},
        {"10", ""},
        {"17", ""}}},
      {StockPriceType,
       "PT",
       {{"0", "0"}, {"1", "3"}, {"2", "2"}, {"3", "1"}, {"4", "4"}, {"24", "4"}, {"5", ""}}},
      {Condition, "COND", {{"1", "F"}, {"2", "I"}, {"0", "R"}, {"3", "R"}, {"x", "R"}}},
      {StockOrderKind, "ORD", {{"0", "2"}, {"1", "1"}, {"2", "0"}, {"-1", "0"}}},
      {FutOptTradeType, "FTT", {{"0", "FS"}, {"1", "OS"}, {"2", "OD"}, {"3", "FD"}, {"4", ""}}},
      {FutOptPriceType, "FPT", {{"0", "0"}, {"4", "1"}, {"24", "2"}, {"1", ""}, {"2", ""}}},
      {PreOrderFlag, "PRE", {{"YES", "1"}, {"NO", "2"}, {"yes", "2"}, {"YES ", "2"}, {"", "2"}}},
      {PreOrderNumber, "pre-order number", {{"1", "1"}, {"0", "2"}, {"2", "2"}}},
      {Offset, "OFF", {{"0", "O"}, {"1", "C"}, {"2", " "}, {"4", "T"}, {"5", "7"}, {"3", ""}}},
  };
  for (const Case& c : cases) {
    for (const auto& [text, token] : c.values) {
      EXPECT_EQ(token, c.map(text)) << c.name << " of '" << text << "'";
    }
  }
}

TEST(EchoConverterTest, CodesAreReadAsAtoiReadsThem) {
  const std::pair<std::string, int> cases[] = {{"15", 15},
                                               {" 15", 15},
                                               {"+2", 2},
                                               {"-3", -3},
                                               {"4abc", 4},
                                               {"abc", 0},
                                               {"", 0},
                                               {"99999999999", 2147483647},
                                               {"-99999999999", -2147483647 - 1}};
  // Leading blanks and a sign are accepted and reading stops at the first non-digit; no digits
  // gives 0. Out-of-range text is clamped to the int limits.
  for (const auto& [text, value] : cases) EXPECT_EQ(value, okapa::echo::CodeOf(text)) << text;
  // " 16 lots" reads as 16, which OrderType maps to A.
  EXPECT_EQ("A", okapa::echo::OrderType(" 16 lots"));
}

TEST(EchoConverterTest, SetsOfOneBlockAreJoinedAndAFailingSetKeepsTheLinesBefore) {
  Built first = StockNew();
  Built second = StockNewOtherCodes();
  const CTSAccountEntry account = Account(kStock);
  const std::string a = kAccountField;
  const std::string line1 = "KEL_S_" + a + "_20240102_2_N_1_0_B_2330_1000_0_4_585.5_0_R_0" + kTail;
  const std::string line2 = "KEL_S_" + a + "_20240102_1_N_5__S_0050_3_0_1_120_0_F_0" + kTail;

  // Two sets of one block give two lines joined by '|'.
  Conversion got = Convert(kEcho, 6, 1, {first.set, second.set}, &account);
  EXPECT_EQ(1, got.answer);
  EXPECT_EQ(line1 + "|" + line2, got.out);

  // Lines are appended to what out already holds.
  CEchoConverter converter(kEcho, FixedSources());
  ASSERT_EQ(1, converter.Load({first.set}));
  std::string out = "before";
  // A non-empty out gets '|' and then the new line, so existing content is kept in front.
  EXPECT_EQ(1, converter.MakeEchoText(2, 1, out, &account));
  EXPECT_EQ("before|" + line1, out);

  // A missing set, and a set shorter than its line, give no line of their own.
  got = Convert(kEcho, 6, 1, {first.set, nullptr, second.set}, &account);
  EXPECT_EQ(0, got.answer);
  EXPECT_EQ(line1, got.out);
  // 12 P values are too few for a stock new line, since sCond is then missing, so this set fails
  // just as the null one did.
  second.set->SetCount(12);
  got = Convert(kEcho, 6, 1, {first.set, second.set}, &account);
  EXPECT_EQ(0, got.answer);
  EXPECT_EQ(line1, got.out);
}

TEST(EchoConverterTest, SetsShorterThanTheirLineAreRefused) {
  struct Case {
    const char* name;
    int cmd;
    int subCmd;
    int accountType;
    Built (*build)();
    int count;    // P values kept; -1 keeps all
    int exCount;  // Ex values kept; -1 keeps all
    int answer;
  };
  // A set may lack trailing values its line does not need. For example, a one-leg futures new set
  // passes with 9 values but not 8, and an HK new set with 8 but not 7. An HK cancel also passes
  // with no extras at all.
  const Case cases[] = {
      {"stock new without sCond", 2, 1, kStock, StockNew, 12, -1, 0},
      {"stock new without nOrderType", 2, 1, kStock, StockNew, -1, 0, 0},
      {"stock modify without szCond", 2, 2, kStock, StockModifyQuantity, 15, -1, 0},
      {"stock modify without its quantity", 2, 2, kStock, StockModifyQuantity, -1, 1, 0},
      {"futures new, one leg, without the second", 4, 1, kFutOpt, FutOptNewSingle, 9, -1, 1},
      {"futures new, one leg, without nCond", 4, 1, kFutOpt, FutOptNewSingle, 8, -1, 0},
      {"futures new, spread, without nBS2", 4, 1, kFutOpt, FutOptNewSpread, 10, -1, 0},
      {"futures modify without its price type", 4, 2, kFutOpt, FutOptModifyCancelRest, -1, 9, 0},
      {"HK new without the channel", 5, 1, kHK, HKNew, 8, -1, 1},
      {"HK new without its price", 5, 1, kHK, HKNew, 7, -1, 0},
      {"HK modify without the order number", 5, 2, kHK, HKModify, -1, 5, 0},
      {"stock cancel without szCond", 6, 2, kStock, StockCancelBlock, 17, -1, 0},
      {"futures cancel without nOffset", 6, 2, kFutOpt, FutOptCancelBlock, -1, 6, 0},
      {"HK cancel without extras", 6, 2, kHK, HKCancelBlock, -1, 0, 1},
      {"HK cancel without P9", 6, 2, kHK, HKCancelBlock, 9, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built = c.build();
    ASSERT_NE(built.set, nullptr);
    if (c.count >= 0) built.set->SetCount(c.count);
    if (c.exCount >= 0) built.set->SetExCount(c.exCount);
    const CTSAccountEntry account = Account(c.accountType);
    const Conversion got = Convert(kEcho, c.cmd, c.subCmd, {built.set}, &account);
    EXPECT_EQ(c.answer, got.answer);
    // Text is produced exactly when the answer is 1.
    EXPECT_EQ(c.answer == 1, !got.out.empty());
  }
}

TEST(EchoConverterTest, ConversionsThatDecline) {
  Built built = StockNew();
  const CTSAccountEntry stock = Account(kStock);
  // A non-converting echo type is refused at Load, and MakeEchoText still answers 0 without
  // touching out.
  for (int echoType : {0, 1, 2, 4}) {
    SCOPED_TRACE(echoType);
    CEchoConverter converter(echoType, FixedSources());
    EXPECT_EQ(0, converter.Load({built.set}));
    std::string out = "kept";
    EXPECT_EQ(0, converter.MakeEchoText(2, 1, out, &stock));
    EXPECT_EQ("kept", out);
  }
  struct Case {
    const char* name;
    int cmd;
    int subCmd;
    int accountType;
    bool withAccount;
  };
  // A missing account is refused even for the generic line. Queries, login, outside-block futures
  // cancel and unknown or zero market types are all refused as well.
  const Case cases[] = {
      {"no account", 2, 1, kStock, false},
      {"generic line without account", 4, 13, kFutOpt, false},
      {"stock query", 2, 11, kStock, true},
      {"futures cancel outside a block", 4, 3, kFutOpt, true},
      {"HK query", 5, 24, kHK, true},
      {"login group", 1, 3, kStock, true},
      {"block of an unknown market", 6, 1, 4, true},
      {"block cancel of no market", 6, 2, 0, true},
      {"block query", 6, 5, kStock, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CTSAccountEntry account = Account(c.accountType);
    const Conversion got =
        Convert(kEcho, c.cmd, c.subCmd, {built.set}, c.withAccount ? &account : nullptr);
    EXPECT_EQ(0, got.answer);
    EXPECT_EQ("", got.out);
  }
}

TEST(EchoConverterTest, WithoutTransportTheLineEndsWithTwoEmptyTokens) {
  Built built = HKNew();
  const CTSAccountEntry account = Account(kHK);
  const std::string expected =
      "KEL_G_" + std::string(kAccountField) + "_20240102_N_0_0_S_00700_100_0_350.2_0__";
  // Default sources have no callbacks, so the stamp and address tokens are empty: two trailing
  // empty tokens after the last value.
  EXPECT_EQ(expected, Convert(kEcho, 5, 1, {built.set}, &account, okapa::EchoSources()).out);

  // The registered converter, with no transport to be had, through the signing seam.
  okapa::SetEchoTransportSource(nullptr);
  // Registers the converter globally so MakeEchoSignText routes through it. A null source and a
  // source answering null must give the same line.
  okapa::SetEchoTextFn(&okapa::MakeEchoLines);
  EXPECT_EQ(expected, okapa::MakeEchoSignText(kEcho, 5, 1, {built.set}, &account));
  // A non-echo type gives empty text through the registered converter.
  EXPECT_EQ("", okapa::MakeEchoSignText(1, 5, 1, {built.set}, &account));
  okapa::SetEchoTransportSource([]() -> CCQuorApp* { return nullptr; });
  EXPECT_EQ(expected, okapa::MakeEchoSignText(kEcho, 5, 1, {built.set}, &account));
  // The registration is global, so it is cleared for the tests that follow.
  okapa::SetEchoTextFn(nullptr);
}

// The registered converter reads the broker's clock and the address from the transport
// component the source answers.
TEST(EchoConverterTest, TimeStampAndAddressComeFromTheTransport) {
  const std::string fixture = std::string(OKAPA_TEST_DATA) + "/sim/alt_fixture.xml";
  // Initialises the library on the simulated broker fixture with an address text that has an
  // interface name after a blank. A zero return means failure.
  ASSERT_NE(0,
            QuorInitData("", "", "10.9.8.7 eth0", "MIVQOKAPA", ("sim:" + fixture).c_str(), "", 1));
  {
    CCQuorApp transport;
    ASSERT_GE(transport.Load(), 0);
    // The lambda captures transport by reference, so the source is cleared below before transport
    // leaves this block.
    okapa::SetEchoTransportSource([&transport] { return &transport; });
    Built built = HKNew();
    const CTSAccountEntry account = Account(kHK);
    std::string out;
    EXPECT_EQ(1, okapa::MakeEchoLines(kEcho, 5, 1, {built.set}, &account, out));
    // The simulated broker's clock stands still at 2024-01-02 09:30:00.
    EXPECT_TRUE(
        std::regex_match(out, std::regex("KEL_G_.*_0_20240102093000[0-9]{3}_10\\.9\\.8\\.7")))
        << out;
    okapa::SetEchoTransportSource(nullptr);
  }
  // Called after the block has destroyed transport.
  QuorFini();
}

}  // namespace
