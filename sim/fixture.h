#pragma once
// The simulator's fixture: who may log in, with which accounts and certificates, what the
// broker's service settings are, and the reference data (limits, symbols, quotas) it answers
// from. Read from an XML text whose format sim/README.md describes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace okapa::sim {

struct ServiceSettings {
  std::string web_host;       // host[:port] of the broker's web services
  std::string symbol_server;  // URL prefix of the symbol and permit queries, ends with '/'
  std::string permit = "Y";   // "Y" switches the order-count permit check on
  std::string fixed_time;     // "YYYYMMDD HHMMSS": the clock stands still there; empty: now
  // The simulator's own web server: "http", "https" or "off"; empty: https where the build has
  // a TLS server, else http. While it runs, its address replaces web_host and symbol_server.
  std::string web;
  // The fixed key text of the URL parameter cipher (getBID.aspx's `a`); the library's built-in
  // one unless the fixture names another.
  std::string url_cipher_key;
  // "on" or empty: the exchange's order rules apply (sim/exchange_rules.h); "off": any price
  // and quantity the order book can hold is taken.
  std::string rules;
  // "on": orders keep the exchanges' trading sessions (sim/trading_sessions.h); "off": never;
  // empty: when the clock is fixed.
  std::string sessions;
};

// The message server an account's notices come from.
struct MessageServer {
  std::string id;  // MsgID; empty: the account has none
  std::string ip;
  int port = 0;
  std::string name;
  std::string group;  // MsgKey: the group the account joins; empty: the group named by its AID
  std::string http_ip;
};

struct Account {
  std::string id;  // AID
  int type = 0;    // 1 stock, 2 futures/options, 3 Hong Kong
  std::string disp_id;
  std::string sales;
  std::string key;  // the account's key, written back in requests as TradeKey
  std::string sfid;
  int credit = 0;
  bool change_password = false;
  int acc_flag = 0;
  std::string ssid;
  int settle_type = 0;
  int i_order = 0;
  bool trade_tt7_sign = false;
  MessageServer msg;
};

struct Certificate {
  int type = 0;  // account type it signs for
  int verify_ca = 0;
  std::string caid, cakey, clsid, init_param;
  std::string init_sign_string;  // the text the certificate check signs
  // CertFile as the fixture gives it, and the DER certificate read from it: the certificate
  // the simulator checks signatures against; empty when the fixture gives none.
  std::string cert_file;
  std::string cert_der;
};

struct User {
  std::string uid;
  std::string password;
  std::string name;
  std::string disp_uid;  // the UID when the fixture gives none
  std::vector<Account> accounts;
  std::vector<Certificate> certificates;
};

struct OrderLimit {
  std::string aid;
  int order_limit = 0;  // orders a day; 0 = none allowed
};

struct Symbol {
  std::string market;  // "S", "F" or "G"
  std::string id;
  std::string name;
  int lot_size = 0;
  int64_t liquidity = 0;  // what fills at one crossing of its price; 0: the default
};

// A symbol's reference price, the price the order book fills at (see sim/README.md).
struct ReferencePrice {
  std::string market;  // "S", "F" or "G", as for Symbol
  std::string id;      // symbol code (futures and options: ID or TradeID)
  int64_t price = 0;   // hundredths, positive
  int64_t liquidity = 0;  // as Symbol's; this one counts when both give one
};

// The quantity that fills at one crossing of a symbol's price when the fixture gives none:
// this many board lots (a contract for futures and options).
constexpr int64_t kDefaultLiquidityLots = 100;

// A symbol's last price through the day: at each time of day (HHMMSS) its price.
struct PricePath {
  std::string market;  // "S", "F" or "G"
  std::string id;
  std::vector<std::pair<int, int64_t>> points;  // time of day, hundredths; in time order
};

// A seeded random walk of a symbol's last price: every `every` seconds of the day while its
// market trades, a step of -ticks to +ticks whole ticks, kept within the day's limits.
struct PriceWalk {
  std::string market;
  std::string id;
  uint64_t seed = 0;
  int every = 60;  // seconds, 1 to 86400
  int ticks = 1;   // 1 to 100
};

struct Quota {
  std::string aid;
  std::string stock;
  int64_t quantity = 0;
};

// A call the simulated broker mishandles: never answered, or answered late.
struct CallFault {
  enum class Action { kDrop, kDelay };
  int cmd = 0;
  int sub_cmd = 0;
  Action action = Action::kDrop;
  int delay_ms = 0;  // kDelay only
};

struct Fixture {
  ServiceSettings service;
  std::vector<User> users;
  std::vector<OrderLimit> limits;
  std::vector<Symbol> symbols;
  std::vector<Quota> quotas;
  std::vector<CallFault> faults;
  std::vector<ReferencePrice> prices;
  std::vector<PricePath> paths;
  std::vector<PriceWalk> walks;

  const User* FindUser(const std::string& uid) const;
  const Account* FindAccount(const std::string& aid) const;
  // The first fault for calls of cmd/sub_cmd; null when they are served normally.
  const CallFault* FindFault(int cmd, int sub_cmd) const;
  // The liquidity the fixture gives a symbol (Price first, then Symbol); 0 when none.
  int64_t Liquidity(const std::string& market, const std::string& id) const;
};

// Reads a fixture text; relative CertFile paths start at folder (empty: the current
// directory). On failure *error says what is wrong and where, and *out is untouched.
bool ParseFixture(const std::string& text, Fixture* out, std::string* error,
                  const std::string& folder = std::string());
// Reads a fixture file (text in the process's code page).
bool LoadFixtureFile(const std::string& path, Fixture* out, std::string* error);
// The fixture the simulator uses when it is given none.
const std::string& BuiltinFixtureText();

}  // namespace okapa::sim
