/*
 * Generates the stock and futures symbol documents of the simulated market, along with the prices
 * other code looks up for them. Fixture symbols come first, priced by hashing their IDs. A
 * generated market follows, built by Mix from stock codes and from fixed product lists. ItemWriter
 * either appends Item elements to a text or, with no text, only records each item's price under
 * its IDs. That lets FuturePriceTable run the same writers as FutureSymbolDocument and see the
 * prices that document shows.
 */
#include "sim/symbol_tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "sim/exchange_rules.h"
#include "sim/price_text.h"
#include "sim/result_text.h"

namespace okapa::sim {

namespace {

// A fixed scramble of a number (the splitmix64 finaliser): the generated market depends on
// nothing but the codes, so every run and every platform sees the same table.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

uint64_t MixText(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  // Each byte is folded in before mixing, so the same ID always gives the same value on every
  // platform.
  for (unsigned char c : text) h = Mix(h ^ c);
  return h;
}

// Prices are kept in hundredths.
std::string Price(int64_t hundredths) {
  char text[32];
  // Hundredths split into units and two-digit cents: 12350 gives "123.50".
  std::snprintf(text, sizeof(text), "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

// Daily limits: ten per cent either side of the reference price, inward to the tick; the
// limits the exchange rules enforce.
int64_t UpLimit(int64_t price) { return StockLimits(price).up; }
int64_t DownLimit(int64_t price) { return StockLimits(price).down; }

// Writes items into a document text, or, for the price tables, only notes each item's
// price under its ID and TradeID (out null, prices set).
class ItemWriter {
 public:
  explicit ItemWriter(std::string* out, std::map<std::string, int64_t>* prices = nullptr)
      : out_(out), prices_(prices) {}

  // Begin must start each item, because it forgets the IDs noted for the previous one.
  ItemWriter& Begin() {
    if (out_ != nullptr) *out_ += "<Item";
    ids_.clear();
    return *this;
  }
  ItemWriter& Attr(const char* name, const std::string& value) {
    // Noting comes before the out_ check, so a price-only writer still sees every attribute.
    if (prices_ != nullptr) Note(name, value);
    if (out_ == nullptr) return *this;
    *out_ += ' ';
    *out_ += name;
    *out_ += "='";
    *out_ += EscapeXml(value);
    *out_ += '\'';
    return *this;
  }
  void End() {
    if (out_ != nullptr) *out_ += "/>";
    if (prices_ == nullptr) return;
    // emplace keeps the first price noted for an ID, so a later item with the same ID or TradeID
    // leaves the earlier entry, which is why fixture symbols, written first, win in
    // FuturePriceTable.
    for (const std::string& id : ids_) prices_->emplace(id, price_);
  }

 private:
  void Note(const std::string& name, const std::string& value) {
    if (name == "ID" || name == "TradeID") ids_.push_back(value);
    // P arrives as text from Price and is parsed back into hundredths here.
    if (name == "P") ParsePrice(value, &price_);
  }

  std::string* out_;
  std::map<std::string, int64_t>* prices_;
  std::vector<std::string> ids_;
  int64_t price_ = 0;
};

// expire_time is escaped, but items is markup and goes in as is.
std::string Wrap(const std::string& expire_time, const std::string& items) {
  return "<Result Code='0'><Symbol ExpireTime='" + EscapeXml(expire_time) + "'>" + items +
         "</Symbol></Result>";
}

// ---- stocks ----------------------------------------------------------------------------

const char* const kSectors[] = {"Cement",     "Food",     "Plastics", "Textile",  "Machinery",
                                "Cable",      "Chemical", "Glass",    "Paper",    "Steel",
                                "Rubber",     "Motor",    "Computer", "Optical",  "Telecom",
                                "Components", "Building", "Shipping", "Leisure",  "Finance",
                                "Retail",     "Energy",   "Biotech",  "Software", "Semiconductor"};

struct Stock {
  int code = 0;
  int64_t price = 0;  // hundredths
  int lot = 1000;
};

// Roughly one four-digit code in four, from 1101 to 9999; about 2,000 stocks.
std::vector<Stock> GeneratedStocks() {
  std::vector<Stock> stocks;
  for (int code = 1101; code <= 9999; ++code) {
    const uint64_t h = Mix(static_cast<uint64_t>(code));
    // A code is kept when its hash lands in 225 of every 1000 values, giving the roughly one in
    // four.
    if (h % 1000 >= 225) continue;
    Stock stock;
    stock.code = code;
    // The base price is 10.00 to 509.99 (1000 plus 0 to 49999 hundredths). One stock in twenty,
    // chosen by another slice of the hash, is multiplied by six (up to 3059.94) before flooring to
    // the tick.
    int64_t price = 1000 + static_cast<int64_t>((h >> 20) % 50000);
    if ((h >> 40) % 20 == 0) price *= 6;
    stock.price = FloorToStockTick(price);
    const int lot_pick = static_cast<int>((h >> 50) % 100);
    // A third slice of the hash picks the lot: picks 0 and 1 give 1, 2 to 4 give 100, 5 gives 500,
    // and the other 94 of 100 give 1000.
    stock.lot = lot_pick < 2 ? 1 : lot_pick < 5 ? 100 : lot_pick < 6 ? 500 : 1000;
    stocks.push_back(stock);
  }
  return stocks;
}

std::string StockName(int code) {
  const size_t sectors = sizeof(kSectors) / sizeof(kSectors[0]);
  // The sector cycles with the hundreds of the code: 1101 gives 11 % 25 = 11, so "Motor Demo
  // 1101".
  return std::string(kSectors[static_cast<size_t>(code / 100) % sectors]) + " Demo " +
         std::to_string(code);
}

void WriteStock(ItemWriter& writer, const std::string& id, const std::string& name, int64_t price,
                int lot, const std::string& day) {
  writer.Begin()
      .Attr("ID", id)
      .Attr("Name", name)
      .Attr("P", Price(price))
      .Attr("U", Price(UpLimit(price)))
      .Attr("D", Price(DownLimit(price)))
      .Attr("LT", std::to_string(lot))
      .Attr("TDate", day)
      .End();
}

// ---- futures and options ---------------------------------------------------------------

struct Month {
  int year;
  int month;
  std::string Text() const {
    char text[8];
    std::snprintf(text, sizeof(text), "%04d%02d", year, month);
    return text;
  }
  // The month code of an ID: A..L for futures and calls, M..X for puts; then the year's
  // last digit.
  std::string Code(bool put) const {
    // Month 3 gives "C" for a future or call and "O" for a put, followed by the year's last digit.
    return std::string(1, static_cast<char>((put ? 'M' : 'A') + month - 1)) +
           std::to_string(year % 10);
  }
};

Month Next(Month m) { return m.month == 12 ? Month{m.year + 1, 1} : Month{m.year, m.month + 1}; }

// consecutive months from start, then quarterly months (Mar, Jun, Sep, Dec) after them.
std::vector<Month> ContractMonths(Month start, int consecutive, int quarterly) {
  std::vector<Month> months;
  Month m = start;
  for (int i = 0; i < consecutive; ++i, m = Next(m)) months.push_back(m);
  // Consecutive months that are already quarterly do not count toward quarterly: starting in
  // January with 3 consecutive and 2 quarterly gives Jan, Feb, Mar, then Jun and Sep.
  while (quarterly > 0) {
    if (m.month % 3 == 0) {
      months.push_back(m);
      --quarterly;
    }
    m = Next(m);
  }
  return months;
}

void WriteFuture(ItemWriter& writer, const std::string& id, const std::string& trade_id,
                 const std::string& name, int64_t price, int64_t cost) {
  writer.Begin()
      .Attr("ID", id)
      .Attr("TradeID", trade_id)
      .Attr("Name", name)
      .Attr("P", Price(price))
      .Attr("U", Price(ContractLimits(ReadContract(trade_id, 0), price).up))
      .Attr("D", Price(ContractLimits(ReadContract(trade_id, 0), price).down))
      .Attr("Cost", std::to_string(cost))
      .End();
}

struct IndexProduct {
  const char* code;
  const char* name;
  int64_t level;  // hundredths of a point
  int64_t margin;
};

const IndexProduct kIndexFutures[] = {
    {"TXF", "Index Future", 2000000, 184000},     {"MXF", "Mini Index Future", 2000000, 46000},
    {"TMF", "Micro Index Future", 2000000, 9200}, {"EXF", "Electronics Future", 100000, 120000},
    {"FXF", "Finance Future", 200000, 80000},
};

// An option's premium: what it is worth now plus some time value, on its tick and never
// below one.
int64_t Premium(int64_t underlying, int64_t strike, bool put, int64_t time_value) {
  // A call's intrinsic value is the underlying minus the strike and a put's is the reverse, with
  // anything below zero counted as nothing.
  const int64_t intrinsic = put ? strike - underlying : underlying - strike;
  const int64_t premium = (intrinsic > 0 ? intrinsic : 0) + time_value;
  Contract option;
  option.kind = Contract::Kind::kOption;
  const int64_t tick = ContractTick(option, premium);
  // The premium is rounded down to the tick for its size, and a premium at or below one tick
  // becomes exactly one tick.
  return premium > tick ? premium - premium % tick : tick;
}

// strike_unit: hundredths per unit of the strike in the codes (index options: whole points;
// stock options: hundredths, as their strikes have decimals).
void WriteOption(ItemWriter& writer, const std::string& product, Month month, int64_t strike,
                 int64_t strike_unit, bool put, int64_t underlying, int64_t multiplier) {
  // Index strikes are in hundredths with strike_unit 100, so a strike of 2050000 shows as "20500",
  // giving an ID such as "TXO20500" followed by the month code.
  const std::string strike_text = std::to_string(strike / strike_unit);
  const std::string id = product + strike_text + month.Code(put);
  const std::string trade_id = product + month.Text() + (put ? "P" : "C") + strike_text;
  // The time value is one per cent of the underlying, so an index level of 2000000 hundredths adds
  // 20000.
  const int64_t premium = Premium(underlying, strike, put, underlying / 100);
  writer.Begin()
      .Attr("ID", id)
      .Attr("TradeID", trade_id)
      .Attr("Name", product + " " + month.Text() + (put ? " P " : " C ") + strike_text)
      .Attr("P", Price(premium))
      .Attr("U", Price(ContractLimits(ReadContract(trade_id, 0), premium).up))
      .Attr("D", Price(ContractLimits(ReadContract(trade_id, 0), premium).down))
      .Attr("Cost", std::to_string(premium * multiplier / 100))
      .End();
}

// Two-letter product codes for stock futures and options; never a first letter of the index
// products, so the codes cannot meet.
std::string StockProduct(size_t index, char kind) {
  static const char kFirst[] = "CDGHIJKLNOPQRS";
  // Index 0 gives "CA" plus the kind, 25 gives "CZ" and 26 gives "DA"; after 14 * 26 = 364
  // products the pairs repeat.
  return std::string(1, kFirst[(index / 26) % (sizeof(kFirst) - 1)]) +
         static_cast<char>('A' + index % 26) + kind;
}

void WriteGeneratedFutures(ItemWriter& writer, Month start) {
  for (const IndexProduct& product : kIndexFutures) {
    int step = 0;
    // Each index product lists five months, and the price rises 1000 hundredths (ten points) for
    // each later month.
    for (const Month& month : ContractMonths(start, 3, 2)) {
      WriteFuture(writer, product.code + month.Code(false), product.code + month.Text(),
                  std::string(product.name) + " " + month.Text(), product.level + 1000 * step++,
                  product.margin);
    }
  }
  // Index options: five monthly series and four weekly ones, strikes 100 points apart.
  const int64_t level = kIndexFutures[0].level;
  struct Series {
    std::string product;
    std::vector<Month> months;
  };
  const Series series[] = {{"TXO", ContractMonths(start, 3, 2)},
                           {"TX1", {start}},
                           {"TX2", {start}},
                           {"TX4", {start}},
                           {"TX5", {start}}};
  for (const Series& s : series) {
    for (const Month& month : s.months) {
      // Gives 121 strikes from 6000 points below the level to 6000 above, 100 points apart, each
      // written as a call and a put.
      for (int i = -60; i <= 60; ++i) {
        const int64_t strike = level + i * 10000;
        for (bool put : {false, true}) {
          WriteOption(writer, s.product, month, strike, 100, put, level, 5000);
        }
      }
    }
  }
  // Stock futures on one generated stock in eight, options on the first 150 of those.
  const std::vector<Stock> stocks = GeneratedStocks();
  size_t index = 0;
  // index counts only the stocks taken, so product codes stay consecutive while the stocks are
  // every eighth one.
  for (size_t i = 0; i < stocks.size(); i += 8, ++index) {
    const Stock& stock = stocks[i];
    const std::string code = std::to_string(stock.code);
    const std::string future = StockProduct(index, 'F');
    for (const Month& month : ContractMonths(start, 2, 3)) {
      WriteFuture(writer, future + month.Code(false), future + month.Text(),
                  "Stock Future " + code + " " + month.Text(), stock.price,
                  stock.price * 2000 * 135 / 100000);
    }
    // Options stop after the first 150 products, but futures go on for every eighth stock.
    if (index >= 150) continue;
    const std::string option = StockProduct(index, 'O');
    // The strike step is one fortieth of the price, at least one hundredth and rounded up to the
    // tick. k from -10 to 9 gives ten strikes below the price, the price itself and nine above,
    // skipping any at or below zero.
    const int64_t step = CeilToStockTick(stock.price / 40 > 0 ? stock.price / 40 : 1);
    for (const Month& month : ContractMonths(start, 2, 2)) {
      for (int k = -10; k < 10; ++k) {
        const int64_t strike = FloorToStockTick(stock.price + k * step);
        if (strike <= 0) continue;
        for (bool put : {false, true}) {
          // strike_unit 1 keeps the hundredths in the codes, so a strike of 52.50 shows as 5250.
          WriteOption(writer, option, month, strike, 1, put, stock.price, 2000);
        }
      }
    }
  }
}

// A fixture's own futures symbol: an index level on a whole point.
int64_t FixtureFuturePrice(const std::string& id) {
  // Gives 20000 to 20999 points in hundredths; dividing and then multiplying by 100 drops any
  // fraction of a point.
  return (2000000 + static_cast<int64_t>(MixText(id) % 100000)) / 100 * 100;
}

int64_t FixtureStockPrice(const std::string& id) {
  // Uses the same range as generated stocks before their one-in-twenty multiplier, but drawn from
  // the ID's hash.
  return FloorToStockTick(1000 + static_cast<int64_t>(MixText(id) % 50000));
}

// The first contract month: the month of day (YYYYMMDD).
Month StartMonth(const std::string& day) {
  const int year = std::atoi(day.substr(0, 4).c_str());
  // A day shorter than six characters, or a month out of range, starts in January; the year is
  // whatever atoi reads, and 0 when there are no digits.
  const int month = day.size() >= 6 ? std::atoi(day.substr(4, 2).c_str()) : 1;
  return Month{year, month >= 1 && month <= 12 ? month : 1};
}

}  // namespace

std::string StockSymbolDocument(const Fixture& fixture, const std::string& day,
                                const std::string& expire_time) {
  std::string items;
  items.reserve(256 * 1024);
  ItemWriter writer(&items);
  std::set<std::string> listed;
  for (const Symbol& symbol : fixture.symbols) {
    // The set skips a fixture ID already written, so a duplicated fixture stock appears once with
    // its first entry.
    if (symbol.market != "S" || !listed.insert(symbol.id).second) continue;
    const int64_t price = FixtureStockPrice(symbol.id);
    // A lot size of zero or less falls back to 1000.
    WriteStock(writer, symbol.id, symbol.name, price, symbol.lot_size > 0 ? symbol.lot_size : 1000,
               day);
  }
  for (const Stock& stock : GeneratedStocks()) {
    const std::string id = std::to_string(stock.code);
    // Generated stocks whose code a fixture stock already used are left out, so each such ID
    // appears once.
    if (listed.count(id) != 0) continue;
    WriteStock(writer, id, StockName(stock.code), stock.price, stock.lot, day);
  }
  return Wrap(expire_time, items);
}

std::string FutureSymbolDocument(const Fixture& fixture, const std::string& day,
                                 const std::string& expire_time) {
  std::string items;
  items.reserve(4 * 1024 * 1024);
  ItemWriter writer(&items);
  std::set<std::string> listed;
  for (const Symbol& symbol : fixture.symbols) {
    if (symbol.market != "F" || !listed.insert(symbol.id).second) continue;
    // Fixture futures use their ID as the TradeID and a fixed Cost of 184000.
    WriteFuture(writer, symbol.id, symbol.id, symbol.name, FixtureFuturePrice(symbol.id),
                184000);
  }
  WriteGeneratedFutures(writer, StartMonth(day));
  return Wrap(expire_time, items);
}

// Fixture stocks are searched before generated ones, as StockSymbolDocument lists them, so a code
// in both gets the fixture price.
bool ListedStockPrice(const Fixture& fixture, const std::string& id, int64_t* hundredths) {
  for (const Symbol& symbol : fixture.symbols) {
    if (symbol.market == "S" && symbol.id == id) {
      *hundredths = FixtureStockPrice(id);
      return true;
    }
  }
  // The whole generated stock list is rebuilt on each call.
  for (const Stock& stock : GeneratedStocks()) {
    if (std::to_string(stock.code) == id) {
      *hundredths = stock.price;
      return true;
    }
  }
  return false;
}

// Only fixture symbols of market G are found, since no Hong Kong symbols are generated.
bool ListedHongKongPrice(const Fixture& fixture, const std::string& id, int64_t* hundredths) {
  for (const Symbol& symbol : fixture.symbols) {
    if (symbol.market == "G" && symbol.id == id) {
      *hundredths = FixtureStockPrice(id);
      return true;
    }
  }
  return false;
}

std::map<std::string, int64_t> FuturePriceTable(const Fixture& fixture, const std::string& day) {
  std::map<std::string, int64_t> prices;
  // With no output text, the writers only note prices, under both the ID and the TradeID of each
  // item.
  ItemWriter writer(nullptr, &prices);
  for (const Symbol& symbol : fixture.symbols) {
    if (symbol.market != "F") continue;
    WriteFuture(writer, symbol.id, symbol.id, symbol.name, FixtureFuturePrice(symbol.id),
                184000);
  }
  WriteGeneratedFutures(writer, StartMonth(day));
  return prices;
}

}  // namespace okapa::sim
