#include "apps/okapa-sim/state/book_store.h"

#include "apps/okapa-sim/state/record_fields.h"

namespace okapa::sim::state {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr int64_t kMaxLegs = 16;

// An order's record, in this order: market letter, AID, trade date, tt, ot, pt, the number of
// legs, then symbol and side of each leg, quantity, at market (0/1), price, offset, cond,
// pre-order, condition text, OID, order number, matched, cancelled, state (0 working,
// 1 filled, 2 cancelled), order time, change time, changes, fills, matched value.
std::string EncodeOrder(const Order& order) {
  const OrderTicket& t = order.ticket;
  FieldWriter w;
  w.Text(MarketLetter(t.market)).Text(t.aid).Int(t.trade_date).Int(t.tt).Int(t.ot).Int(t.pt);
  w.Int(static_cast<int64_t>(t.legs.size()));
  for (const Leg& leg : t.legs) w.Text(leg.symbol).Int(leg.side);
  w.Int(t.quantity).Int(t.at_market ? 1 : 0).Int(t.price).Int(t.offset).Int(t.cond);
  w.Int(t.pre_order).Text(t.cond_text);
  w.Text(order.oid).Text(order.order_no).Int(order.matched).Int(order.cancelled);
  w.Int(static_cast<int>(order.state)).Text(order.order_time).Text(order.change_time);
  w.Int(order.changes).Int(order.fills).Int(order.matched_value);
  return w.Blob();
}

bool DecodeOrder(const std::string& blob, Order* order) {
  FieldReader r(blob);
  OrderTicket& t = order->ticket;
  const bool market_ok = MarketFromLetter(r.Text(), &t.market);
  t.aid = r.Text();
  t.trade_date = r.Int32();
  t.tt = r.Int32();
  t.ot = r.Int32();
  t.pt = r.Int32();
  const int64_t legs = r.Int();
  // A damaged count must not make us read (or allocate) without end.
  for (int64_t i = 0; i < legs && i < kMaxLegs && !r.failed(); ++i) {
    Leg leg;
    leg.symbol = r.Text();
    leg.side = r.Int32();
    t.legs.push_back(leg);
  }
  t.quantity = r.Int32();
  t.at_market = r.Int() != 0;
  t.price = r.Int();
  t.offset = r.Int32();
  t.cond = r.Int32();
  t.pre_order = r.Int32();
  t.cond_text = r.Text();
  order->oid = r.Text();
  order->order_no = r.Text();
  order->matched = r.Int32();
  order->cancelled = r.Int32();
  const int state = r.Int32();
  order->state = static_cast<OrderState>(state);
  order->order_time = r.Text();
  order->change_time = r.Text();
  order->changes = r.Int32();
  order->fills = r.Int32();
  order->matched_value = r.Int();
  return r.ok() && market_ok && static_cast<int64_t>(t.legs.size()) == legs && state >= 0 &&
         state <= static_cast<int>(OrderState::kCancelled);
}

// A fill's record: market letter, AID, OID, order number, match number, leg, symbol, side,
// quantity, price, trade date, time, tt, ot, offset.
std::string EncodeFill(const Fill& fill) {
  FieldWriter w;
  w.Text(MarketLetter(fill.market)).Text(fill.aid).Text(fill.oid).Text(fill.order_no);
  w.Int(fill.match_no).Int(fill.leg).Text(fill.symbol).Int(fill.side).Int(fill.quantity);
  w.Int(fill.price).Int(fill.trade_date).Text(fill.time).Int(fill.tt).Int(fill.ot);
  w.Int(fill.offset);
  return w.Blob();
}

bool DecodeFill(const std::string& blob, Fill* fill) {
  FieldReader r(blob);
  const bool market_ok = MarketFromLetter(r.Text(), &fill->market);
  fill->aid = r.Text();
  fill->oid = r.Text();
  fill->order_no = r.Text();
  fill->match_no = r.Int32();
  fill->leg = r.Int32();
  fill->symbol = r.Text();
  fill->side = r.Int32();
  fill->quantity = r.Int32();
  fill->price = r.Int();
  fill->trade_date = r.Int32();
  fill->time = r.Text();
  fill->tt = r.Int32();
  fill->ot = r.Int32();
  fill->offset = r.Int32();
  return r.ok() && market_ok;
}

// Runs a query and hands each row to take; take answers false for a damaged row.
template <typename Take>
bool EachRow(Database& db, const char* sql, Take take, std::string* error) {
  Statement query;
  if (!db.Prepare(sql, &query, error)) return false;
  Statement::Step step;
  while ((step = query.Next()) == Statement::Step::kRow) {
    if (!take(query)) {
      *error = std::string("a damaged record in the state file: ") + sql;
      return false;
    }
  }
  if (step == Statement::Step::kError) *error = query.Error();
  return step == Statement::Step::kDone;
}

}  // namespace

BookStore::~BookStore() { Detach(); }

bool BookStore::Open(std::string* error) {
  Lock lock(db_.mutex());
  return db_.Prepare(
             "INSERT INTO book_orders(oid, body) VALUES(?1, ?2) "
             "ON CONFLICT(oid) DO UPDATE SET body = excluded.body",
             &upsert_order_, error) &&
         db_.Prepare("INSERT INTO book_fills(match_no, body) VALUES(?1, ?2)", &insert_fill_,
                     error) &&
         db_.Prepare(
             "INSERT INTO book_references(market, symbol, hundredths) VALUES(?1, ?2, ?3) "
             "ON CONFLICT(market, symbol) DO UPDATE SET hundredths = excluded.hundredths",
             &upsert_reference_, error);
}

bool BookStore::Load(BookContents* out, std::string* error) {
  Lock lock(db_.mutex());
  BookContents contents;
  // One read transaction: the three tables as of one moment.
  if (!db_.Exec("BEGIN", error)) return false;
  const bool ok = EachRow(
                      db_, "SELECT body FROM book_orders ORDER BY place",
                      [&](const Statement& row) {
                        Order order;
                        if (!DecodeOrder(row.Blob(0), &order)) return false;
                        contents.orders.push_back(std::move(order));
                        return true;
                      },
                      error) &&
                  EachRow(
                      db_, "SELECT body FROM book_fills ORDER BY match_no",
                      [&](const Statement& row) {
                        Fill fill;
                        if (!DecodeFill(row.Blob(0), &fill)) return false;
                        contents.fills.push_back(std::move(fill));
                        return true;
                      },
                      error) &&
                  EachRow(
                      db_, "SELECT market, symbol, hundredths FROM book_references",
                      [&](const Statement& row) {
                        Market market;
                        if (!MarketFromLetter(row.Text(0), &market)) return false;
                        contents.lasts[{market, row.Text(1)}] = row.Int(2);
                        return true;
                      },
                      error);
  std::string ignored;
  db_.Exec("COMMIT", &ignored);
  if (ok) *out = std::move(contents);
  return ok;
}

bool BookStore::Attach(OrderBook& book, std::string* error) {
  Detach();
  BookContents contents;
  if (!Load(&contents, error)) return false;
  book.Restore(std::move(contents));
  book.SetRecorder(this);
  attached_ = &book;
  return true;
}

void BookStore::Detach() {
  if (attached_ == nullptr) return;
  attached_->SetRecorder(nullptr);
  attached_ = nullptr;
}

std::string BookStore::write_error() const {
  Lock lock(db_.mutex());
  return write_error_;
}

void BookStore::KeepError(const std::string& error) {
  if (write_error_.empty()) write_error_ = "order book: " + error;
}

bool BookStore::WriteRows(const OrderEvent& event, std::string* error) {
  upsert_order_.BindText(1, event.order.oid);
  upsert_order_.BindBlob(2, EncodeOrder(event.order));
  if (!upsert_order_.Run(error)) return false;
  for (const Fill& fill : event.fills) {
    insert_fill_.BindInt(1, fill.match_no);
    insert_fill_.BindBlob(2, EncodeFill(fill));
    if (!insert_fill_.Run(error)) return false;
  }
  return true;
}

bool BookStore::WriteEvent(const OrderEvent& event, std::string* error) {
  Transaction transaction(db_);
  return transaction.Begin(error) && WriteRows(event, error) && transaction.Commit(error);
}

void BookStore::OrderChanged(const OrderEvent& event) {
  Lock lock(db_.mutex());
  // The book tells one event at a time, under its lock; one still waiting here would be a
  // recorder told twice without EventTold: it is written now rather than lost.
  std::string error;
  if (waiting_ && !WriteEvent(*waiting_, &error)) KeepError(error);
  waiting_ = event;
  waiting_thread_ = std::this_thread::get_id();
}

void BookStore::EventTold() {
  Lock lock(db_.mutex());
  if (!waiting_) return;
  std::string error;
  if (!WriteEvent(*waiting_, &error)) KeepError(error);
  waiting_.reset();
}

bool BookStore::WriteWaiting(bool* wrote, std::string* error) {
  *wrote = false;
  if (!waiting_ || waiting_thread_ != std::this_thread::get_id()) return true;
  // The event's rows are kept or dropped as a whole, and rows that cannot be written never
  // keep its pushes from the journal: the event is then written alone (or its error kept) at
  // EventTold.
  if (!db_.Exec("SAVEPOINT book_event", error)) return false;
  std::string why;
  *wrote = WriteRows(*waiting_, &why);
  if (!*wrote && !db_.Exec("ROLLBACK TO book_event", error)) return false;
  return db_.Exec("RELEASE book_event", error);
}

void BookStore::WaitingCommitted() { waiting_.reset(); }

void BookStore::LastSet(Market market, const std::string& symbol, int64_t hundredths) {
  Lock lock(db_.mutex());
  upsert_reference_.BindText(1, MarketLetter(market));
  upsert_reference_.BindText(2, symbol);
  upsert_reference_.BindInt(3, hundredths);
  std::string error;
  if (!upsert_reference_.Run(&error)) KeepError(error);
}

}  // namespace okapa::sim::state
