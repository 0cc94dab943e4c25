#pragma once
// The 34 methods of TradeApp as one table: each row has the method's name, its parameters in
// order (name and kind, read from the method's own signature) and a function that calls it on
// a TradeApp with values held in a list. The okapa command's `call` and `help` and the Python
// module read the same rows, so a method is named and checked the same way everywhere.

#include <climits>
#include <string>
#include <vector>

#include "zamotrade/trade_app.h"

namespace okapa_cli {

// How a parameter travels: texts and numbers in; texts and numbers written back.
enum class ParamKind { kText, kNumber, kOutText, kOutNumber };

inline bool IsOut(ParamKind kind) {
  return kind == ParamKind::kOutText || kind == ParamKind::kOutNumber;
}
inline bool IsText(ParamKind kind) {
  return kind == ParamKind::kText || kind == ParamKind::kOutText;
}

struct Param {
  std::string name;  // as in the header: "sAccountID", "pnRet", ...
  ParamKind kind;
};

// A password: echoed as "***", never as its value.
bool IsSecret(const Param& param);

// The inputs the library can take. Every number parameter of the exported functions is an
// int, and they take texts as C strings: a number beyond an int or a text holding a NUL would
// reach them as another value (TradeApp refuses both with kTradeAppInvalidArg). The command
// and the Python module refuse them first, naming the parameter.
constexpr long long kNumberMin = INT_MIN;
constexpr long long kNumberMax = INT_MAX;
inline bool NumberFits(long long value) { return value >= kNumberMin && value <= kNumberMax; }
inline bool TextFits(const std::string& text) { return text.find('\0') == std::string::npos; }
// "Stock_NewOrder: lQty 99999999999 is out of range (-2147483648 to 2147483647)", with the
// value as the caller wrote it.
std::string OutOfRangeMessage(const std::string& method, const Param& param,
                              const std::string& written);
// "Login: sUID holds a NUL character, at which the library would end it".
std::string HoldsNulMessage(const std::string& method, const Param& param);

// The value of one parameter: `text` for text kinds, `number` for number kinds. Out values
// start as "" and 0, which a method keeps on the paths where it writes nothing.
struct ArgValue {
  std::string text;
  long number = 0;
};

struct TradeMethod {
  std::string name;
  std::vector<Param> params;
  // Calls the method with args, one per parameter in order, writing the outs back into them.
  // REQUIRES: args.size() == params.size().
  int (*invoke)(TradeApp& app, std::vector<ArgValue>& args);

  // The parameters of one direction, in order.
  std::vector<Param> Inputs() const;
  std::vector<Param> Outputs() const;
  // "Login(sUID: text, sPassword: text) -> pnErrCode: number, psErrMsg: text, pnRet: number".
  std::string Signature() const;
};

// Every method, in the order of the header. An empty list when a row's parameter names do
// not match its signature (a fault of this table, which `okapa help` reports).
const std::vector<TradeMethod>& TradeMethods();

// The row named `name`, or nullptr.
const TradeMethod* FindTradeMethod(const std::string& name);

}  // namespace okapa_cli
