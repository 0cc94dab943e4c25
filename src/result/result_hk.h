#pragma once
// The typed results of the Hong Kong stock market (Cmd 5). Each reads one result document
// and writes its records into the caller's output envelope; the objects hold no state.
// HK accounts are keyed with account type 3, and none of these results touches the
// order-count registry.
//
// Init answers 1 when the envelope holds the result and 0 when the document reports a
// failure (the caller then writes the result's error). A reply this library cannot read (no
// document, another command, a single-record reply without its record, a query reply with
// records of which none could be read) aborts: Init throws, after its log line, and the
// caller's catch-all writes the internal-error output.

#include "output/output_envelope.h"
#include "result/result.h"

// New order (SubCmd 1): one record whose F0 must not be empty.
class CResultHKNewOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// Modify (SubCmd 2): one record.
class CResultHKModifyOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// Order query (SubCmd 24). A missing record is logged and skipped; the reply never aborts
// for its records.
class CResultHKQueryOrder : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// Match query (SubCmd 5).
class CResultHKQueryMatch : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};

// Position query (SubCmd 7).
class CResultHKQueryPosition : public CResult {
 public:
  int Init(CTSResult* result, COutputEnvelope* envelope) override;
};
