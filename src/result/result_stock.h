#pragma once
// The typed results of the stock operations: each reads the result document of one stock
// command and writes its records into the output envelope, field by field. Every Init
// answers 1 when the envelope holds the result, 0 when the document reports failure (the
// caller then writes the document's error), and raises okapa::ResultAbort on a malformed
// reply (logged). Used on the stack of one result step: no state between calls.

#include "result/result.h"

// A new order (Cmd 2, SubCmd 1): one record, and the order counted against the account.
class CResultNewOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// A modified order (SubCmd 2, or 62 for a price change): one record.
class CResultModifyOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// The order list (SubCmd 11, which first forgets the account's counted orders), one order
// (46) or SubCmd 3: one output record per input record, each order counted.
class CResultQueryOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// The fills (SubCmd 4).
class CResultQueryMatch : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// The positions (SubCmd 6).
class CResultQueryPosition : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};
