// The simulator's web services: permit pieces, symbol documents (shape, size, gzip), the
// session key check, faults, and how the engine starts its web server and reports its address.

#include "sim/web_services.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/tls_server.h"
#include "platform/xml.h"
#include "sim/engine.h"
#include "sim/raw_http_client.h"

namespace {

using okapa::platform::ParseXml;
using okapa::platform::XmlNode;
using okapa::platform::XmlNodeList;
using okapa::sim::Engine;
using okapa::sim::Fixture;
using okapa::sim::WebFault;
using okapa::sim::WebRequest;
using okapa::sim::WebResponse;
using okapa::sim::WebServices;
using okapa::sim::testing::RawHttpClient;
using okapa::sim::testing::RawReply;

constexpr auto kBound = std::chrono::seconds(10);
const char kPermitPath[] = "/PermitQuery.aspx";
const char kSymbolPath[] = "/GetSymbolTable.aspx";
// The permit answer for the built-in customer B.
const char kPermitOfB[] = "<Result Code='0' Account='S-9801-2222222_20,S-9801-3333333_20'/>";

Fixture BuiltinFixture(const std::string& web) {
  Fixture fixture;
  std::string error;
  EXPECT_TRUE(ParseFixture(okapa::sim::BuiltinFixtureText(), &fixture, &error)) << error;
  fixture.service.web = web;
  fixture.service.fixed_time = "20240102 093000";
  return fixture;
}

// Builds a GET for calling WebServices::Handle directly, without a socket; the target is always
// path plus "?" plus query, so an empty query still leaves a trailing '?'.
WebRequest Request(const std::string& path, const std::string& query,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
  WebRequest request;
  request.method = "GET";
  request.path = path;
  request.query = query;
  request.target = path + "?" + query;
  request.headers = std::move(headers);
  return request;
}

// The success flag of GetAttribute is ignored and the value starts empty, so a missing attribute
// and an empty one both come back as "".
std::string Attribute(const XmlNode& node, const char* name) {
  std::string value;
  node.GetAttribute(name, &value);
  return value;
}

std::string Inflate(const std::string& data) {
  z_stream stream{};
  // A window size of 15 plus 16 makes zlib accept only gzip-wrapped data, the format a
  // Content-Encoding of gzip promises.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  // Inflates in 64 KiB chunks and appends whatever each call produced; the loop ends on
  // Z_STREAM_END or on any error, and either marker string returned on failure differs from any
  // real body, so the caller's comparison fails visibly.
  while (result == Z_OK) {
    char chunk[64 * 1024];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "<inflate failed>";
}

// An engine whose web server runs plain http, started as the transport starts it.
class WebServicesTest : public ::testing::Test {
 protected:
  WebServicesTest() : engine_(BuiltinFixture("http")) {
    // Starts the web server the way the transport does, then issues the key for customer A that
    // the tests needing a login send.
    engine_.InitService("OKAPA");
    key_ = engine_.IssueSessionKey("A123456789");
  }

  // Takes the digits after the first ':' of WebHost, so a host of the form "h:p" yields port p.
  uint16_t Port() {
    const std::string host = engine_.WebHost();
    return static_cast<uint16_t>(std::stoi(host.substr(host.find(':') + 1)));
  }

  // One request over a fresh connection; "" session key: none sent.
  RawReply Fetch(const std::string& target, const std::string& key,
                 const std::string& extra_headers = "") {
    RawHttpClient client(Port());
    EXPECT_TRUE(client.connected()) << client.error();
    if (!client.connected()) return RawReply();
    std::string headers = extra_headers;
    // The header line is terminated here; extra_headers must already end each of its lines with
    // CRLF.
    if (!key.empty()) headers += "SORL-COOKIE: " + key + "\r\n";
    EXPECT_TRUE(client.Get(target, headers));
    return client.Read();
  }

  Engine engine_;
  std::string key_;
};

TEST_F(WebServicesTest, PermitQueryListsTheUsersAccountsWithTheirLimits) {
  struct Case {
    std::string query;
    std::string code;
    std::string accounts;
  };
  // An unknown user or a missing p0 still gets HTTP 200 and no error header: the failure shows
  // only as Code 1 with an empty Account.
  const Case cases[] = {
      {"p0=A123456789", "0", "S-9801-1234567_20,F-F0201-7654321_50,HK-9801-7777777"},
      {"p0=B223456789", "0", "S-9801-2222222_20,S-9801-3333333_20"},
      {"p0=NOBODY", "1", ""},
      {"", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // No session key: the permit query comes before the login has one.
    RawReply reply = Fetch(std::string(kPermitPath) + "?" + c.query, "");
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("sorl_error"), "");
    XmlNode root;
    ASSERT_TRUE(ParseXml(reply.body, &root).ok()) << reply.body;
    EXPECT_EQ(root.Name(), "Result");
    EXPECT_EQ(Attribute(root, "Code"), c.code);
    EXPECT_EQ(Attribute(root, "Account"), c.accounts);
  }
}

TEST_F(WebServicesTest, EveryOtherRequestNeedsALiveSessionKey) {
  // A key the engine issued and then revoked, unlike "0000" below, which it never issued; both
  // must be refused alike.
  const std::string revoked = engine_.IssueSessionKey("B223456789");
  engine_.RevokeSessionKey(revoked);
  struct Case {
    std::string target;
    std::string key;
    std::string error;  // the SORL_Error header; "" for a served request
  };
  // The lower-case path without a key still meets "no session key", so the key check matches paths
  // regardless of case; PermitQuery is served even with a bad key, and getBID is served with none.
  const Case cases[] = {
      {"/GetSymbolTable.aspx?p0=1", key_, ""},
      {"/GetSymbolTable.aspx?p0=1", "", "no session key"},
      {"/GetSymbolTable.aspx?p0=1", revoked, "invalid session key"},
      {"/GetSymbolTable.aspx?p0=1", "0000", "invalid session key"},
      {"/getsymboltable.aspx?P0=2", "", "no session key"},
      {"/PermitQuery.aspx?p0=A123456789", "", ""},
      {"/PermitQuery.aspx?p0=A123456789", "0000", ""},
      {"/getBID.aspx?a=x&b=Y", "", ""},  // asked without a login
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " key [" + c.key + "]");
    RawReply reply = Fetch(c.target, c.key);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("sorl_error"), c.error);
    // The body is empty exactly when the request is refused with an error header.
    EXPECT_EQ(reply.body.empty(), !c.error.empty());
  }
  // An unknown path with a live key gets 404, unlike the refusals above, which keep status 200.
  RawReply unknown = Fetch("/NoSuchService.aspx?a=x&b=Y", key_);
  ASSERT_TRUE(unknown.complete);
  EXPECT_EQ(unknown.status, 404);
}

// The shape the symbol readers expect: Result Code 0, Symbol ExpireTime, Items with all
// attributes, unique IDs; the fixture's symbols first.
struct TableFacts {
  std::string code, expire_time;
  std::vector<std::map<std::string, std::string>> items;
};

// Each Item must carry every listed attribute; a missing one fails the test but still stores "" so
// every map has the same keys, and a parse failure is reported with the text's first 200
// characters.
TableFacts ReadTable(const std::string& text, const std::vector<const char*>& attributes) {
  TableFacts facts;
  XmlNode root;
  EXPECT_TRUE(ParseXml(text, &root).ok()) << text.substr(0, 200);
  facts.code = Attribute(root, "Code");
  XmlNode symbol = root.SelectSingle("/Result/Symbol");
  facts.expire_time = Attribute(symbol, "ExpireTime");
  XmlNodeList list = symbol.SelectAll("Item");
  for (size_t i = 0; i < list.Length(); ++i) {
    XmlNode item = list.Item(i);
    std::map<std::string, std::string> values;
    for (const char* name : attributes) {
      std::string value;
      EXPECT_TRUE(item.GetAttribute(name, &value)) << "item " << i << " has no " << name;
      values[name] = value;
    }
    facts.items.push_back(std::move(values));
  }
  return facts;
}

TEST_F(WebServicesTest, StockTableHasTheFixturesStocksAndAGeneratedMarket) {
  RawReply reply = Fetch("/GetSymbolTable.aspx?p0=1", key_);
  ASSERT_TRUE(reply.complete);
  // No Accept-Encoding was sent, so the reply must not be compressed.
  EXPECT_EQ(reply.Header("content-encoding"), "");
  TableFacts facts = ReadTable(reply.body, {"ID", "Name", "P", "U", "D", "LT", "TDate"});
  EXPECT_EQ(facts.code, "0");
  EXPECT_EQ(facts.expire_time, "20240102-235959");  // the end of the broker's day
  // The generated part of the market is only bounded, not fixed, so the count is checked as a
  // range.
  ASSERT_GE(facts.items.size(), 1800u);
  EXPECT_LE(facts.items.size(), 2300u);
  EXPECT_EQ(facts.items[0]["ID"], "2330");
  EXPECT_EQ(facts.items[0]["Name"], "Demo Semiconductor");
  EXPECT_EQ(facts.items[1]["ID"], "2317");
  std::set<std::string> ids;
  size_t odd_lots = 0;
  for (auto& item : facts.items) {
    EXPECT_TRUE(ids.insert(item["ID"]).second) << "ID twice: " << item["ID"];
    EXPECT_EQ(item["ID"].size(), 4u) << item["ID"];
    EXPECT_EQ(item["TDate"], "20240102");
    // Every item's D must lie below its P and its U above it.
    EXPECT_LT(std::stod(item["D"]), std::stod(item["P"])) << item["ID"];
    EXPECT_GT(std::stod(item["U"]), std::stod(item["P"])) << item["ID"];
    // Items whose LT is other than "1000" must exist but stay under a tenth of the table: with
    // 2000 items, at most 199.
    if (item["LT"] != "1000") ++odd_lots;
  }
  EXPECT_GT(odd_lots, 0u);
  EXPECT_LT(odd_lots, facts.items.size() / 10);
}

TEST_F(WebServicesTest, FuturesTableHasTensOfThousandsOfContracts) {
  RawReply reply = Fetch("/GetSymbolTable.aspx?p0=2", key_);
  ASSERT_TRUE(reply.complete);
  TableFacts facts = ReadTable(reply.body, {"ID", "TradeID", "Name", "P", "U", "D", "Cost"});
  EXPECT_EQ(facts.code, "0");
  EXPECT_EQ(facts.expire_time, "20240102-235959");
  ASSERT_GE(facts.items.size(), 20000u);
  EXPECT_EQ(facts.items[0]["ID"], "TXF");
  std::set<std::string> ids, trade_ids;
  // Item 0 is left out of the uniqueness checks; every later item must have an ID and a TradeID
  // seen nowhere else among items 1 onward.
  for (size_t i = 1; i < facts.items.size(); ++i) {
    auto& item = facts.items[i];
    EXPECT_TRUE(ids.insert(item["ID"]).second) << "ID twice: " << item["ID"];
    EXPECT_TRUE(trade_ids.insert(item["TradeID"]).second) << "TradeID twice: " << item["TradeID"];
    EXPECT_NE(item["ID"], item["TradeID"]);
  }
  // Contract months start at the broker's month: January 2024 futures and calls, and puts.
  EXPECT_EQ(ids.count("TXFA4"), 1u);
  EXPECT_EQ(trade_ids.count("TXF202401"), 1u);
  EXPECT_EQ(ids.count("TXO20000A4"), 1u);
  EXPECT_EQ(ids.count("TXO20000M4"), 1u);
  EXPECT_EQ(trade_ids.count("TXO202401P20000"), 1u);
}

TEST_F(WebServicesTest, RepliesAreGzipEncodedWhenAskedAndTheSameEveryTime) {
  RawReply plain = Fetch("/GetSymbolTable.aspx?p0=2", key_);
  // The gzip token comes second and in upper case, yet the reply is still gzip-encoded.
  RawReply packed = Fetch("/GetSymbolTable.aspx?p0=2", key_, "Accept-Encoding: deflate, GZIP\r\n");
  ASSERT_TRUE(plain.complete);
  ASSERT_TRUE(packed.complete);
  EXPECT_EQ(packed.Header("content-encoding"), "gzip");
  EXPECT_LT(packed.body.size(), plain.body.size() / 4);
  EXPECT_EQ(Inflate(packed.body), plain.body);

  // Another engine on the same day publishes the same tables.
  Engine other(BuiltinFixture("off"));
  const std::string key = other.IssueSessionKey("A123456789");
  WebResponse again = other.web().Handle(Request(kSymbolPath, "p0=2", {{"SORL-COOKIE", key}}));
  EXPECT_EQ(again.body, plain.body);

  // The permit reply is compressed too, and needs no key.
  RawReply permit = Fetch("/PermitQuery.aspx?p0=B223456789", "", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(permit.complete);
  EXPECT_EQ(permit.Header("content-encoding"), "gzip");
  EXPECT_EQ(Inflate(permit.body), kPermitOfB);
}

TEST_F(WebServicesTest, OtherTablesAndAFixedExpiry) {
  // With a live key, p0 of 0 or 3, an empty p0 or no p0 at all each get the bare Code 1 result.
  for (const char* query : {"p0=0", "p0=3", "p0=", "x=1"}) {
    SCOPED_TRACE(query);
    RawReply reply = Fetch(std::string(kSymbolPath) + "?" + query, key_);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.body, "<Result Code='1'/>");
  }
  // Replaces the end-of-day expiry in every table served afterwards.
  engine_.web().SetExpireTime("20240131-120000");
  RawReply reply = Fetch("/GetSymbolTable.aspx?p0=1", key_);
  ASSERT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find("<Symbol ExpireTime='20240131-120000'>"), std::string::npos);
}

TEST_F(WebServicesTest, FaultsMakeAPathFailAsTold) {
  struct Case {
    std::string name;
    WebFault fault;
    int status;          // 0: no reply at all
    std::string header;  // SORL_Error
    bool well_formed;
  };
  // times is 1, so each case's fault fires on one request only; status defaults to 500 and text to
  // "".
  auto fault = [](WebFault::Kind kind, int status = 500, const std::string& text = "") {
    WebFault f;
    f.kind = kind;
    f.status = status;
    f.text = text;
    f.times = 1;
    return f;
  };
  const Case cases[] = {
      {"refuse", fault(WebFault::Kind::kRefuse), 0, "", false},
      {"status", fault(WebFault::Kind::kStatus, 503), 503, "", false},
      {"sorl error", fault(WebFault::Kind::kSorlError, 200, "server busy"), 200, "server busy",
       false},
      {"malformed", fault(WebFault::Kind::kMalformed), 200, "", false},
  };
  const std::string target = "/PermitQuery.aspx?p0=A123456789";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is registered under a differently cased path than the one requested, and it still
    // fires.
    engine_.web().SetFault("/permitquery.ASPX", c.fault);
    RawHttpClient client(Port());
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(client.Get(target));
    RawReply reply = client.Read();
    // A refused request gets no reply: the connection closes without sending a single byte.
    if (c.status == 0) {
      EXPECT_FALSE(reply.complete);
      EXPECT_TRUE(client.WaitForClose());
      EXPECT_EQ(client.unread(), "");
    } else {
      ASSERT_TRUE(reply.complete);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.Header("sorl_error"), c.header);
      XmlNode root;
      EXPECT_EQ(ParseXml(reply.body, &root).ok(), c.well_formed) << reply.body;
    }
    // The fault was for one request only.
    RawReply next = Fetch(target, "");
    ASSERT_TRUE(next.complete);
    EXPECT_EQ(next.body.find("<Result Code='0'"), 0u) << next.body;
  }

  // A fault until cleared; other paths are not touched.
  WebFault lasting = fault(WebFault::Kind::kStatus, 500);
  // With times set to 0 the fault lasts until ClearFaults: both requests below get 500.
  lasting.times = 0;
  engine_.web().SetFault(kSymbolPath, lasting);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Fetch("/GetSymbolTable.aspx?p0=1", key_).status, 500);
  EXPECT_EQ(Fetch(target, "").status, 200);
  engine_.web().ClearFaults();
  EXPECT_EQ(Fetch("/GetSymbolTable.aspx?p0=1", key_).status, 200);
}

TEST_F(WebServicesTest, DelayedRepliesWaitForReleaseOrForTheServerToStop) {
  WebFault delay;
  delay.kind = WebFault::Kind::kDelay;
  // Every request to the permit path is held until ReleaseDelayed or Stop.
  engine_.web().SetFault(kPermitPath, delay);
  const std::string target = "/PermitQuery.aspx?p0=B223456789";

  RawHttpClient first(Port());
  RawHttpClient second(Port());
  ASSERT_TRUE(first.connected() && second.connected());
  ASSERT_TRUE(first.Get(target));
  ASSERT_TRUE(second.Get(target));
  // Releases only once both requests are held; releasing earlier could let the second arrive after
  // the release.
  ASSERT_TRUE(engine_.web().WaitForDelayed(2, kBound));
  engine_.web().ReleaseDelayed();
  for (RawHttpClient* client : {&first, &second}) {
    RawReply reply = client->Read();
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.body, kPermitOfB);
  }

  // A reply still waiting when the server stops is never sent; the server refuses from then
  // on, and the engine keeps naming its address.
  const std::string host = engine_.WebHost();
  // Reuses the first connection, which stays open after its reply, for a request that will still
  // be held when Stop runs.
  ASSERT_TRUE(first.Get(target));
  ASSERT_TRUE(engine_.web().WaitForDelayed(1, kBound));
  // Stop runs on another thread so that, while a reply is held, wait_for bounds how long it may
  // take.
  auto stopped = std::async(std::launch::async, [this] { engine_.web().Stop(); });
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(first.WaitForClose());
  EXPECT_EQ(first.unread(), "");
  EXPECT_FALSE(engine_.web().running());
  EXPECT_EQ(engine_.WebHost(), host);
  RawHttpClient refused(Port());
  EXPECT_FALSE(refused.connected());
}

TEST(SimEngineWebTest, TheEnginesServerAddressReplacesTheFixtures) {
  struct Case {
    std::string web;
    bool runs;
    std::string scheme;
  };
  // https can run only where the platform supports a TLS server; an empty setting picks https when
  // it can and http otherwise.
  const bool tls = okapa::platform::TlsServer::Supported();
  const Case cases[] = {
      {"off", false, ""},
      {"http", true, "http"},
      {"", true, tls ? "https" : "http"},
      {"https", tls, "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Web='" + c.web + "'");
    Engine engine(BuiltinFixture(c.web));
    // Nothing runs before the transport initialises the service.
    EXPECT_FALSE(engine.web().running());
    // Before InitService, WebHost names the fixture's address.
    EXPECT_EQ(engine.WebHost(), "127.0.0.1:18443");
    engine.InitService("OKAPA");
    EXPECT_EQ(engine.web().running(), c.runs);
    XmlNode config;
    ASSERT_TRUE(ParseXml(engine.ConfigFragment(), &config).ok());
    const std::string server =
        Attribute(config.SelectSingle("/Data/Config/TSInitData/TradeAPI"), "SymbolTblServer");
    // Without a server the config keeps the fixture's address; web_error is empty only when "off"
    // was asked for, so https without TLS support reports an error.
    if (!c.runs) {
      EXPECT_EQ(server, "http://127.0.0.1:18080/");
      EXPECT_EQ(engine.WebHost(), "127.0.0.1:18443");
      EXPECT_EQ(engine.web_error().empty(), c.web == "off") << engine.web_error();
      continue;
    }
    EXPECT_EQ(engine.web_error(), "");
    const std::string host = engine.WebHost();
    // The server listens on loopback, on a port other than the fixture's.
    EXPECT_EQ(host.rfind("127.0.0.1:", 0), 0u) << host;
    EXPECT_NE(host, "127.0.0.1:18443");
    EXPECT_EQ(server, c.scheme + "://" + host + "/");
    // A CA file exists exactly when the scheme is https.
    EXPECT_EQ(engine.WebCaFile().empty(), c.scheme == "http");

    // A second initialisation keeps the same server.
    engine.InitService("OKAPA");
    EXPECT_EQ(engine.WebHost(), host);

    if (c.scheme == "https") {
      const uint16_t port = static_cast<uint16_t>(std::stoi(host.substr(10)));
      RawHttpClient client(port, engine.WebCaFile());
      ASSERT_TRUE(client.connected()) << client.error();
      ASSERT_TRUE(client.Get("/PermitQuery.aspx?p0=B223456789"));
      EXPECT_EQ(client.Read().body, kPermitOfB);
    }
  }
}

TEST(SimEngineWebTest, FixtureWebSettingIsChecked) {
  std::string text = okapa::sim::BuiltinFixtureText();
  const std::string permit = "Permit='Y'";
  // Adds a Web attribute with an unsupported value after the Permit attribute of the built-in
  // text; parsing must then fail with this message.
  text.replace(text.find(permit), permit.size(), permit + " Web='ftp'");
  Fixture fixture;
  std::string error;
  EXPECT_FALSE(ParseFixture(text, &fixture, &error));
  EXPECT_EQ(error, "Service: Web must be http, https or off: [ftp]");
}

}  // namespace
