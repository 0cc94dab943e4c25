#pragma once
// The order-block (multi-order) request used to cancel stock and futures/options orders
// (Cmd 6, SubCmd 2): its two fillers, the result class that keeps every answered order, and
// the result step that writes the first of them.

#include <memory>
#include <string>
#include <vector>

#include "output/output_envelope.h"
#include "quorobj_records.h"
#include "result/result.h"

class CTSRequestX;

// Fill request as one order block (block 0, one parameter list) cancelling a stock or a
// futures/options order of account: P0 is the account's ID and the account's Sales text
// is sent with the order. 1; 0 for a null request or account or when the block cannot be
// created (the request is then left without the block).
int MakeSTKMIXCancelOrderReq(CTSRequestX* request, const AccInfo* account, int nTradeDate, int nTT,
                             int nOT, const char* sOID, const char* sOrderNo, const char* sStockID,
                             int nBS, int nQty, int nQcurrent, int nQmatch, int nPreOrder,
                             const char* szPrice, int nPT, const char* szCond);
int MakeTFXMIXCancelOrderReq(CTSRequestX* request, const AccInfo* account, int nTradeDate,
                             const char* sOID, const char* sOrderNo, int nQty, int nTT,
                             int nQcurrent, int nQmatch, int nPreOrder, const char* sCommID1,
                             const char* sCommID2, int nBS1, int nBS2, int nCond, int nOffset);

// The answer to a multi-order request (Cmd 6, SubCmd 1 or 2). Unlike the other typed
// results it keeps what Init parsed, because the output is written in a second step
// (WriteFirstOrder).
class CResultXMultiOrder : public CResult {
 public:
  // One answered order, the same layout for both markets.
  struct Order {
    int done = 0;
    int intA = 0;
    std::string textA;
    std::string textB;
    int intB = 0;
    int ok = 0;
    std::string textC;
    std::string textD;
  };
  // One order block of the answer: its market (1 stock, 2 futures/options, -1 other) and
  // the orders that parsed, in record order.
  struct Block {
    int market = -1;
    std::vector<std::unique_ptr<Order>> orders;
  };

  CResultXMultiOrder() = default;
  ~CResultXMultiOrder() override;

  // Keeps the result's AID and every order of its blocks. 1; 0 for a failed result or a
  // command other than Cmd 6 SubCmd 1 or 2 (logged; the caller writes the result's error).
  // Never aborts on the answer's content: unreadable records are logged and dropped. The
  // envelope is not touched. A document that is not a multi-order document has no blocks.
  int Init(CTSResult* result, COutputEnvelope* envelope) override;

  // Writes the first order of the first block as output record 0 (nothing when there is
  // none or that block is of another market). A stock order is then forgotten by the
  // order-count registry, so the cancelled order no longer counts against the account.
  void WriteFirstOrder(COutputEnvelope* envelope);

  // Reads a record into order. 1; 0 when the record is in success form and lacks F3.
  static int ParseRecord(CTSRecord* record, Order* order);

  int GetBlockCount() const { return static_cast<int>(blocks_.size()); }
  // Block i, or null when i is out of range. Owned by this object.
  const Block* GetBlock(int i) const;
  const std::string& GetAID() const { return aid_; }

 private:
  void ReadBlock(const CTSResultX& result, int b);
  // A parsed order for record r of block b, or null (logged) when it cannot be read.
  std::unique_ptr<Order> ReadOrder(const CTSResultX& result, int market, int b, int r);

  std::vector<std::unique_ptr<Block>> blocks_;
  std::string aid_;
};

namespace okapa {

// The result step of a multi-order answer: constructs CResultXMultiOrder and an envelope
// (rc 1, the given cookie), runs Init, writes the result's error when Init answers 0, then
// WriteFirstOrder and Write into out. Any exception gives the internal-error output. Never
// throws; out is never left empty.
void FormatMultiOrderResult(CTSResult* result, int cookie, std::string& out);

}  // namespace okapa
