// okapa call and the method list of okapa help.

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "okapa/answer_labels.h"
#include "okapa/commands.h"
#include "okapa/output_table.h"
#include "okapa/output_text.h"
#include "okapa/session.h"
#include "okapa/trade_methods.h"

namespace okapa_cli {
namespace {

// Indent of the out values and decoded tables printed under the call line.
constexpr char kIndent[] = "    ";

// The password as the first line of in, without its line end; false when there is none.
bool ReadPasswordLine(std::istream& in, std::string* password, std::string* error) {
  std::string line;
  // getline fails only when input ends before any character, so an empty first line still gives an
  // empty password.
  if (!std::getline(in, line) && line.empty()) {
    *error = "--password-stdin: no password on standard input";
    return false;
  }
  // Drops the carriage return of a CRLF line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *password = line;
  return true;
}

// How far the session goes before the method runs.
Session::Stage StageFor(const std::string& method) {
  // The init methods run before the session starts; Login and SetLogPath need it started but not
  // logged in; every other method needs a login.
  if (method == "Init" || method == "Init2") return Session::Stage::kNone;
  if (method == "Login" || method == "SetLogPath") return Session::Stage::kStarted;
  return Session::Stage::kLoggedIn;
}

// The labels of the fields of a method's answer; empty for methods the table does not know.
const FieldLabels& LabelsFor(const std::string& method) {
  static const std::map<std::string, const FieldLabels*> by_method = {
      {"Stock_NewOrder", &labels::kStockNewOrder},
      {"HK_NewOrder", &labels::kHkNewOrder},
      {"Stock_ModifyOrder", &labels::kOrderChange},
      {"FutOpt_NewOrder", &labels::kOrderChange},
      {"FutOpt_ModifyOrder", &labels::kOrderChange},
      {"Stock_CancelOrder", &labels::kCancel},
      {"FutOpt_CancelOrder", &labels::kCancel},
      {"Stock_QueryOrder", &labels::kStockOrders},
      {"Stock_QueryMatch", &labels::kStockMatches},
      {"Stock_QueryPosition", &labels::kStockPositions},
      {"FutOpt_QueryOrder", &labels::kFutOptOrders},
      {"FutOpt_QueryMatch", &labels::kFutOptMatches},
      {"FutOpt_QueryOI", &labels::kOpenInterest},
      {"HK_QueryOrder", &labels::kHkOrders},
      {"HK_QueryMatch", &labels::kHkMatches},
      {"HK_QueryPosition", &labels::kHkPositions},
  };
  // Static, so the reference returned for an unknown method outlives the call.
  static const FieldLabels none;
  const auto it = by_method.find(method);
  return it == by_method.end() ? none : *it->second;
}

// The answers of orders, modifies and cancels give each order's outcome in F0 of its record,
// "1" when accepted or done: the broker may refuse an order in a record under rc=1.
bool RecordsCarryOutcome(const std::string& method) {
  // A suffix match that requires a longer name, e.g. "Stock_NewOrder" counts but a bare "NewOrder"
  // does not.
  for (const char* kind : {"NewOrder", "ModifyOrder", "CancelOrder"}) {
    const std::string suffix = kind;
    if (method.size() > suffix.size() &&
        method.compare(method.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// Whether a decoded answer of method reports a failure, in its header or in a record.
bool ReportsFailure(const std::string& method, const DecodedOutput& decoded) {
  // A header rc other than 1 is a failure even when every record says "1".
  if (decoded.has_header && decoded.rc() != 1) return true;
  if (!RecordsCarryOutcome(method)) return false;
  for (size_t i = 0; i < decoded.records.size(); ++i) {
    // One refused record in a batch marks the whole call failed.
    if (decoded.FieldValue(i, "F0") != "1") return true;
  }
  return false;
}

// Account texts carry their values unescaped.
Escaping EscapingFor(const std::string& method) {
  return method == "GetAccount" || method == "GetAccountList" ? Escaping::kRaw
                                                              : Escaping::kEscaped;
}

std::string Expected(const TradeMethod& method) {
  std::string names;
  // Joins the input names with spaces, for messages such as "takes 2 arguments (a b)".
  for (const Param& param : method.Inputs()) names += (names.empty() ? "" : " ") + param.name;
  return names.empty() ? "no arguments" : names;
}

// The method's values from the command's words; false with a message naming the expected
// parameters.
bool ReadArguments(const TradeMethod& method, const std::vector<std::string>& words,
                   std::vector<ArgValue>* values, std::string* error) {
  // Out parameters take no words, so only inputs are counted.
  const std::vector<Param> inputs = method.Inputs();
  if (words.size() != inputs.size()) {
    *error = method.name + " takes " + std::to_string(inputs.size()) + " argument" +
             (inputs.size() == 1 ? "" : "s") + " (" + Expected(method) + "), got " +
             std::to_string(words.size());
    return false;
  }
  // Sized to all parameters so index i matches method.params; out slots stay default for invoke to
  // fill.
  values->assign(method.params.size(), ArgValue());
  size_t next = 0;
  for (size_t i = 0; i < method.params.size(); ++i) {
    const Param& param = method.params[i];
    if (IsOut(param.kind)) continue;
    // next walks the words over inputs only, e.g. params (in, out, in) take words[0] and words[1].
    const std::string& word = words[next++];
    if (param.kind == ParamKind::kText) {
      (*values)[i].text = word;
      continue;
    }
    char* end = nullptr;
    // Cleared first so ERANGE can only come from this strtoll.
    errno = 0;
    const long long number = std::strtoll(word.c_str(), &end, 10);
    // Rejects an empty word and trailing characters, e.g. "12abc"; base 10 also makes "0x10" stop
    // at 'x'.
    if (word.empty() || *end != '\0') {
      *error = method.name + ": " + param.name + " must be a whole number, got \"" + word +
               "\" (arguments: " + Expected(method) + ")";
      return false;
    }
    // An overflow of long long sets ERANGE; NumberFits then applies its own bound before the cast.
    if (errno == ERANGE || !NumberFits(number)) {
      *error = OutOfRangeMessage(method.name, param, word);
      return false;
    }
    (*values)[i].number = static_cast<long>(number);
  }
  return true;
}

// Prints the call, its result and its outs; answers whether the method succeeded.
bool PrintCall(const TradeMethod& method, const std::vector<ArgValue>& values, int result,
               std::ostream& out) {
  std::string call = method.name + "(";
  const char* separator = "";
  for (size_t i = 0; i < method.params.size(); ++i) {
    const Param& param = method.params[i];
    if (IsOut(param.kind)) continue;
    call += separator;
    // Secret inputs are echoed as *** so the printed call never shows them.
    if (IsSecret(param)) {
      call += "***";
    } else if (param.kind == ParamKind::kText) {
      call += "\"" + values[i].text + "\"";
    } else {
      call += std::to_string(values[i].number);
    }
    separator = ", ";
  }
  out << call << ") = " << result << "\n";
  // Success starts from the return code and can only be lowered by the outs below.
  bool succeeded = result == kTradeAppOk;
  for (size_t i = 0; i < method.params.size(); ++i) {
    const Param& param = method.params[i];
    if (param.kind == ParamKind::kOutNumber) {
      out << kIndent << param.name << " = " << values[i].number << "\n";
      // An out named pnRet that is 0 means failure even when the call returned kTradeAppOk.
      if (param.name == "pnRet" && values[i].number == 0) succeeded = false;
      continue;
    }
    if (param.kind != ParamKind::kOutText) continue;
    out << kIndent << param.name << " = " << values[i].text << "\n";
    DecodedOutput decoded;
    std::string error;
    // Only texts starting with '<' are decoded; one that fails to decode is left as the raw line
    // already printed.
    if (values[i].text.empty() || values[i].text[0] != '<' ||
        !DecodeOutput(values[i].text, EscapingFor(method.name), &decoded, &error)) {
      continue;  // a plain text: an error message, an AID, a warning
    }
    // The labeled table follows the raw text.
    out << RenderOutput(decoded, LabelsFor(method.name), kIndent);
    if (ReportsFailure(method.name, decoded)) succeeded = false;
  }
  return succeeded;
}

}  // namespace

int RunCall(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  SessionOptions options;
  std::vector<std::string> unused;
  std::vector<std::string> words;
  std::string error;
  // call takes no extra options, so any other --option is an error.
  if (!ReadOptions(argv, {}, &options, &unused, &words, &error)) {
    err << "okapa call: " << error << "\n";
    // Exit code 2 is for usage errors, 1 for a session that cannot open or a failed call, 0 for
    // success.
    return 2;
  }
  if (words.empty()) {
    err << "usage: okapa call [--channel C] [--user U] [--password P | --password-stdin] "
           "METHOD ARG...\n"
           "`okapa help` lists the methods and their parameters\n";
    return 2;
  }
  const TradeMethod* method = FindTradeMethod(words[0]);
  if (method == nullptr) {
    err << "okapa call: no method \"" << words[0] << "\"; `okapa help` lists them\n";
    return 2;
  }
  std::vector<ArgValue> values;
  if (!ReadArguments(*method, {words.begin() + 1, words.end()}, &values, &error)) {
    err << "okapa call: " << error << "\n";
    return 2;
  }
  TradeApp app;
  Session session(app, options);
  if (!session.Open(StageFor(method->name), err)) return 1;
  // invoke fills the out slots of values, which PrintCall then reads.
  const int result = method->invoke(app, values);
  return PrintCall(*method, values, result, out) ? 0 : 1;
}

bool PrintMethods(std::ostream& out) {
  const std::vector<TradeMethod>& methods = TradeMethods();
  out << "methods of `okapa call` (" << methods.size()
      << "), as METHOD(inputs) -> out values:\n";
  for (const TradeMethod& method : methods) out << "  " << method.Signature() << "\n";
  // False when no methods are listed.
  return !methods.empty();
}

bool ReadOptions(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                 SessionOptions* options, std::vector<std::string>* extra_values,
                 std::vector<std::string>* words, std::string* error) {
  extra_values->assign(extra.size(), std::string());
  bool options_end = false;  // after "--" every word is an argument
  bool password_given = false;
  bool password_stdin = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (!options_end && word == "--") {
      options_end = true;
      continue;
    }
    // Words shorter than 3 or not starting with "--" are positional, e.g. "-x" is an argument.
    if (options_end || word.size() < 3 || word.compare(0, 2, "--") != 0) {
      words->push_back(word);
      continue;
    }
    if (word == "--password-stdin") {
      password_stdin = true;
      continue;
    }
    // Every option except --password-stdin takes the next word as its value, even one that starts
    // with "--".
    if (i + 1 >= argv.size()) {
      *error = "option " + word + " needs a value";
      return false;
    }
    const std::string& value = argv[++i];
    if (word == "--channel") {
      options->channel = value;
    } else if (word == "--user") {
      options->user = value;
    } else if (word == "--password") {
      options->password = value;
      password_given = true;
    } else {
      size_t at = 0;
      while (at < extra.size() && "--" + extra[at] != word) ++at;
      if (at == extra.size()) {
        *error = "unknown option " + word;
        return false;
      }
      (*extra_values)[at] = value;
    }
  }
  if (password_stdin && password_given) {
    *error = "--password and --password-stdin both give the password";
    return false;
  }
  // The password is read from stdin only after all words are parsed; OKAPA_PASSWORD is then not
  // consulted.
  if (password_stdin) return ReadPasswordLine(std::cin, &options->password, error);
  const char* variable = std::getenv("OKAPA_PASSWORD");
  // The environment variable applies only when no --password was given.
  if (!password_given && variable != nullptr) options->password = variable;
  return true;
}

}  // namespace okapa_cli
