/*
 * Reads a fixture XML document into a Fixture, checking each element as it goes and stopping at
 * the first fault with a message naming the element kind, its position and the attribute.
 * FixtureReader reads the sections in a fixed order: Service, User, Limit, Symbol, Quota, Fault,
 * Price, Path, Walk. The order matters, because Limit and Quota look up their accounts among users
 * already read. ParseFixture fills a fresh Fixture and hands it over only when every section
 * passes. LoadFixtureFile adds reading from disk, a base folder for relative certificate paths,
 * and the file's path at the front of any error. The Fixture lookups search the stored lists in
 * order and return the first match.
 */
#include "sim/fixture.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/xml.h"
#include "sim/price_text.h"
#include "support/url_cipher_key.h"

namespace okapa::sim {

using platform::XmlNode;
using platform::XmlNodeList;

namespace {

// Reads one fixture document. The first fault stops the reading; its text names the element
// and attribute so a fixture author can find it.
class FixtureReader {
 public:
  // folder: where relative CertFile paths start; empty: the current directory.
  explicit FixtureReader(std::string folder) : folder_(std::move(folder)) {}

  // Each reader returns false through Fail, and the && chain stops there, so error_ holds the
  // first fault only. The fixture is left partly filled, and ParseFixture throws it away.
  bool Read(const XmlNode& root, Fixture* fixture) {
    if (root.Name() != "SimFixture") return Fail("the document element must be SimFixture");
    return ReadService(root.SelectSingle("Service"), &fixture->service) &&
           ReadUsers(root.SelectAll("User"), fixture) &&
           ReadLimits(root.SelectAll("Limit"), fixture) &&
           ReadSymbols(root.SelectAll("Symbol"), fixture) &&
           ReadQuotas(root.SelectAll("Quota"), fixture) &&
           ReadFaults(root.SelectAll("Fault"), fixture) &&
           ReadPrices(root.SelectAll("Price"), fixture) &&
           ReadPaths(root.SelectAll("Path"), fixture) &&
           ReadWalks(root.SelectAll("Walk"), fixture);
  }
  const std::string& error() const { return error_; }

 private:
  // This always returns false, so a check can end with return Fail(...).
  bool Fail(const std::string& text) {
    error_ = text;
    return false;
  }

  // An attribute that is present but empty counts as missing: UID="" is refused just like an
  // absent UID.
  bool Required(const XmlNode& node, const char* name, std::string* value) {
    if (node.GetAttribute(name, value) && !value->empty()) return true;
    return Fail(node.Name() + " #" + std::to_string(index_) + ": attribute " + name +
                " is missing or empty");
  }

  // This never fails; its bool return only lets optional reads sit in the same && chain as
  // required ones.
  bool Optional(const XmlNode& node, const char* name, std::string* value) {
    node.GetAttribute(name, value);
    return true;
  }

  template <class Int>
  bool Number(const XmlNode& node, const char* name, bool required, Int* value) {
    std::string text;
    if (!node.GetAttribute(name, &text)) {
      // An absent optional attribute returns true without writing value, so the field keeps its
      // initializer.
      return required ? Fail(node.Name() + " #" + std::to_string(index_) + ": attribute " + name +
                             " is missing")
                      : true;
    }
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // strtoll skips leading whitespace but must consume all the rest. "12x" and "" are refused,
    // and so is a value past long long's range, which sets errno.
    if (text.empty() || *end != '\0' || errno != 0) {
      return Fail(node.Name() + " #" + std::to_string(index_) + ": attribute " + name +
                  " is not a number: [" + text + "]");
    }
    *value = static_cast<Int>(parsed);
    return true;
  }

  // "Y" or "N"; false when absent.
  bool Flag(const XmlNode& node, const char* name, bool* value) {
    std::string text;
    // An absent attribute leaves value as it was. Only exactly Y or N is accepted, so "y" and
    // "Yes" fail.
    if (!node.GetAttribute(name, &text)) return true;
    if (text != "Y" && text != "N") {
      return Fail(node.Name() + " #" + std::to_string(index_) + ": attribute " + name +
                  " must be Y or N: [" + text + "]");
    }
    *value = text == "Y";
    return true;
  }

  bool ReadService(const XmlNode& node, ServiceSettings* service) {
    // Service is a single element, so its messages use position 0.
    index_ = 0;
    if (!node) return Fail("the Service element is missing");
    if (!Required(node, "WebHost", &service->web_host) ||
        !Required(node, "SymbolTblServer", &service->symbol_server) ||
        !Required(node, "Permit", &service->permit) ||
        !Optional(node, "ServerTime", &service->fixed_time) ||
        !Optional(node, "Web", &service->web) ||
        !Optional(node, "UrlCipherKey", &service->url_cipher_key) ||
        !Optional(node, "Rules", &service->rules) ||
        !Optional(node, "Sessions", &service->sessions)) {
      return false;
    }
    // Sessions and Rules may be left empty; when given, each must be on or off.
    if (!service->sessions.empty() && service->sessions != "on" && service->sessions != "off") {
      return Fail("Service: Sessions must be on or off: [" + service->sessions + "]");
    }
    if (!service->rules.empty() && service->rules != "on" && service->rules != "off") {
      return Fail("Service: Rules must be on or off: [" + service->rules + "]");
    }
    // An empty or absent UrlCipherKey is replaced by the built-in default, so later code always
    // has a key.
    if (service->url_cipher_key.empty()) service->url_cipher_key = kDefaultUrlCipherKey;
    if (!service->web.empty() && service->web != "http" && service->web != "https" &&
        service->web != "off") {
      return Fail("Service: Web must be http, https or off: [" + service->web + "]");
    }
    // Only the shape is checked, as in "20240515 093000"; the digits are not range-checked as a
    // date or time.
    if (!service->fixed_time.empty() && !IsTimeText(service->fixed_time)) {
      return Fail("Service: ServerTime must be 'YYYYMMDD HHMMSS': [" + service->fixed_time + "]");
    }
    return true;
  }

  static bool IsTimeText(const std::string& text) {
    if (text.size() != 15 || text[8] != ' ') return false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
  }

  bool ReadUsers(const XmlNodeList& list, Fixture* fixture) {
    // aids is shared across all users, so an account ID is unique in the whole fixture, and
    // FindAccount can stop at the first match.
    std::set<std::string> uids, aids;
    for (size_t i = 0; i < list.Length(); ++i) {
      // Every loop sets index_, so messages cite the element's position within its own kind.
      // Nested account and certificate reads overwrite it for their own messages.
      index_ = i;
      XmlNode node = list.Item(i);
      User user;
      if (!Required(node, "UID", &user.uid) || !Required(node, "Password", &user.password) ||
          !Optional(node, "Name", &user.name) || !Optional(node, "DispUID", &user.disp_uid)) {
        return false;
      }
      // DispUID defaults to the UID, just as DispID defaults to ID below.
      if (user.disp_uid.empty()) user.disp_uid = user.uid;
      // Duplicate UIDs are caught before this user's accounts are read.
      if (!uids.insert(user.uid).second) return Fail("User " + user.uid + " appears twice");
      if (!ReadAccounts(node.SelectAll("Account"), &aids, &user) ||
          !ReadCertificates(node.SelectAll("Certificate"), &user)) {
        return false;
      }
      fixture->users.push_back(std::move(user));
    }
    return true;
  }

  bool ReadAccounts(const XmlNodeList& list, std::set<std::string>* aids, User* user) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      Account account;
      // Type is the only required number here. Credit, ACCFlag, SettleType and IOrder keep their
      // initial values when absent.
      if (!Required(node, "ID", &account.id) || !Number(node, "Type", true, &account.type) ||
          !Optional(node, "DispID", &account.disp_id) || !Optional(node, "Sales", &account.sales) ||
          !Optional(node, "Key", &account.key) || !Optional(node, "SFID", &account.sfid) ||
          !Number(node, "Credit", false, &account.credit) ||
          !Flag(node, "ChangePassword", &account.change_password) ||
          !Number(node, "ACCFlag", false, &account.acc_flag) ||
          !Optional(node, "SSID", &account.ssid) ||
          !Number(node, "SettleType", false, &account.settle_type) ||
          !Number(node, "IOrder", false, &account.i_order) ||
          !Flag(node, "TradeTT7Sign", &account.trade_tt7_sign) ||
          !ReadMessageServer(node, &account.msg)) {
        return false;
      }
      if (!aids->insert(account.id).second) return Fail("Account " + account.id + " appears twice");
      if (account.disp_id.empty()) account.disp_id = account.id;
      user->accounts.push_back(std::move(account));
    }
    return true;
  }

  // MsgID names the server; an account that has one needs its address too.
  bool ReadMessageServer(const XmlNode& node, MessageServer* msg) {
    if (!Optional(node, "MsgID", &msg->id) || !Optional(node, "MsgName", &msg->name) ||
        !Optional(node, "MsgKey", &msg->group) || !Optional(node, "MsgHTTPIP", &msg->http_ip)) {
      return false;
    }
    if (msg->id.empty()) return true;
    // MsgIP and MsgPort are required only when MsgID is non-empty; the other message attributes
    // are always optional.
    return Required(node, "MsgIP", &msg->ip) && Number(node, "MsgPort", true, &msg->port);
  }

  bool ReadCertificates(const XmlNodeList& list, User* user) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      Certificate ca;
      // CAID and CAKey are required. A CertFile, when given, is loaded right away, so an
      // unreadable file fails the whole fixture.
      if (!Number(node, "Type", true, &ca.type) ||
          !Number(node, "VerifyCA", false, &ca.verify_ca) || !Required(node, "CAID", &ca.caid) ||
          !Required(node, "CAKey", &ca.cakey) || !Optional(node, "CLSID", &ca.clsid) ||
          !Optional(node, "InitParam", &ca.init_param) ||
          !Optional(node, "InitSignString", &ca.init_sign_string) ||
          !Optional(node, "CertFile", &ca.cert_file) || !ReadCertFile(&ca)) {
        return false;
      }
      user->certificates.push_back(std::move(ca));
    }
    return true;
  }

  // The DER certificate of ca's CertFile, when it names one.
  bool ReadCertFile(Certificate* ca) {
    if (ca->cert_file.empty()) return true;
    const std::string& file = ca->cert_file;
    // A path counts as absolute when it starts with a slash or backslash, or has a colon in second
    // place as in "C:\certs\a.cer". cert_file is non-empty here, so file[0] exists.
    const bool absolute = file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':');
    // A relative path is joined to the fixture's folder: folder "fixtures" and "certs/a.cer" give
    // "fixtures/certs/a.cer".
    const std::string path = absolute || folder_.empty() ? file : folder_ + "/" + file;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream der;
    der << in.rdbuf();
    // A file that cannot be opened and an empty file are refused alike. Otherwise the bytes are
    // kept as they are, in binary.
    if (!in || der.str().empty()) {
      return Fail("Certificate #" + std::to_string(index_) + ": cannot read CertFile [" + path +
                  "]");
    }
    ca->cert_der = der.str();
    return true;
  }

  bool KnownAccount(const Fixture& fixture, const XmlNode& node, const std::string& aid) {
    // This depends on Read having stored the users first; a Limit or Quota naming an account of no
    // user is refused.
    if (fixture.FindAccount(aid)) return true;
    return Fail(node.Name() + " #" + std::to_string(index_) + ": no account " + aid);
  }

  bool ReadLimits(const XmlNodeList& list, Fixture* fixture) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      OrderLimit limit;
      if (!Required(node, "AID", &limit.aid) ||
          !Number(node, "OrderLimit", true, &limit.order_limit) ||
          !KnownAccount(*fixture, node, limit.aid)) {
        return false;
      }
      fixture->limits.push_back(std::move(limit));
    }
    return true;
  }

  bool ReadSymbols(const XmlNodeList& list, Fixture* fixture) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      Symbol symbol;
      if (!Required(node, "Market", &symbol.market) || !Required(node, "ID", &symbol.id) ||
          !Optional(node, "Name", &symbol.name) ||
          !Number(node, "LotSize", false, &symbol.lot_size) ||
          !Liquidity(node, &symbol.liquidity)) {
        return false;
      }
      fixture->symbols.push_back(std::move(symbol));
    }
    return true;
  }

  bool ReadQuotas(const XmlNodeList& list, Fixture* fixture) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      Quota quota;
      if (!Required(node, "AID", &quota.aid) || !Required(node, "Stock", &quota.stock) ||
          !Number(node, "Quantity", true, &quota.quantity) ||
          !KnownAccount(*fixture, node, quota.aid)) {
        return false;
      }
      fixture->quotas.push_back(std::move(quota));
    }
    return true;
  }

  bool ReadFaults(const XmlNodeList& list, Fixture* fixture) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      CallFault fault;
      std::string action;
      if (!Number(node, "Cmd", true, &fault.cmd) || !Number(node, "SubCmd", true, &fault.sub_cmd) ||
          !Required(node, "Action", &action)) {
        return false;
      }
      // Only drop and delay are accepted. Ms is read only for delay, where it is required and may
      // be 0 but not negative.
      if (action == "drop") {
        fault.action = CallFault::Action::kDrop;
      } else if (action == "delay") {
        fault.action = CallFault::Action::kDelay;
        if (!Number(node, "Ms", true, &fault.delay_ms)) return false;
        if (fault.delay_ms < 0) return Fail("Fault #" + std::to_string(i) + ": Ms is negative");
      } else {
        return Fail("Fault #" + std::to_string(i) + ": Action must be drop or delay: [" + action +
                    "]");
      }
      fixture->faults.push_back(fault);
    }
    return true;
  }

  bool ReadPrices(const XmlNodeList& list, Fixture* fixture) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      ReferencePrice price;
      std::string ref;
      if (!Required(node, "Market", &price.market) || !Required(node, "ID", &price.id) ||
          !Required(node, "Ref", &ref) || !Liquidity(node, &price.liquidity) ||
          !KnownMarket(node, price.market)) {
        return false;
      }
      // Ref goes through the same ParsePrice as order prices, so it is held in hundredths; 0 and
      // negative prices are refused.
      if (!ParsePrice(ref, &price.price) || price.price <= 0) {
        return Fail("Price #" + std::to_string(i) + ": Ref is not a positive price: [" + ref + "]");
      }
      fixture->prices.push_back(std::move(price));
    }
    return true;
  }

  bool KnownMarket(const XmlNode& node, const std::string& market) {
    // S, F and G are the only markets accepted for Price, Path and Walk.
    if (market == "S" || market == "F" || market == "G") return true;
    return Fail(node.Name() + " #" + std::to_string(index_) + ": Market must be S, F or G: [" +
                market + "]");
  }

  bool Liquidity(const XmlNode& node, int64_t* quantity) {
    if (!Number(node, "Liquidity", false, quantity)) return false;
    // Liquidity is optional, and only a negative value is refused, so 0 is allowed.
    if (*quantity >= 0) return true;
    return Fail(node.Name() + " #" + std::to_string(index_) + ": Liquidity is negative");
  }

  // A time of day, HHMMSS, as a number.
  static bool ReadTimeOfDay(const std::string& text, int* hhmmss) {
    // The text must be exactly six digits, e.g. "093000", which is 93000. "236000" passes the
    // digit test but fails the minutes check.
    if (text.size() != 6 || text.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const int value = std::atoi(text.c_str());
    if (value / 10000 > 23 || value / 100 % 100 > 59 || value % 100 > 59) return false;
    *hhmmss = value;
    return true;
  }

  bool ReadPaths(const XmlNodeList& list, Fixture* fixture) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      PricePath path;
      if (!Required(node, "Market", &path.market) || !Required(node, "ID", &path.id) ||
          !KnownMarket(node, path.market)) {
        return false;
      }
      const XmlNodeList points = node.SelectAll("At");
      for (size_t k = 0; k < points.Length(); ++k) {
        std::string time, price_text;
        int hhmmss = 0;
        int64_t price = 0;
        // A missing Time or Price leaves an empty text, which the checks below refuse.
        points.Item(k).GetAttribute("Time", &time);
        points.Item(k).GetAttribute("Price", &price_text);
        const std::string where = "Path #" + std::to_string(i) + " At #" + std::to_string(k);
        if (!ReadTimeOfDay(time, &hhmmss)) {
          return Fail(where + ": Time must be HHMMSS: [" + time + "]");
        }
        // Times must rise strictly, so each point is later than the one before and no two points
        // share a time.
        if (!path.points.empty() && hhmmss <= path.points.back().first) {
          return Fail(where + ": times must rise: [" + time + "]");
        }
        if (!ParsePrice(price_text, &price) || price <= 0) {
          return Fail(where + ": Price is not a positive price: [" + price_text + "]");
        }
        // Points are stored as (HHMMSS, hundredths) pairs in rising time order.
        path.points.emplace_back(hhmmss, price);
      }
      // A Path must have at least one At point.
      if (path.points.empty()) return Fail("Path #" + std::to_string(i) + ": it has no At");
      fixture->paths.push_back(std::move(path));
    }
    return true;
  }

  bool ReadWalks(const XmlNodeList& list, Fixture* fixture) {
    for (size_t i = 0; i < list.Length(); ++i) {
      index_ = i;
      XmlNode node = list.Item(i);
      PriceWalk walk;
      int64_t seed = 0;
      if (!Required(node, "Market", &walk.market) || !Required(node, "ID", &walk.id) ||
          !KnownMarket(node, walk.market) || !Number(node, "Seed", true, &seed) ||
          !Number(node, "Every", false, &walk.every) || !Number(node, "Ticks", false, &walk.ticks)) {
        return false;
      }
      // Seed is read signed and converted to uint64_t, which wraps: -1 becomes the largest value.
      walk.seed = static_cast<uint64_t>(seed);
      // These ranges apply whether Every and Ticks were given or left at their initial values.
      if (walk.every < 1 || walk.every > 86400) {
        return Fail("Walk #" + std::to_string(i) + ": Every must be 1 to 86400 seconds");
      }
      if (walk.ticks < 1 || walk.ticks > 100) {
        return Fail("Walk #" + std::to_string(i) + ": Ticks must be 1 to 100");
      }
      fixture->walks.push_back(std::move(walk));
    }
    return true;
  }

  // The base folder for relative CertFile paths; empty means the current directory.
  const std::string folder_;
  // Holds the message of the first fault, read through error().
  std::string error_;
  // The position of the element being read within its own list; it is used in messages.
  size_t index_ = 0;
};

}  // namespace

// Price entries win over Symbol entries. A liquidity of 0 counts as none given, and 0 is returned
// when neither kind has one.
int64_t Fixture::Liquidity(const std::string& market, const std::string& id) const {
  for (const ReferencePrice& price : prices) {
    if (price.market == market && price.id == id && price.liquidity > 0) return price.liquidity;
  }
  for (const Symbol& symbol : symbols) {
    if (symbol.market == market && symbol.id == id && symbol.liquidity > 0) {
      return symbol.liquidity;
    }
  }
  return 0;
}

const User* Fixture::FindUser(const std::string& uid) const {
  for (const User& user : users) {
    if (user.uid == uid) return &user;
  }
  return nullptr;
}

// The pointer points into the users' vectors and stays valid only while those vectors are
// unchanged.
const Account* Fixture::FindAccount(const std::string& aid) const {
  for (const User& user : users) {
    for (const Account& account : user.accounts) {
      if (account.id == aid) return &account;
    }
  }
  return nullptr;
}

// The reader does not refuse two faults with the same Cmd and SubCmd; the first in document order
// wins.
const CallFault* Fixture::FindFault(int cmd, int sub_cmd) const {
  for (const CallFault& fault : faults) {
    if (fault.cmd == cmd && fault.sub_cmd == sub_cmd) return &fault;
  }
  return nullptr;
}

bool ParseFixture(const std::string& text, Fixture* out, std::string* error,
                  const std::string& folder) {
  XmlNode root;
  platform::Status status = platform::ParseXml(text, &root);
  if (!status.ok()) {
    *error = "the fixture is not well-formed XML (" + status.what() + ")";
    return false;
  }
  // Reading into a local Fixture means *out is replaced only on success and keeps its old contents
  // on any failure.
  Fixture fixture;
  FixtureReader reader(folder);
  if (!reader.Read(root, &fixture)) {
    *error = reader.error();
    return false;
  }
  *out = std::move(fixture);
  return true;
}

bool LoadFixtureFile(const std::string& path, Fixture* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open the fixture file [" + path + "]";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The folder is everything before the last slash or backslash: "tests/f.xml" gives "tests", and
  // a bare "f.xml" gives an empty folder, meaning the current directory.
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!ParseFixture(text.str(), out, error, folder)) {
    *error = "[" + path + "]: " + *error;
    return false;
  }
  return true;
}

}  // namespace okapa::sim
