// The native part of the Python package `okapa` (okapa._okapa, whose names the package
// exports): TradeApp with the same methods and arguments, its events delivered to Python
// callables, and the reader of answer texts.
//
// Every method is a row of the shared method table (okapa/trade_methods.h): its inputs come as
// Python arguments, positional or by name. A method answers as an automation client sees the
// COM object: the last out parameter of a method with outs (pnRet, psResult or psError) is its
// return value, so
//   - a method whose only out is that value returns it alone: count = app.GetAccountCount();
//   - a method with more outs returns a tuple, that value first and then the other outs in
//     order: ret, err_code, err_msg = app.Login(uid, password);
//   - a method without outs returns its result, okapa.OK (0) or okapa.FALSE (1).
// The result of a method with outs is not returned: OK and FALSE are both success, and the
// methods that answer FALSE for a failed operation say so in their outs (see kFailureNotes).
// Any other result raises okapa.Error, an OSError naming the method and the code. Arguments
// are checked before the library is called: an int beyond the library's int raises
// OverflowError and a str holding a NUL raises ValueError, as the library would take either as
// another value.
// The GIL is released while a method runs, since methods wait for the broker, and taken on the
// library's delivery thread only for the call of a callable.
//
// Every Python TradeApp of the process shares one library object, made with the first and kept
// until the interpreter exits, so that a callable advised on any of them receives every event:
// a TradeApp made in passing (even a temporary one) must not take a strategy's fills away, as
// the object constructed last would in C++ and COM.

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "okapa/output_text.h"
#include "okapa/trade_methods.h"
#include "zamotrade/trade_app.h"

namespace py = pybind11;
using okapa_cli::ArgValue;
using okapa_cli::Param;
using okapa_cli::ParamKind;
using okapa_cli::TradeMethod;

namespace {

// Set by the exit hook: from then on no event reaches Python.
std::atomic<bool> g_exiting{false};

// True on the delivery thread while it calls a callable.
thread_local bool t_in_callback = false;

// A library text as str. Texts are UTF-8; a malformed byte becomes U+FFFD, not an exception.
py::str Text(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// An event sink that calls a Python callable with (event_id, text). It holds a reference to
// the callable, so the callable stays alive while it is advised. The delivery thread calls
// it; a callable that raises is reported through sys.unraisablehook and delivery goes on.
class CallableSink : public ITradeAppEvents {
 public:
  explicit CallableSink(py::object callable) : callable_(std::move(callable)) {}
  ~CallableSink() override = default;  // REQUIRES: the GIL held (it drops a reference)

  void OnDataResponse(long nEventID, const std::string& sResponseData) override {
    if (g_exiting || !Py_IsInitialized()) return;
    py::gil_scoped_acquire gil;
    t_in_callback = true;
    // A reference of this call's own: the callable may unadvise itself, and so free this
    // sink, while it runs; nothing below touches a member after the call.
    py::object callable = callable_;
    try {
      callable(nEventID, Text(sResponseData));
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable("okapa: an OnDataResponse callback");
    } catch (const std::exception& error) {
      PyErr_SetString(PyExc_RuntimeError, error.what());
      PyErr_WriteUnraisable(callable.ptr());
    }
    t_in_callback = false;
  }

 private:
  py::object callable_;
};

using SinkList = std::vector<std::unique_ptr<CallableSink>>;

// What a TradeApp closed from one of its own callbacks leaves: the object cannot be destroyed
// on the delivery thread (its destructor waits for that thread), so it is kept, disconnected,
// until the interpreter exits. REQUIRES: the GIL held.
struct Remains {
  std::shared_ptr<TradeApp> app;
  SinkList sinks;
};
std::vector<Remains>& Graveyard() {
  static std::vector<Remains> remains;
  return remains;
}

// Runs fn(app) without the GIL; the reference to app taken for the call is dropped there too,
// so that a TradeApp destroyed by it never waits for the delivery thread while holding the GIL.
template <typename Fn>
auto WithoutGil(std::shared_ptr<TradeApp> app, Fn fn) {
  py::gil_scoped_release nogil;
  const std::shared_ptr<TradeApp> held = std::move(app);
  return fn(*held);
}

// okapa.Error: the class of the exception for a result other than OK and FALSE. Set once when
// the module is imported; the module holds it for the life of the process.
PyObject* g_error_class = nullptr;

// okapa.NotStarted, a subclass of okapa.Error: a method that needs the library started was
// called before Init (or after Fini). Set with g_error_class.
PyObject* g_not_started_class = nullptr;

// Raises okapa.Error(result, "<method> answered <result> (0x<hex>)<why>").
[[noreturn]] void RaiseResult(const std::string& method, int result, const std::string& why) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
  const std::string message =
      method + " answered " + std::to_string(result) + " (" + hex + ")" + why;
  PyErr_SetObject(g_error_class, py::make_tuple(result, message).ptr());
  throw py::error_already_set();
}

// Raises okapa.Error for a result other than OK and FALSE, which are both success.
void CheckResult(const std::string& method, int result) {
  if (result == kTradeAppOk || result == kTradeAppFalse) return;
  RaiseResult(method, result, "");
}

// The library object every Python TradeApp shares: made by the first one, destroyed at exit.
// Called without the GIL: making it registers with the library, which may wait for the
// delivery thread, whose callables need the GIL.
std::mutex g_shared_app_mutex;
std::shared_ptr<TradeApp> g_shared_app;  // under g_shared_app_mutex

std::shared_ptr<TradeApp> SharedApp() {
  std::lock_guard<std::mutex> lock(g_shared_app_mutex);
  if (!g_shared_app) g_shared_app = std::make_shared<TradeApp>();
  return g_shared_app;
}

// The module's reference, taken away at exit. Called without the GIL.
std::shared_ptr<TradeApp> TakeSharedApp() {
  std::lock_guard<std::mutex> lock(g_shared_app_mutex);
  return std::move(g_shared_app);
}

// TradeApp as Python holds it: the shared object and the sinks advised through this one. Every
// member is touched with the GIL held; the library is called without it.
class PyTradeApp;
std::set<PyTradeApp*>& LiveApps() {  // REQUIRES: the GIL held
  static std::set<PyTradeApp*> apps;
  return apps;
}

class PyTradeApp {
 public:
  PyTradeApp() {
    py::gil_scoped_release nogil;
    app_ = SharedApp();
  }
  ~PyTradeApp() { Close(); }  // called with the GIL held
  PyTradeApp(const PyTradeApp&) = delete;
  PyTradeApp& operator=(const PyTradeApp&) = delete;

  // Keeps this object known to the exit hook. Only after construction by Python.
  void Register() { LiveApps().insert(this); }

  bool closed() const { return !app_; }

  // Whether the library is started. REQUIRES: !closed().
  bool Started() {
    return WithoutGil(app_, [](TradeApp& app) { return app.IsStarted(); });
  }

  // Runs a method of the library without the GIL. REQUIRES: !closed().
  int Call(const TradeMethod& method, std::vector<ArgValue>& values) {
    return WithoutGil(app_, [&](TradeApp& app) { return method.invoke(app, values); });
  }

  // Connects callable to OnDataResponse; answers the cookie. A callable that cannot be
  // called raises TypeError.
  unsigned long Advise(py::object callable) {
    if (!PyCallable_Check(callable.ptr())) throw py::type_error("Advise: a callable is needed");
    if (!app_) throw py::value_error("Advise: the TradeApp is closed");
    auto sink = std::make_unique<CallableSink>(std::move(callable));
    CallableSink* raw = sink.get();
    unsigned long cookie = 0;
    const int result = WithoutGil(app_, [&](TradeApp& app) { return app.Advise(raw, &cookie); });
    if (result != kTradeAppOk) throw py::value_error("Advise answered " + std::to_string(result));
    sinks_.emplace_back(cookie, std::move(sink));
    return cookie;
  }

  // Disconnects a sink advised through this object; answers OK. From any thread but the
  // delivery thread, the callable is no longer called once this returns. A cookie this object
  // did not give (or gave and took back) raises okapa.Error with NO_CONNECTION.
  int Unadvise(unsigned long cookie) {
    if (!app_) throw py::value_error("Unadvise: the TradeApp is closed");
    auto it = sinks_.begin();
    while (it != sinks_.end() && it->first != cookie) ++it;
    if (it == sinks_.end()) {
      RaiseResult("Unadvise", kTradeAppNoConnection,
                  ": no callable is advised with cookie " + std::to_string(cookie));
    }
    // Waits for a call of this sink in progress.
    const int result = WithoutGil(app_, [&](TradeApp& app) { return app.Unadvise(cookie); });
    // From a callback a sink may still be running (its own): it is freed at close.
    if (t_in_callback) retired_.push_back(std::move(it->second));
    sinks_.erase(it);
    if (result != kTradeAppOk) RaiseResult("Unadvise", result, "");
    return result;
  }

  // Disconnects every sink advised through this object, so that none of its callables is
  // called after this, and lets the shared object go. Called by the destructor and by the
  // exit hook, with the GIL held.
  void Close() {
    LiveApps().erase(this);
    if (!app_) return;
    std::vector<unsigned long> cookies;
    SinkList sinks = std::move(retired_);
    for (auto& sink : sinks_) {
      cookies.push_back(sink.first);
      sinks.push_back(std::move(sink.second));
    }
    sinks_.clear();
    std::shared_ptr<TradeApp> app = std::move(app_);
    if (t_in_callback) {
      for (unsigned long cookie : cookies) app->Unadvise(cookie);  // does not wait here
      Graveyard().push_back(Remains{std::move(app), std::move(sinks)});
      return;
    }
    WithoutGil(std::move(app), [&](TradeApp& held) {
      for (unsigned long cookie : cookies) held.Unadvise(cookie);
      return 0;
    });  // each Unadvise waits for a call of its sink in progress
  }

 private:
  std::shared_ptr<TradeApp> app_;
  std::vector<std::pair<unsigned long, std::unique_ptr<CallableSink>>> sinks_;
  SinkList retired_;
};

// Raises the Python exception type with message.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// An int the library can take: OverflowError for one beyond its int, which would reach it as
// another number.
long ReadNumber(const TradeMethod& method, const Param& param, py::handle value) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || !okapa_cli::NumberFits(number)) {
    Raise(PyExc_OverflowError,
          okapa_cli::OutOfRangeMessage(method.name, param, py::str(value).cast<std::string>()));
  }
  return static_cast<long>(number);
}

// The value of one input parameter from a Python argument, checked before the library is
// called: TypeError for the wrong type, OverflowError for a number and ValueError for a text
// that the library cannot take, each naming the parameter.
void ReadArg(const TradeMethod& method, const Param& param, py::handle value, ArgValue* arg) {
  try {
    if (param.kind == ParamKind::kText) {
      if (!py::isinstance<py::str>(value)) throw py::cast_error();
      arg->text = value.cast<std::string>();
      if (!okapa_cli::TextFits(arg->text)) {
        Raise(PyExc_ValueError, okapa_cli::HoldsNulMessage(method.name, param));
      }
    } else {
      if (!py::isinstance<py::int_>(value)) throw py::cast_error();
      arg->number = ReadNumber(method, param, value);
    }
  } catch (const py::cast_error&) {
    throw py::type_error(method.name + ": " + param.name + " must be " +
                         (param.kind == ParamKind::kText ? "a str" : "an int") + ", not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
}

// Fills args from the call's positional and keyword arguments, checked against the method's
// inputs.
std::vector<ArgValue> ReadArgs(const TradeMethod& method, const py::args& args,
                               const py::kwargs& kwargs) {
  const std::vector<Param> inputs = method.Inputs();
  std::string expected;
  for (const Param& param : inputs) expected += (expected.empty() ? "" : ", ") + param.name;
  const std::string usage = method.name + "(" + expected + ")";
  if (args.size() > inputs.size()) {
    throw py::type_error(usage + " takes " + std::to_string(inputs.size()) + " arguments, got " +
                         std::to_string(args.size()));
  }
  for (const auto& keyword : kwargs) {
    const std::string name = py::str(keyword.first);
    bool known = false;
    for (const Param& param : inputs) known = known || param.name == name;
    if (!known) throw py::type_error(usage + ": an unknown keyword argument " + name);
  }
  std::vector<ArgValue> values(method.params.size());
  size_t positional = 0;
  for (size_t i = 0; i < method.params.size(); ++i) {
    const Param& param = method.params[i];
    if (okapa_cli::IsOut(param.kind)) continue;
    if (positional < args.size()) {
      if (kwargs.contains(param.name)) {
        throw py::type_error(usage + ": " + param.name + " given twice");
      }
      ReadArg(method, param, args[positional++], &values[i]);
    } else if (kwargs.contains(param.name)) {
      ReadArg(method, param, kwargs[py::str(param.name)], &values[i]);
    } else {
      throw py::type_error(usage + ": missing " + param.name);
    }
  }
  return values;
}

// The parameter a method returns, as an automation client sees it: the last of its outs.
// params.size() for a method without outs.
size_t ReturnIndex(const TradeMethod& method) {
  for (size_t i = method.params.size(); i > 0; --i) {
    if (okapa_cli::IsOut(method.params[i - 1].kind)) return i - 1;
  }
  return method.params.size();
}

py::object OutValue(const Param& param, const ArgValue& value) {
  if (param.kind == ParamKind::kOutText) return Text(value.text);
  return py::int_(value.number);
}

// What a call of method returns to Python, from its result and its outs in values.
py::object Answer(const TradeMethod& method, int result, const std::vector<ArgValue>& values) {
  CheckResult(method.name, result);
  const size_t returned = ReturnIndex(method);
  if (returned == method.params.size()) return py::int_(result);
  const size_t outs = method.Outputs().size();
  if (outs == 1) return OutValue(method.params[returned], values[returned]);
  py::tuple answer(outs);
  answer[0] = OutValue(method.params[returned], values[returned]);
  size_t at = 1;
  for (size_t i = 0; i < returned; ++i) {
    const Param& param = method.params[i];
    if (okapa_cli::IsOut(param.kind)) answer[at++] = OutValue(param, values[i]);
  }
  return std::move(answer);
}

// The methods that do their work whether or not the library is started: the start-ups, the
// shut-downs (a program's clean-up must not raise) and the settings made before Init.
bool RunsUnstarted(const std::string& method) {
  static const char* const kMethods[] = {"Init",  "Init2",      "Fini",
                                         "Fini2", "SetLogPath", "SetExecOrderType"};
  for (const char* name : kMethods) {
    if (method == name) return true;
  }
  return false;
}

// Runs one method without the GIL; answers what Answer makes of it. A method that needs the
// library started raises okapa.NotStarted before Init, where the library would answer with
// empty values that look like a refusal or an empty account.
py::object Invoke(const TradeMethod& method, PyTradeApp& self, const py::args& args,
                  const py::kwargs& kwargs) {
  if (self.closed()) throw py::value_error(method.name + ": the TradeApp is closed");
  std::vector<ArgValue> values = ReadArgs(method, args, kwargs);
  if (!RunsUnstarted(method.name) && !self.Started()) {
    Raise(g_not_started_class, method.name + ": the library is not started: call Init first");
  }
  const int result = self.Call(method, values);
  return Answer(method, result, values);
}

// decode(text, raw=False, tail=False): (header dict, list of record dicts), with the raw text
// after the records as a third value when tail is true. raw reads an account listing, whose
// values are not escaped. A text not of that form raises ValueError.
py::tuple Decode(const std::string& text, bool raw, bool tail) {
  okapa_cli::DecodedOutput out;
  std::string error;
  const auto escaping = raw ? okapa_cli::Escaping::kRaw : okapa_cli::Escaping::kEscaped;
  if (!okapa_cli::DecodeOutput(text, escaping, &out, &error)) throw py::value_error(error);
  py::dict header;
  for (const okapa_cli::Field& field : out.header) header[Text(field.name)] = Text(field.value);
  py::list records;
  for (const okapa_cli::Record& record : out.records) {
    py::dict fields;
    for (const okapa_cli::Field& field : record) fields[Text(field.name)] = Text(field.value);
    records.append(fields);
  }
  if (tail) return py::make_tuple(header, records, Text(out.tail));
  return py::make_tuple(header, records);
}

// Before the interpreter finalizes: every TradeApp stops delivering to Python.
void CloseAll() {
  g_exiting = true;
  const std::set<PyTradeApp*> apps = LiveApps();
  for (PyTradeApp* app : apps) app->Close();
  for (Remains& remains : Graveyard()) {
    WithoutGil(std::move(remains.app), [](TradeApp&) { return 0; });
  }
  Graveyard().clear();
  // The last reference: the object is destroyed without the GIL, once a delivery in progress
  // has returned.
  py::gil_scoped_release nogil;
  TakeSharedApp().reset();
}

// How the methods that answer FALSE for a failed operation show the failure to Python, whose
// caller does not see the result of a method with outs.
const char* FailureNote(const std::string& method) {
  static const std::pair<const char*, const char*> kFailureNotes[] = {
      {"SetLogPath",
       "A failure (a path set after Init) gives a text that begins with \"Error:\"; an empty "
       "path gives the warning \"Warn: Set Use Default Setting\" and success otherwise gives "
       "\"\"."},
      {"SetEchoType", "FALSE when the types are not accepted, or before Init."},
      {"GetAIDByUID",
       "An empty text when the call failed: before Init, or with no readable answer from the "
       "broker. A refusal by the broker gives its message and \"[ErrCode:...]\"."},
  };
  for (const auto& note : kFailureNotes) {
    if (method == note.first) return note.second;
  }
  return nullptr;
}

std::string TypedName(const Param& param) {
  return param.name + (okapa_cli::IsText(param.kind) ? ": str" : ": int");
}

// "Login(sUID: str, sPassword: str) -> (pnRet: int, pnErrCode: int, psErrMsg: str)" and what
// the returned values mean.
std::string MethodDoc(const TradeMethod& method) {
  std::string inputs;
  for (const Param& param : method.Inputs()) {
    inputs += (inputs.empty() ? "" : ", ") + TypedName(param);
  }
  const size_t returned = ReturnIndex(method);
  std::string doc = method.name + "(" + inputs + ") -> ";
  if (returned == method.params.size()) {
    doc += "int\n\nReturns the result: okapa.OK (0) or okapa.FALSE (1).";
  } else if (method.Outputs().size() == 1) {
    doc += TypedName(method.params[returned]) + "\n\nReturns the method's return value, " +
           method.params[returned].name + ".";
  } else {
    std::string outs = TypedName(method.params[returned]);
    for (size_t i = 0; i < returned; ++i) {
      if (okapa_cli::IsOut(method.params[i].kind)) outs += ", " + TypedName(method.params[i]);
    }
    doc += "(" + outs + ")\n\nReturns a tuple: the method's return value, " +
           method.params[returned].name + ", then the other out values in order.";
  }
  if (const char* note = FailureNote(method.name)) doc += std::string(" ") + note;
  if (!RunsUnstarted(method.name)) doc += " Before Init it raises okapa.NotStarted.";
  return doc +
         " A result other than OK and FALSE raises okapa.Error; an int beyond 32 bits raises "
         "OverflowError and a str holding a NUL ValueError, before anything is sent.";
}

}  // namespace

PYBIND11_MODULE(_okapa, m) {
  // The methods take *args and **kwargs; their docs give the real parameters.
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The Okapa trading API: TradeApp and the reader of its answer texts.";
  m.attr("OK") = kTradeAppOk;
  m.attr("FALSE") = kTradeAppFalse;
  m.attr("NO_CONNECTION") = kTradeAppNoConnection;
  g_error_class = PyErr_NewExceptionWithDoc(
      "okapa.Error",
      "A method answered a result other than OK and FALSE: errno is the result, strerror names "
      "the method.",
      PyExc_OSError, nullptr);
  if (g_error_class == nullptr) throw py::error_already_set();
  m.attr("Error") = py::handle(g_error_class);  // the module's reference; ours is kept too
  g_not_started_class = PyErr_NewExceptionWithDoc(
      "okapa.NotStarted",
      "A method that needs the library started was called before Init, or after Fini.",
      g_error_class, nullptr);
  if (g_not_started_class == nullptr) throw py::error_already_set();
  m.attr("NotStarted") = py::handle(g_not_started_class);
  m.def("_check_result", &CheckResult, py::arg("method"), py::arg("result"),
        "_check_result(method, result): the check of every method's result, for tests: "
        "okapa.Error unless the result is OK or FALSE.");

  py::class_<PyTradeApp> app(m, "TradeApp",
                             "The library's automation object. Every TradeApp of the process "
                             "shares one library object: a callable advised on any of them "
                             "receives every event.");
  app.attr("__module__") = "okapa";  // the package's name for it, as help() shows it
  app.def(py::init([] {
    auto created = std::make_unique<PyTradeApp>();
    created->Register();
    return created;
  }));
  app.def("Advise", &PyTradeApp::Advise, py::arg("callable"),
          "Advise(callable) -> cookie: callable(event_id, text) is called for every event, on "
          "the library's delivery thread.");
  app.def("Unadvise", &PyTradeApp::Unadvise, py::arg("cookie"),
          "Unadvise(cookie) -> okapa.OK: the callable is no longer called once this returns. "
          "okapa.Error (errno okapa.NO_CONNECTION) for a cookie this TradeApp did not give or "
          "already took back; ValueError once the TradeApp is closed.");
  app.def_property_readonly("closed", &PyTradeApp::closed, "True once close() was called.");
  app.def("close", &PyTradeApp::Close,
          "Disconnects every callable and releases the object; later calls raise ValueError.");
  static std::deque<std::string> docs;  // a method's doc text lives as long as the module
  for (const TradeMethod& method : okapa_cli::TradeMethods()) {
    const TradeMethod* row = &method;  // rows live as long as the process
    docs.push_back(MethodDoc(method));
    app.def(
        method.name.c_str(),
        [row](PyTradeApp& self, const py::args& args, const py::kwargs& kwargs) {
          return Invoke(*row, self, args, kwargs);
        },
        docs.back().c_str());
  }
  // The table is empty only when one of its rows is faulty.
  m.attr("METHOD_COUNT") = okapa_cli::TradeMethods().size();

  m.def("decode", &Decode, py::arg("text"), py::arg("raw") = false, py::arg("tail") = false,
        "decode(text, raw=False, tail=False) -> (header, records[, tail]): the header group as "
        "a dict, each record group as a dict, escapes undone (raw=True for account listings, "
        "whose values are not escaped). ValueError for a text not of that form.");

  py::module_::import("atexit").attr("register")(py::cpp_function(&CloseAll));
}
