/*
 * Builds the order-block requests that cancel stock and futures/options orders, and reads the
 * answer to a multi-order request. Both fillers go through StartCancelBlock, which sets Cmd 6
 * SubCmd 2 and installs block 0 with one parameter list, then write positional parameters; the
 * futures/options filler also writes seven extras. On the answer side, Init checks the result,
 * then ReadBlock, ReadOrder and ParseRecord turn each block's records into kept Order objects.
 * FormatMultiOrderResult runs Init and then WriteFirstOrder on the same envelope, so
 * WriteFirstOrder depends on the blocks Init stored.
 */
#include "result/result_multi.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "output/error_text.h"
#include "refdata/order_limit_mgr.h"
#include "request/ts_request.h"
#include "result/result_fields.h"
#include "result/ts_result.h"
#include "support/log.h"

using okapa::kLogError;

namespace {

constexpr int kCmdMulti = 6;
constexpr int kSubCmdNewOrders = 1;
constexpr int kSubCmdCancelOrders = 2;
// Block market codes. ReadOrder drops records of any other market, and WriteFirstOrder writes
// nothing for such a block.
constexpr int kMarketStock = 1;
constexpr int kMarketFutOpt = 2;
// The channel code of orders sent through this library.
constexpr char kChannel = '6';

// Null texts are sent as empty parameters, so SetParam and SetEx never receive a null pointer.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Installs one order block (block 0) with one parameter list of count values and exCount
// extras on request, with the command of a multi-order cancel. Null when the block cannot
// be created.
CTSParamSet* StartCancelBlock(CTSRequestX* request, int count, int exCount) {
  // The command is set before the block is built, so a request whose block creation fails still
  // carries Cmd 6 SubCmd 2.
  request->m_nCmd = kCmdMulti;
  request->m_nSubCmd = kSubCmdCancelOrders;
  // With nothrow, a failed allocation becomes a null answer instead of an exception.
  std::unique_ptr<CTSParamSetArray> sets(new (std::nothrow) CTSParamSetArray);
  if (!sets) return nullptr;
  sets->SetCount(1);
  CTSParamSet* params = nullptr;
  if (!sets->GetAt(0, &params)) return nullptr;
  params->SetCount(count);
  params->SetExCount(exCount);
  // params points into the array just handed to the request, so the fillers write into the
  // request's own block.
  if (!request->SetBlockParams(0, std::move(sets))) return nullptr;
  return params;
}

// A field of record read as text; empty when absent.
std::string FieldText(CTSRecord* record, int i) { return okapa::FieldText(record->GetField(i)); }

// The conversions of the shared table as the 0/1 integers an order entry keeps.
int IsOne(const char* converted) { return converted[0] == '1' ? 1 : 0; }

}  // namespace

int MakeSTKMIXCancelOrderReq(CTSRequestX* request, const AccInfo* account, int nTradeDate, int nTT,
                             int nOT, const char* sOID, const char* sOrderNo, const char* sStockID,
                             int nBS, int nQty, int nQcurrent, int nQmatch, int nPreOrder,
                             const char* szPrice, int nPT, const char* szCond) {
  if (request == nullptr || account == nullptr) return 0;
  // Parameters 0 to 17 with no extras; every index except P1 is written below.
  CTSParamSet* p = StartCancelBlock(request, 18, 0);
  if (p == nullptr) return 0;
  p->SetParam(0, account->ID);
  // P1 stays empty.
  p->SetParamInt(2, nTradeDate);
  p->SetParamInt(3, nTT);
  p->SetParamInt(4, nOT);
  p->SetParam(5, Text(sOID));
  p->SetParam(6, Text(sOrderNo));
  p->SetParam(7, Text(sStockID));
  p->SetParamInt(8, nBS);
  p->SetParamInt(9, nQty);
  p->SetParamInt(10, nQcurrent);
  p->SetParamInt(11, nQmatch);
  p->SetParam(12, account->Sales);
  p->SetParamInt(13, nPreOrder);
  p->SetParamChar(14, kChannel);
  p->SetParam(15, Text(szPrice));
  p->SetParamInt(16, nPT);
  p->SetParam(17, Text(szCond));
  return 1;
}

int MakeTFXMIXCancelOrderReq(CTSRequestX* request, const AccInfo* account, int nTradeDate,
                             const char* sOID, const char* sOrderNo, int nQty, int nTT,
                             int nQcurrent, int nQmatch, int nPreOrder, const char* sCommID1,
                             const char* sCommID2, int nBS1, int nBS2, int nCond, int nOffset) {
  if (request == nullptr || account == nullptr) return 0;
  // Twelve plain parameters and seven extras. The extras are decimal text, so nBS1 = 2 is sent as
  // "2", and Ex0 repeats nTT alongside P6.
  CTSParamSet* p = StartCancelBlock(request, 12, 7);
  if (p == nullptr) return 0;
  p->SetParam(0, account->ID);
  // P1 stays empty.
  p->SetParamInt(2, nTradeDate);
  p->SetParam(3, Text(sOID));
  p->SetParam(4, Text(sOrderNo));
  p->SetParamInt(5, nQty);
  p->SetParamInt(6, nTT);
  p->SetParamInt(7, nQcurrent);
  p->SetParamInt(8, nQmatch);
  p->SetParamInt(9, nPreOrder);
  p->SetParamChar(10, kChannel);
  p->SetParam(11, account->Sales);
  p->SetEx(0, std::to_string(nTT).c_str());
  p->SetEx(1, Text(sCommID1));
  p->SetEx(2, Text(sCommID2));
  p->SetEx(3, std::to_string(nBS1).c_str());
  p->SetEx(4, std::to_string(nBS2).c_str());
  p->SetEx(5, std::to_string(nCond).c_str());
  p->SetEx(6, std::to_string(nOffset).c_str());
  return 1;
}

CResultXMultiOrder::~CResultXMultiOrder() = default;

const CResultXMultiOrder::Block* CResultXMultiOrder::GetBlock(int i) const {
  if (i < 0 || i >= GetBlockCount()) return nullptr;
  return blocks_[static_cast<size_t>(i)].get();
}

int CResultXMultiOrder::Init(CTSResult* result, COutputEnvelope* /*envelope*/) {
  // A null result throws instead of answering 0; FormatMultiOrderResult catches it and writes the
  // internal-error output.
  if (result == nullptr) throw std::invalid_argument("CResultXMultiOrder::Init() no result");
  // The AID is taken before any check so that WriteFirstOrder can key the order registry with it.
  aid_ = result->GetAID();
  if (result->GetCode() != 0) {
    g_Log(kLogError).Write("CResultXMultiOrder::Init() Result was failed.");
    return 0;
  }
  const int subCmd = result->GetSubCmd();
  if (result->GetCmd() != kCmdMulti ||
      (subCmd != kSubCmdNewOrders && subCmd != kSubCmdCancelOrders)) {
    // Unlike the other typed results this is no abort: the caller writes the result's error.
    g_Log(kLogError).Write("CResultXMultiOrder::Init() Invalid CmdID.");
    return 0;
  }
  // Cleared so that a second Init replaces the earlier blocks instead of appending to them.
  blocks_.clear();
  // A single-result document answers no order block.
  const CTSResultX* multi = dynamic_cast<const CTSResultX*>(result);
  // A document that is not a multi-order result still answers 1, just with no blocks.
  if (multi == nullptr) return 1;
  for (int b = 0; b < multi->GetBlockCount(); ++b) ReadBlock(*multi, b);
  return 1;
}

void CResultXMultiOrder::ReadBlock(const CTSResultX& result, int b) {
  auto block = std::make_unique<Block>();
  result.GetBlockMarket(b, block->market);
  const int count = result.GetBlockRecordCount(b);
  for (int r = 0; r < count; ++r) {
    std::unique_ptr<Order> order = ReadOrder(result, block->market, b, r);
    if (order) block->orders.push_back(std::move(order));
  }
  // A block is kept even when none of its records gave an order.
  blocks_.push_back(std::move(block));
}

std::unique_ptr<CResultXMultiOrder::Order> CResultXMultiOrder::ReadOrder(const CTSResultX& result,
                                                                         int market, int b, int r) {
  CTSRecord* record = nullptr;
  if (!result.GetBlockRecord(b, r, record) || record == nullptr) {
    g_Log(kLogError).Write("CResultXMultiOrder::Init() GetRecord fail. [%d][%d]", b, r);
    return nullptr;
  }
  // Records of an unknown market are dropped without a log line, unlike failed reads, allocations
  // or parses.
  if (market != kMarketStock && market != kMarketFutOpt) return nullptr;
  std::unique_ptr<Order> order(new (std::nothrow) Order);
  if (!order) {
    g_Log(kLogError).Write(market == kMarketStock
                               ? "CResultXMultiOrder::Init() create Order fail."
                               : "CResultXMultiOrder::Init() create TFXOrder fail.");
    return nullptr;
  }
  // ParseRecord answers 0 only for a success-form record with an empty F3.
  if (!ParseRecord(record, order.get())) {
    g_Log(kLogError).Write("CResultXMultiOrder::Init() ParseRecord fail. [%d][%d]", b, r);
    return nullptr;
  }
  return order;
}

int CResultXMultiOrder::ParseRecord(CTSRecord* record, Order* order) {
  const std::string status = FieldText(record, 0);
  // A record carrying anything but "0" as its status holds the service's error instead.
  if (!status.empty() && status != "0") {
    order->textC = FieldText(record, 1);
    order->textD = FieldText(record, 2);
    order->ok = 0;
    return 1;
  }
  const std::string done = FieldText(record, 3);
  if (done.empty()) return 0;
  // Flag1 turns the F3 text, and Eq1 below turns the F8 integer, into a converted text whose first
  // character IsOne reads as 1 or 0.
  order->done = IsOne(okapa::Flag1(done.c_str()));
  order->textA = FieldText(record, 4);
  order->intA = record->GetFieldInt(5);
  order->textB = FieldText(record, 6);
  order->intB = record->GetFieldInt(7);
  order->ok = IsOne(okapa::Eq1(record->GetFieldInt(8)));
  order->textC = FieldText(record, 9);
  order->textD = FieldText(record, 10);
  return 1;
}

void CResultXMultiOrder::WriteFirstOrder(COutputEnvelope* envelope) {
  const Block* block = GetBlock(0);
  if (block == nullptr || block->orders.empty()) return;
  if (block->market != kMarketStock && block->market != kMarketFutOpt) return;
  const Order& order = *block->orders.front();
  // The output order is done, intA, textA, textB, intB, ok, textC, textD, which is not the
  // struct's member order.
  envelope->AddFieldInt(0, order.done);
  envelope->AddFieldInt(0, order.intA);
  envelope->AddField(0, order.textA);
  envelope->AddField(0, order.textB);
  envelope->AddFieldInt(0, order.intB);
  envelope->AddFieldInt(0, order.ok);
  envelope->AddField(0, order.textC);
  envelope->AddField(0, order.textD);
  // A cancelled stock order no longer counts against the account's order limit; futures
  // and options orders are not counted here.
  if (block->market != kMarketStock) return;
  if (COrderLimitMgr* registry = okapa::OrderLimitRegistry()) {
    // textA and textB act as the order keys under the AID kept by Init.
    registry->ForgetOrder(aid_.c_str(), okapa::kAccountTypeStock, order.textA.c_str(),
                          order.textB.c_str());
  }
}

namespace okapa {

void FormatMultiOrderResult(CTSResult* result, int cookie, std::string& out) {
  try {
    CResultXMultiOrder typed;
    COutputEnvelope envelope;
    envelope.m_nRC = 1;
    envelope.m_nCookie = cookie;
    // When Init answers 0, it has returned before reading any block, so WriteFirstOrder then
    // writes nothing after the result's error.
    if (!typed.Init(result, &envelope)) envelope.SetResultError(*result);
    typed.WriteFirstOrder(&envelope);
    envelope.Write(out);
  } catch (...) {
    MakeInternalErrorOutput(out);
  }
}

}  // namespace okapa
