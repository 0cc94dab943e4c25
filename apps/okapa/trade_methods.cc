/*
 * Builds one table of TradeApp methods in which each parameter's kind comes from the
 * member-function pointer's own type, and each row carries a function that turns a vector of
 * ArgValue into a real call. Slot maps a parameter type to a ParamKind and to the ArgValue field
 * it reads or writes. Shape splits a method type into its parameter pack so that Kinds and Invoke
 * can expand over it. Row pairs those kinds with the written names, BuildTable drops every row if
 * any one disagrees, and TradeMethods builds the table once for lookups and signatures.
 */
#include "okapa/trade_methods.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>

namespace okapa_cli {
namespace {

// What a parameter of type T reads from and writes to in an ArgValue.
template <typename T>
struct Slot;
// A const string reference is an input text: Of hands the method the stored text field.
template <>
struct Slot<const std::string&> {
  static constexpr ParamKind kKind = ParamKind::kText;
  static const std::string& Of(ArgValue& value) { return value.text; }
};
template <>
struct Slot<long> {
  // A long taken by value is an input number, read from the number field.
  static constexpr ParamKind kKind = ParamKind::kNumber;
  static long Of(ArgValue& value) { return value.number; }
};
template <>
struct Slot<std::string&> {
  // A non-const reference is an output: the method writes straight into the ArgValue, which is how
  // the caller's vector receives the outs after invoke returns.
  static constexpr ParamKind kKind = ParamKind::kOutText;
  static std::string& Of(ArgValue& value) { return value.text; }
};
template <>
struct Slot<long&> {
  static constexpr ParamKind kKind = ParamKind::kOutNumber;
  static long& Of(ArgValue& value) { return value.number; }
};

// Shape is only specialised for TradeApp members that return int. A method with another return
// type, or a parameter type with no Slot, stops the build instead of making a row.
template <typename Method>
struct Shape;
template <typename... P>
struct Shape<int (TradeApp::*)(P...)> {
  // Kinds gives one ParamKind per parameter in declaration order: for (const std::string&, long,
  // std::string&) it answers {kText, kNumber, kOutText}.
  static std::vector<ParamKind> Kinds() { return {Slot<P>::kKind...}; }

  template <int (TradeApp::*kMethod)(P...), std::size_t... I>
  static int Call(TradeApp& app, std::vector<ArgValue>& args, std::index_sequence<I...>) {
    return (app.*kMethod)(Slot<P>::Of(args[I])...);
  }
  template <int (TradeApp::*kMethod)(P...)>
  static int Invoke(TradeApp& app, std::vector<ArgValue>& args) {
    // index_sequence_for yields 0..N-1 for the N parameters, supplying the indices Call pairs with
    // P.
    return Call<kMethod>(app, args, std::index_sequence_for<P...>());
  }
};

// A row from the method's pointer and its parameter names separated by spaces. The kinds come
// from the signature; a count that differs leaves the row without parameters and marks it.
template <auto kMethod>
TradeMethod Row(const char* name, const char* param_names, bool* consistent) {
  using MethodShape = Shape<decltype(kMethod)>;
  const std::vector<ParamKind> kinds = MethodShape::Kinds();
  // Names are split on whitespace, so an empty string gives zero names, which matches a
  // parameterless method such as Fini.
  std::istringstream words(param_names);
  std::vector<std::string> names;
  for (std::string word; words >> word;) names.push_back(word);
  // The row gets its invoke pointer before the count check, so a mismatched row still has one but
  // has no params.
  TradeMethod row{name, {}, &MethodShape::template Invoke<kMethod>};
  // A two-parameter method written as "idx psResult" passes. Writing three names, or one, leaves
  // params empty and clears consistent.
  if (names.size() != kinds.size()) {
    *consistent = false;
    return row;
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) row.params.push_back({names[i], kinds[i]});
  return row;
}

std::vector<TradeMethod> BuildTable() {
  // One flag shared by every Row call, so any single mismatch anywhere is remembered.
  bool ok = true;
  std::vector<TradeMethod> rows = {
      Row<&TradeApp::Init>("Init", "sTradeMIVS pnErrCode psErrMsg pnRet", &ok),
      Row<&TradeApp::Fini>("Fini", "", &ok),
      Row<&TradeApp::Login>("Login", "sUID sPassword pnErrCode psErrMsg pnRet", &ok),
      Row<&TradeApp::Logout>("Logout", "sUID", &ok),
      Row<&TradeApp::Connect>("Connect", "pnRet", &ok),
      Row<&TradeApp::Disconnect>("Disconnect", "", &ok),
      Row<&TradeApp::Init2>("Init2", "sTradeMIVS sUID sPassword pnErrCode psErrMsg pnRet", &ok),
      Row<&TradeApp::Fini2>("Fini2", "sUID", &ok),
      Row<&TradeApp::GetAccountCount>("GetAccountCount", "pnRet", &ok),
      Row<&TradeApp::GetAccount>("GetAccount", "idx psResult", &ok),
      Row<&TradeApp::GetAccountList>("GetAccountList", "psResult", &ok),
      Row<&TradeApp::SetLogPath>("SetLogPath", "sLogPath psError", &ok),
      Row<&TradeApp::SetLotSizeData>("SetLotSizeData", "sLotSizeData", &ok),
      Row<&TradeApp::SetExecOrderType>("SetExecOrderType", "lType", &ok),
      Row<&TradeApp::SetEchoType>("SetEchoType", "lCmdType lEchoType", &ok),
      Row<&TradeApp::GetAIDByUID>("GetAIDByUID", "sUID psResult", &ok),
      Row<&TradeApp::Stock_NewOrder>(
          "Stock_NewOrder",
          "sAccountID lTradeDate nTT nOT nBS sStockID lQty nPT sPrice sBroker nPayType "
          "nOrderType sCond psResult",
          &ok),
      Row<&TradeApp::Stock_ModifyOrder>(
          "Stock_ModifyOrder",
          "sAccountID nTradeDate nTT nOT sOID sOrderNo sStockID nBS nQty nQcurrent nQmatch "
          "nPreOrder sNewPrice szNewPT bChangePrice szNewCond szCond psResult",
          &ok),
      Row<&TradeApp::Stock_QueryOrder>("Stock_QueryOrder", "sAccountID nForceQuery psResult",
                                       &ok),
      Row<&TradeApp::Stock_QueryMatch>("Stock_QueryMatch", "sAccountID nForceQuery psResult",
                                       &ok),
      Row<&TradeApp::Stock_QueryPosition>(
          "Stock_QueryPosition", "sAccountID nTradeDate nForceQuery psResult", &ok),
      Row<&TradeApp::FutOpt_NewOrder>(
          "FutOpt_NewOrder",
          "sAccountID nTradeDate nTT sTradeID1 nBS1 nPT sPrice nQty nOffset nCond sTradeID2 "
          "nBS2 nPreOrder psResult",
          &ok),
      Row<&TradeApp::FutOpt_ModifyOrder>(
          "FutOpt_ModifyOrder",
          "sAccountID nType nTradeDate sOID sOrderNo nQty nTT nQcurrent nQmatch nPreOrder "
          "nNewPT sNewPrice nNewCond sCommID1 sCommID2 nBS1 nBS2 nCond nOffset nQtyOriginal "
          "strOriPrice psResult",
          &ok),
      Row<&TradeApp::FutOpt_QueryOrder>("FutOpt_QueryOrder", "sAccountID nTT nForceQuery psResult",
                                        &ok),
      Row<&TradeApp::FutOpt_QueryMatch>("FutOpt_QueryMatch", "sAccountID nForceQuery psResult",
                                        &ok),
      Row<&TradeApp::FutOpt_QueryOI>("FutOpt_QueryOI",
                                     "sAccountID nTradeDate nForceQuery psResult", &ok),
      Row<&TradeApp::HK_NewOrder>(
          "HK_NewOrder", "sAccountID lTradeDate nTT nOT nBS sStockID lQty nPT sPrice psResult",
          &ok),
      Row<&TradeApp::HK_ModifyOrder>(
          "HK_ModifyOrder",
          "sAccountID nTradeDate nTT nOT sOID sStockID nBS nOrgQty nNewQty nPreOrder sPrice "
          "sOrderNo psResult",
          &ok),
      Row<&TradeApp::HK_QueryOrder>("HK_QueryOrder", "sAccountID nForceQuery psResult", &ok),
      Row<&TradeApp::HK_QueryMatch>("HK_QueryMatch", "sAccountID nForceQuery psResult", &ok),
      Row<&TradeApp::HK_QueryPosition>("HK_QueryPosition",
                                       "sAccountID nTradeDate nForceQuery psResult", &ok),
      Row<&TradeApp::MIX_QueryData>("MIX_QueryData", "sAccountID sAPI sParamString psResult",
                                    &ok),
      Row<&TradeApp::Stock_CancelOrder>(
          "Stock_CancelOrder",
          "sAccountID nTradeDate nTT nOT sOID sOrderNo sStockID nBS nQty nQcurrent nQmatch "
          "nPreOrder szPrice nPT szCond psResult",
          &ok),
      Row<&TradeApp::FutOpt_CancelOrder>(
          "FutOpt_CancelOrder",
          "sAccountID nTradeDate sOID sOrderNo nQty nTT nQcurrent nQmatch nPreOrder sCommID1 "
          "sCommID2 nBS1 nBS2 nCond nOffset psResult",
          &ok),
  };
  // A single bad row empties the whole table, so no method is ever offered with names that may not
  // line up with its parameters.
  if (!ok) rows.clear();
  return rows;
}

std::vector<Param> Filter(const std::vector<Param>& params, bool out) {
  std::vector<Param> kept;
  for (const Param& param : params) {
    // Keeps the original order, so Inputs and Outputs each list parameters as the signature
    // declares them.
    if (IsOut(param.kind) == out) kept.push_back(param);
  }
  return kept;
}

}  // namespace

// Only the exact name "sPassword" counts as secret.
bool IsSecret(const Param& param) { return param.name == "sPassword"; }

std::string OutOfRangeMessage(const std::string& method, const Param& param,
                              const std::string& written) {
  // The bounds print as the int range in decimal, since they are converted with std::to_string.
  return method + ": " + param.name + " " + written + " is out of range (" +
         std::to_string(kNumberMin) + " to " + std::to_string(kNumberMax) + ")";
}

std::string HoldsNulMessage(const std::string& method, const Param& param) {
  return method + ": " + param.name + " holds a NUL character, at which the library would end it";
}

std::vector<Param> TradeMethod::Inputs() const { return Filter(params, false); }
std::vector<Param> TradeMethod::Outputs() const { return Filter(params, true); }

// Inputs go inside the parentheses and outputs follow an arrow: a method with no inputs and one
// output pnRet gives "Name() -> pnRet: number".
std::string TradeMethod::Signature() const {
  const auto described = [](const Param& param) {
    return param.name + (IsText(param.kind) ? ": text" : ": number");
  };
  std::string text = name + "(";
  const char* separator = "";
  for (const Param& param : Inputs()) {
    text += separator + described(param);
    separator = ", ";
  }
  text += ")";
  // The separator is reset so the first output gets " -> " and later ones ", ". With no outputs
  // the text ends at ")".
  separator = " -> ";
  for (const Param& param : Outputs()) {
    text += separator + described(param);
    separator = ", ";
  }
  return text;
}

const std::vector<TradeMethod>& TradeMethods() {
  // Built on the first call and kept for the life of the process. The language makes this first
  // initialisation happen once even under concurrent callers.
  static const std::vector<TradeMethod> table = BuildTable();
  return table;
}

const TradeMethod* FindTradeMethod(const std::string& name) {
  for (const TradeMethod& method : TradeMethods()) {
    // A linear search for an exact, case-sensitive name that returns the first match. The pointer
    // stays valid because the table is never rebuilt.
    if (method.name == name) return &method;
  }
  return nullptr;
}

}  // namespace okapa_cli
