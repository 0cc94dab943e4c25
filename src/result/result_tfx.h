#pragma once
// The typed results of the futures and options operations (Cmd 4): each reads the result
// document of one command and writes its records into the output envelope, field by field.
// Accounts are keyed and counted with the futures/options type code 2. Every Init answers 1
// when the envelope holds the result, 0 when the document reports failure (the caller then
// writes the document's error), and raises okapa::ResultAbort on a malformed reply (logged).
// Used on the stack of one result step: no state between calls.

#include "result/result.h"

// A new order (SubCmd 1) or a modification (2, or 48 for a price change): one record, and
// the order counted against the account the request was made for.
class CResultTFXOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// The order list (SubCmd 15, which first forgets the account's counted orders) or one order
// (3): one output record per input record, each order counted against its own account.
class CResultTFXQueryOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// The fills (SubCmd 4).
class CResultTFXQueryMatch : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// The open interest (SubCmd 7): every field at its own position; no account key, nothing
// counted.
class CResultTFXQueryOI : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};
