#pragma once
// The order book on disk: every order as it stands after its last event, every fill and every
// reference price set, committed before the book goes on (the book's recorder runs under its
// lock). An order event waits for the pushes it causes and is written in their journal's
// transaction (BatchCompanion), or alone when none was journaled by the time the book's
// listener is done. Thread-safe: every operation takes the database's lock.

#include <optional>
#include <string>
#include <thread>

#include "apps/okapa-sim/state/push_journal.h"
#include "apps/okapa-sim/state/sqlite_db.h"
#include "sim/order_book.h"

namespace okapa::sim::state {

class BookStore : public BookRecorder, public BatchCompanion {
 public:
  // db must outlive the store.
  explicit BookStore(Database& db) : db_(db) {}
  // Stops recording the book it was attached to.
  ~BookStore() override;
  BookStore(const BookStore&) = delete;
  BookStore& operator=(const BookStore&) = delete;

  bool Open(std::string* error);
  // What the file holds, in the form OrderBook::Restore takes. False with *error when the
  // file cannot be read or a record is damaged.
  bool Load(BookContents* out, std::string* error);

  // Gives book what the file holds, then records every change of it. book must outlive the
  // store or be detached first.
  bool Attach(OrderBook& book, std::string* error);
  void Detach();
  // The first write that failed while attached ("" when none).
  std::string write_error() const;

  // BookRecorder: OrderChanged holds the event back for its pushes; EventTold writes it if
  // they did not; LastSet writes at once.
  void OrderChanged(const OrderEvent& event) override;
  void EventTold() override;
  void LastSet(Market market, const std::string& symbol, int64_t hundredths) override;

  // BatchCompanion: the event held back, when the batch is appended on its thread.
  bool WriteWaiting(bool* wrote, std::string* error) override;
  void WaitingCommitted() override;

 private:
  // The event's rows, in the caller's transaction.
  bool WriteRows(const OrderEvent& event, std::string* error);
  // The event in a transaction of its own.
  bool WriteEvent(const OrderEvent& event, std::string* error);
  void KeepError(const std::string& error);

  Database& db_;
  Statement upsert_order_;
  Statement insert_fill_;
  Statement upsert_reference_;
  OrderBook* attached_ = nullptr;
  std::string write_error_;  // under db_.mutex()
  // The event between OrderChanged and EventTold, and the thread that changed the book: only
  // that thread's pushes are the event's. Under db_.mutex().
  std::optional<OrderEvent> waiting_;
  std::thread::id waiting_thread_;
};

}  // namespace okapa::sim::state
