#pragma once
// The order book on disk: every order as it stands after its last event, every fill and every
// reference price set, each event in a transaction of its own, committed before the book
// goes on (the book's recorder runs under its lock, before any push). Thread-safe: every
// operation takes the database's lock.

#include <string>

#include "apps/okapa-sim/state/sqlite_db.h"
#include "sim/order_book.h"

namespace okapa::sim::state {

class BookStore : public BookRecorder {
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

  // BookRecorder: each writes one transaction.
  void OrderChanged(const OrderEvent& event) override;
  void ReferenceSet(Market market, const std::string& symbol, int64_t hundredths) override;

 private:
  bool WriteEvent(const OrderEvent& event, std::string* error);
  void KeepError(const std::string& error);

  Database& db_;
  Statement upsert_order_;
  Statement insert_fill_;
  Statement upsert_reference_;
  OrderBook* attached_ = nullptr;
  std::string write_error_;  // under db_.mutex()
};

}  // namespace okapa::sim::state
