// The simulator's engine: answers as the result readers expect them, and an error document
// for everything it does not serve.

#include "sim/engine.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/xml.h"
#include "sim/result_text.h"

namespace {

using okapa::platform::ParseXml;
using okapa::platform::XmlNode;
using okapa::sim::Engine;

// The symbol server URL holds '&' and quotes, characters that must be escaped inside an XML
// attribute. An empty fixed_time is the default.
Engine MakeEngine(const std::string& fixed_time = "") {
  okapa::sim::Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.fixed_time = fixed_time;
  fixture.service.symbol_server = "http://sym.test/?a=1&b='2'";
  return Engine(std::move(fixture));
}

// Returns whatever GetText writes for the node at path; the text stays empty if nothing is
// written.
std::string Text(const XmlNode& root, const std::string& path) {
  std::string text;
  root.SelectSingle(path).GetText(&text);
  return text;
}

// The service's init entry point and a Cmd 1 SubCmd 1 request must give the same document: Code 0,
// no Error element, and the fixed time as ServerTime.
TEST(SimEngineTest, InitAnswersSuccessWithTheServerTime) {
  Engine engine = MakeEngine("20240102 093000");
  for (const std::string& answer :
       {engine.InitService("OKAPA"),
        engine.Answer("<Request Cmd='1' SubCmd='1' UseCache='0' ExecDelayTime='0'></Request>")}) {
    XmlNode root;
    ASSERT_TRUE(ParseXml(answer, &root).ok()) << answer;
    std::string code;
    ASSERT_TRUE(root.GetAttribute("Code", &code));
    EXPECT_EQ(code, "0");
    EXPECT_TRUE(root.SelectSingle("/Result/Error").IsNull());
    EXPECT_EQ(Text(root, "/Result/Data/ServerTime"), "20240102 093000");
  }
}

TEST(SimEngineTest, ConfigurationEscapesItsValues) {
  Engine engine = MakeEngine();
  XmlNode root;
  // Parsing the fragment back is what shows the escaping worked: unescaped '&' or quotes would
  // make it ill-formed.
  ASSERT_TRUE(ParseXml(engine.ConfigFragment(), &root).ok()) << engine.ConfigFragment();
  std::string server;
  ASSERT_TRUE(root.SelectSingle("/Data/Config/TSInitData/TradeAPI")
                  .GetAttribute("SymbolTblServer", &server));
  EXPECT_EQ(server, "http://sym.test/?a=1&b='2'");
}

TEST(SimEngineTest, ErrorDocumentsCarryCodeAndError) {
  struct Case {
    std::string request;
    std::string err_code;
  };
  // Cmd 2 SubCmd 99 is well formed but not served. A non-numeric SubCmd, a missing SubCmd, text
  // that is not XML, and a Result root instead of Request are all malformed.
  const Case cases[] = {
      {"<Request Cmd='2' SubCmd='99' UseCache='0' ExecDelayTime='0'></Request>",
       okapa::sim::kErrUnsupportedRequest},
      {"<Request Cmd='1' SubCmd='1x'/>", okapa::sim::kErrMalformedRequest},
      {"<Request Cmd='1'/>", okapa::sim::kErrMalformedRequest},
      {"not xml at all", okapa::sim::kErrMalformedRequest},
      {"<Result Code='0'/>", okapa::sim::kErrMalformedRequest},
  };
  Engine engine = MakeEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string answer = engine.Answer(c.request);
    XmlNode root;
    ASSERT_TRUE(ParseXml(answer, &root).ok()) << answer;
    std::string code;
    ASSERT_TRUE(root.GetAttribute("Code", &code));
    EXPECT_EQ(code, std::to_string(okapa::sim::kResultFailed));
    EXPECT_EQ(Text(root, "/Result/Error/ErrCode"), c.err_code);
    EXPECT_FALSE(Text(root, "/Result/Error/Desc").empty());
  }
  // The description of an unsupported request names the command it refused.
  EXPECT_NE(engine.Answer(cases[0].request).find("Cmd=2 SubCmd=99"), std::string::npos);
}

TEST(SimEngineTest, ServerTimeTextRoundTrips) {
  int64_t seconds = 0;
  ASSERT_TRUE(okapa::sim::ParseServerTimeText("20241231 235959", &seconds));
  EXPECT_EQ(okapa::sim::FormatServerTime(seconds), "20241231 235959");
  // The format is "YYYYMMDD HHMMSS". Without the space the text is refused, and so is the space
  // moved one place left, even at the same length of 15.
  EXPECT_FALSE(okapa::sim::ParseServerTimeText("20241231235959", &seconds));
  EXPECT_FALSE(okapa::sim::ParseServerTimeText("2024123 2359590", &seconds));
}

TEST(SimEngineTest, MessageBookCountsUsersOfAServer) {
  okapa::sim::MessageBook book;
  // A group cannot be joined on a server that was never connected.
  EXPECT_FALSE(book.Join("M1", "G"));
  book.Connect("M1");
  book.Connect("M1");
  EXPECT_TRUE(book.Join("M1", "G"));
  // Connections are counted: after two Connect calls, the first Disconnect reports true but the
  // server stays connected and keeps its group.
  EXPECT_TRUE(book.Disconnect("M1"));
  EXPECT_TRUE(book.IsConnected("M1"));
  EXPECT_TRUE(book.IsJoined("M1", "G"));
  EXPECT_TRUE(book.Disconnect("M1"));
  EXPECT_FALSE(book.IsConnected("M1"));
  EXPECT_FALSE(book.IsJoined("M1", "G"));  // the last user took the groups with it
  // Once nothing is connected, a further Disconnect reports false.
  EXPECT_FALSE(book.Disconnect("M1"));
}

}  // namespace
