// TradeApp as a COM client sees it: registration by regsvr32, creation by ProgID, calls
// through the vtable and by name, OnDataResponse on a sink in a single-threaded apartment,
// connection refusals, and the exported start-up on a thread that is already an apartment.
// The module is the product DLL beside this program; the main thread is a single-threaded
// apartment with a message loop, as in a GUI or script host.

#include <array>
#include <cstdio>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "com_client_support.h"
#include "zamotrade/zamotrade.h"

namespace {

using com_test::Bstr;
using com_test::EventSink;
using com_test::Header;
using com_test::Ptr;
using com_test::PumpUntil;

constexpr wchar_t kUserA[] = L"A123456789";
constexpr wchar_t kPassword[] = L"okapa1234";
constexpr wchar_t kStockAid[] = L"9801-1234567";
constexpr wchar_t kFutAid[] = L"F0201-7654321";

TEST(Registration, Regsvr32WritesEveryKeyAndUnregistrationRemovesThem) {
  using com_test::KeyExists;
  const auto RegString = [](const std::wstring& key, const wchar_t* name) {
    return com_test::RegString(key, name).value_or(L"<absent>");
  };
  const std::wstring clsid = L"{04DACAF1-D987-4e28-8C41-7BDCC849278F}";
  const std::wstring prog = com_test::kProgID, indep = com_test::kVersionIndependentProgID;
  const std::wstring cls = com_test::kClsidKey;
  const std::wstring lib = com_test::kTypeLibKey;
  const std::wstring arch = sizeof(void*) == 8 ? L"win64" : L"win32";

  ASSERT_EQ(0, com_test::RunRegsvr32(false));
  EXPECT_EQ(L"TradeApp Class", RegString(prog, nullptr));
  EXPECT_EQ(clsid, RegString(prog + L"\\CLSID", nullptr));
  EXPECT_EQ(L"TradeApp Class", RegString(indep, nullptr));
  EXPECT_EQ(clsid, RegString(indep + L"\\CLSID", nullptr));
  EXPECT_EQ(prog, RegString(indep + L"\\CurVer", nullptr));
  EXPECT_EQ(L"TradeApp Class", RegString(cls, nullptr));
  EXPECT_EQ(prog, RegString(cls + L"\\ProgID", nullptr));
  EXPECT_EQ(indep, RegString(cls + L"\\VersionIndependentProgID", nullptr));
  EXPECT_TRUE(KeyExists(cls + L"\\Programmable"));
  const std::wstring server = RegString(cls + L"\\InprocServer32", nullptr);
  EXPECT_EQ(0, lstrcmpiW(com_test::ModulePath().c_str(), server.c_str())) << server;
  EXPECT_EQ(L"Apartment", RegString(cls + L"\\InprocServer32", L"ThreadingModel"));
  EXPECT_EQ(L"{E1CEEDD9-E0AB-4d38-9FEB-F00EC678BF60}", RegString(cls + L"\\TypeLib", nullptr));
  // The type library, and the interface it registers for marshaling.
  EXPECT_EQ(L"ZamoTradeObjOkapaAP 1.0 Type Library", RegString(lib + L"\\1.0", nullptr));
  const std::wstring tlb = RegString(lib + L"\\1.0\\409\\" + arch, nullptr);
  EXPECT_EQ(0, lstrcmpiW(com_test::ModulePath().c_str(), tlb.c_str())) << tlb;
  EXPECT_TRUE(KeyExists(com_test::kInterfaceKey));

  ASSERT_EQ(0, com_test::RunRegsvr32(true));
  for (const std::wstring& key : {prog, indep, cls, lib, std::wstring(com_test::kInterfaceKey)}) {
    EXPECT_FALSE(KeyExists(key)) << std::string(key.begin(), key.end());
  }
  CLSID found;
  EXPECT_TRUE(FAILED(CLSIDFromProgID(com_test::kProgID, &found)));

  // Registered again for the rest of the run.
  ASSERT_EQ(0, com_test::RunRegsvr32(false));
}

// Each test starts with a new object made from the version-independent ProgID, and shuts
// the library down at the end.
class ComClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Create(&app_)); }
  void TearDown() override {
    for (size_t i = 0; i < connections_.size(); ++i) Unlisten(i);
    if (app_) app_->Fini();
  }

  // Connects sinks_[i] to the events of app; undone by Unlisten(i) or at the end of the test.
  void Listen(ITradeApp* app, size_t i) {
    Connection& c = connections_[i];
    ASSERT_EQ(S_OK, com_test::FindEvents(app, &c.point));
    ASSERT_EQ(S_OK, c.point->Advise(&sinks_[i], &c.cookie));
  }
  void Unlisten(size_t i) {
    Connection& c = connections_[i];
    if (c.point) {
      EXPECT_EQ(S_OK, c.point->Unadvise(c.cookie));
    }
    c.point.Reset();
  }

  static void Create(Ptr<ITradeApp>* app) {
    CLSID clsid;
    ASSERT_EQ(S_OK, CLSIDFromProgID(com_test::kVersionIndependentProgID, &clsid));
    ASSERT_TRUE(IsEqualCLSID(clsid, CLSID_TradeApp));
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITradeApp,
                                     app->out_void()));
  }
  void Start() {
    Bstr channel(L"sim"), message;
    LONG code = -1, ret = -1;
    ASSERT_EQ(S_OK, app_->Init(channel.get(), &code, message.out(), &ret));
    ASSERT_EQ(1, ret) << message.ansi();
    EXPECT_EQ(0, code);
  }
  void LogIn(ITradeApp* app) {
    Bstr uid(kUserA), password(kPassword), message;
    LONG code = -1, ret = -1;
    ASSERT_EQ(S_OK, app->Login(uid.get(), password.get(), &code, message.out(), &ret));
    ASSERT_EQ(1, ret) << message.ansi();
    EXPECT_EQ(0, code);
  }
  // An asynchronous stock order query; its answer's cookie.
  static std::string QueryOrders(ITradeApp* app) {
    Bstr aid(kStockAid), answer;
    EXPECT_EQ(S_OK, app->Stock_QueryOrder(aid.get(), 1, answer.out()));
    EXPECT_EQ("1", Header(answer.ansi(), "rc")) << answer.ansi();
    return Header(answer.ansi(), "cookie");
  }

  struct Connection {
    Ptr<IConnectionPoint> point;
    DWORD cookie = 0;
  };
  // Outlive every connection: TearDown ends those the test left.
  EventSink sinks_[3];
  std::array<Connection, 3> connections_;
  Ptr<ITradeApp> app_;
};

TEST_F(ComClient, CallsThroughTheVtableConvertTextBothWays) {
  // Before start-up: S_OK with pnRet 0.
  LONG ret = -1;
  ASSERT_EQ(S_OK, app_->Connect(&ret));
  EXPECT_EQ(0, ret);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));

  LONG count = 0;
  ASSERT_EQ(S_OK, app_->GetAccountCount(&count));
  EXPECT_GE(count, 3);
  Bstr list;
  ASSERT_EQ(S_OK, app_->GetAccountList(list.out()));
  EXPECT_NE(std::string::npos, list.ansi().find("9801-1234567")) << list.ansi();

  // A stock order on a futures account is refused with a Big5 message, which reaches the
  // client as the same characters.
  Bstr aid(kFutAid), stock(L"2330"), price(L"210"), empty(L""), cond(L"0"), answer;
  ASSERT_EQ(S_OK, app_->Stock_NewOrder(aid.get(), 0, 0, 0, 1, stock.get(), 2000, 0, price.get(),
                                       empty.get(), 0, 0, cond.get(), answer.out()));
  ASSERT_NE(nullptr, answer.get());
  EXPECT_STREQ(L"<rc=0|err=9500|msg=\u6b64\u5e33\u865f\u7121\u4f7f\u7528\u6b0a\u9650>",
               answer.get());

  // Chinese text given to the object reaches the broker as the same characters: the
  // simulator quotes a price it cannot read back in its refusal.
  Bstr stock_aid(kStockAid), chinese_price(L"\u4e00\u767e"), refused;
  ASSERT_EQ(S_OK, app_->Stock_NewOrder(stock_aid.get(), 0, 0, 0, 1, stock.get(), 2000, 0,
                                       chinese_price.get(), empty.get(), 0, 0, cond.get(),
                                       refused.out()));
  ASSERT_NE(nullptr, refused.get());
  EXPECT_NE(nullptr, wcsstr(refused.get(), L"[\u4e00\u767e]")) << refused.ansi();

  // Out slots must be given.
  EXPECT_EQ(E_POINTER, app_->GetAccountCount(nullptr));
  EXPECT_EQ(E_POINTER, app_->GetAccountList(nullptr));
}

// A VARIANT argument list for Invoke, given first to last.
class Args {
 public:
  explicit Args(std::vector<VARIANT> first_to_last) : args_(first_to_last.rbegin(),
                                                              first_to_last.rend()) {}
  DISPPARAMS* params() {
    params_ = {args_.data(), nullptr, static_cast<UINT>(args_.size()), 0};
    return &params_;
  }

 private:
  std::vector<VARIANT> args_;
  DISPPARAMS params_;
};

VARIANT Str(BSTR s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = s;
  return v;
}
VARIANT LongRef(LONG* p) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = p;
  return v;
}
VARIANT StrRef(BSTR* p) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = p;
  return v;
}

TEST_F(ComClient, CallsByNameThroughIDispatchIncludingOutParameters) {
  Ptr<IDispatch> disp;
  ASSERT_EQ(S_OK, app_->QueryInterface(IID_IDispatch, disp.out_void()));
  struct Name {
    const wchar_t* name;
    DISPID id;
  };
  for (const Name& n : {Name{L"Init", 1}, Name{L"GetAIDByUID", 16}, Name{L"Stock_NewOrder", 101},
                        Name{L"FutOpt_QueryOI", 205}, Name{L"HK_QueryPosition", 305},
                        Name{L"MIX_QueryData", 401}, Name{L"FutOpt_CancelOrder", 403}}) {
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    DISPID id = 0;
    ASSERT_EQ(S_OK, disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(n.id, id);
  }
  LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMethod");
  DISPID id = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, disp->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id));

  // Init: one in, two out, the flag as the call's value.
  Bstr channel(L"sim"), message;
  LONG code = -1;
  Args init({Str(channel.get()), LongRef(&code), StrRef(message.out())});
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, init.params(), &result, nullptr,
                               nullptr));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(1, result.lVal);
  EXPECT_EQ(0, code);

  // Login with a wrong password: the refusal comes back in the out parameters.
  Bstr uid(kUserA), wrong(L"wrong"), refusal;
  code = 0;
  Args login({Str(uid.get()), Str(wrong.get()), LongRef(&code), StrRef(refusal.out())});
  VariantInit(&result);
  ASSERT_EQ(S_OK, disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, login.params(), &result, nullptr,
                               nullptr));
  EXPECT_EQ(0, result.lVal);
  EXPECT_NE(0, code);
  EXPECT_FALSE(refusal.ansi().empty());

  // And a text answer as the call's value.
  Bstr password(kPassword), none;
  Args good({Str(uid.get()), Str(password.get()), LongRef(&code), StrRef(none.out())});
  VariantInit(&result);
  ASSERT_EQ(S_OK, disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, good.params(), &result, nullptr,
                               nullptr));
  EXPECT_EQ(1, result.lVal);
  Args no_args({});
  VariantInit(&result);
  ASSERT_EQ(S_OK, disp->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, no_args.params(), &result,
                               nullptr, nullptr));
  ASSERT_EQ(VT_BSTR, result.vt);
  EXPECT_NE(std::string::npos, com_test::Ansi(result.bstrVal).find("9801-1234567"));
  VariantClear(&result);
}

TEST_F(ComClient, EventsReachTheSinkOnItsOwnThreadEachOnceAndInOrder) {
  EventSink& sink = sinks_[0];
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 0));
  ASSERT_NO_FATAL_FAILURE(Start());
  // Orders answer by event too.
  ASSERT_EQ(S_OK, app_->SetEchoType(1, 1));
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  // The symbol tables that a COM login loads.
  ASSERT_TRUE(PumpUntil([&] { return sink.Texts(10).size() >= 2; }));

  LONG ret = 0;
  ASSERT_EQ(S_OK, app_->Connect(&ret));
  ASSERT_EQ(1, ret);
  ASSERT_TRUE(PumpUntil([&] { return sink.Texts(1).size() >= 3; }));

  Bstr aid(kStockAid), stock(L"2330"), price(L"210"), empty(L""), cond(L"0"), order;
  ASSERT_EQ(S_OK, app_->Stock_NewOrder(aid.get(), 0, 0, 0, 1, stock.get(), 2000, 0, price.get(),
                                       empty.get(), 0, 0, cond.get(), order.out()));
  const std::string order_cookie = Header(order.ansi(), "cookie");
  ASSERT_FALSE(order_cookie.empty()) << order.ansi();
  ASSERT_TRUE(PumpUntil([&] {
    return sink.CountCookie(101, order_cookie) > 0 && !sink.Texts(100).empty();
  }));

  const std::string query_cookie = QueryOrders(app_.get());
  Bstr fut(kFutAid), api(L"efQueryAccount"), params(L"p0=S"), mix;
  ASSERT_EQ(S_OK, app_->MIX_QueryData(fut.get(), api.get(), params.get(), mix.out()));
  const std::string mix_cookie = Header(mix.ansi(), "cookie");
  ASSERT_FALSE(mix_cookie.empty()) << mix.ansi();
  ASSERT_TRUE(PumpUntil([&] {
    return sink.CountCookie(102, query_cookie) > 0 && sink.CountCookie(103, mix_cookie) > 0;
  }));
  Unlisten(0);

  // Each result once; the kinds in the order their causes ran.
  EXPECT_EQ(1u, sink.CountCookie(101, order_cookie));
  EXPECT_EQ(1u, sink.CountCookie(102, query_cookie));
  EXPECT_EQ(1u, sink.CountCookie(103, mix_cookie));
  const auto first = [&](long id) {
    for (size_t i = 0; i < sink.events().size(); ++i) {
      if (sink.events()[i].id == id) return i;
    }
    return sink.events().size();
  };
  EXPECT_LT(first(10), first(1));
  EXPECT_LT(first(1), first(101));
  EXPECT_LT(first(101), sink.events().size());
  EXPECT_LT(first(100), sink.events().size());
  EXPECT_EQ((std::vector<std::string>{"1,1", "2,1", "3,1"}), sink.Texts(1));
  for (const EventSink::Event& e : sink.events()) {
    EXPECT_EQ(GetCurrentThreadId(), e.thread) << e.id;
  }
  EXPECT_EQ(0, sink.malformed());
}

TEST_F(ComClient, AThousandAsynchronousQueriesDeliverAThousandEvents) {
  EventSink& sink = sinks_[0];
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 0));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  std::vector<std::string> cookies;
  for (int i = 0; i < 1000; ++i) cookies.push_back(QueryOrders(app_.get()));
  const auto delivered = [&] {
    size_t n = 0;
    for (const std::string& c : cookies) n += sink.CountCookie(102, c) > 0 ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(PumpUntil([&] { return delivered() == cookies.size(); },
                        std::chrono::seconds(300)));
  EXPECT_EQ(1000u, delivered());
  for (const std::string& c : cookies) ASSERT_EQ(1u, sink.CountCookie(102, c)) << c;
}

TEST_F(ComClient, OnlyTheLastObjectMadeReceivesEventsAndReleasingAnyStopsThem) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 0));
  Ptr<ITradeApp> second;
  ASSERT_NO_FATAL_FAILURE(Create(&second));
  ASSERT_NO_FATAL_FAILURE(Listen(second.get(), 1));

  const std::string to_second = QueryOrders(app_.get());  // which object asks does not matter
  ASSERT_TRUE(PumpUntil([&] { return sinks_[1].CountCookie(102, to_second) == 1; }));
  EXPECT_EQ(0u, sinks_[0].CountCookie(102, to_second));

  // Releasing the first object clears the library's receiver: nobody hears the next query.
  Unlisten(0);
  app_.Reset();
  const std::string unheard = QueryOrders(second.get());
  // A third object hears the query after it; events keep their order, so once that one has
  // come, the one before it has been delivered or dropped. Whether the third object, made
  // while that answer may still be on its way, hears it too depends on timing: only the
  // second object, alive but no longer the receiver, must never hear it.
  Ptr<ITradeApp> third;
  ASSERT_NO_FATAL_FAILURE(Create(&third));
  ASSERT_NO_FATAL_FAILURE(Listen(third.get(), 2));
  const std::string heard = QueryOrders(third.get());
  ASSERT_TRUE(PumpUntil([&] { return sinks_[2].CountCookie(102, heard) == 1; }));
  EXPECT_EQ(0u, sinks_[1].CountCookie(102, unheard));
  Unlisten(1);
  Unlisten(2);
  third->Fini();
}

TEST_F(ComClient, AdviseRefusesWhatItCannotConnect) {
  Ptr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, com_test::FindEvents(app_.get(), &point));
  EventSink& sink = sinks_[0];
  com_test::PlainUnknown plain;
  DWORD cookie = 0;
  EXPECT_EQ(E_POINTER, point->Advise(nullptr, &cookie));
  EXPECT_EQ(E_POINTER, point->Advise(&sink, nullptr));
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(&plain, &cookie));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(12345));

  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
  EXPECT_GT(sink.refs(), 1u);  // the connection holds the sink
  EXPECT_EQ(S_OK, point->Unadvise(cookie));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie));
  EXPECT_EQ(1u, sink.refs());

  IID iid;
  ASSERT_EQ(S_OK, point->GetConnectionInterface(&iid));
  EXPECT_TRUE(IsEqualIID(DIID__ITradeAppEvents, iid));
  Ptr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, app_->QueryInterface(IID_IConnectionPointContainer, container.out_void()));
  Ptr<IConnectionPoint> other;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, other.out()));
  // The one point is also the whole enumeration.
  Ptr<IEnumConnectionPoints> all;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(all.out()));
  IConnectionPoint* listed[2] = {nullptr, nullptr};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, all->Next(2, listed, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(point.get(), listed[0]);
  listed[0]->Release();
  EXPECT_EQ(S_FALSE, all->Next(1, listed, &fetched));
  EXPECT_EQ(0u, fetched);
}

TEST_F(ComClient, DescribesItsClassAndSourceInterface) {
  Ptr<IProvideClassInfo2> info;
  ASSERT_EQ(S_OK, app_->QueryInterface(IID_IProvideClassInfo2, info.out_void()));
  GUID source;
  ASSERT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
  EXPECT_TRUE(IsEqualIID(DIID__ITradeAppEvents, source));
  Ptr<ITypeInfo> cls;
  ASSERT_EQ(S_OK, info->GetClassInfo(cls.out()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, cls->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualCLSID(CLSID_TradeApp, attr->guid));
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  cls->ReleaseTypeAttr(attr);
  // The free-threaded marshaler is aggregated: the object goes to other apartments as is.
  Ptr<IUnknown> marshal;
  EXPECT_EQ(S_OK, app_->QueryInterface(IID_IMarshal, marshal.out_void()));
}

// Whether a TradeApp can be created on the calling thread: its apartment is still there.
HRESULT CreateTradeAppHere() {
  ITradeApp* app = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_TradeApp, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITradeApp, reinterpret_cast<void**>(&app));
  if (app != nullptr) app->Release();
  return hr;
}

TEST(Apartment, ExportedStartUpAndShutDownLeaveACallersApartmentUsable) {
  HRESULT after = E_FAIL, entered = E_FAIL;
  int started = 0;
  APTTYPE type = APTTYPE_CURRENT;
  std::thread caller([&] {
    entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    long code = 0;
    std::string message;
    started = ZamoTradeInit("sim", code, message);
    ZamoTradeFini();
    APTTYPEQUALIFIER qualifier;
    CoGetApartmentType(&type, &qualifier);
    after = CreateTradeAppHere();
    if (SUCCEEDED(entered)) CoUninitialize();
  });
  caller.join();
  ASSERT_EQ(S_OK, entered);
  EXPECT_EQ(1, started);
  EXPECT_EQ(APTTYPE_STA, type);
  EXPECT_EQ(S_OK, after);
}

// Start-up on a thread outside any apartment joins one there; a shut-down on another thread
// must not leave that other thread's apartment in its place.
TEST(Apartment, ShutDownOnAnotherThreadLeavesThatThreadsApartmentAlone) {
  int started = 0;
  std::thread starter([&] {
    long code = 0;
    std::string message;
    started = ZamoTradeInit("sim", code, message);
  });
  starter.join();
  ASSERT_EQ(1, started);
  HRESULT entered = E_FAIL, after = E_FAIL;
  std::thread caller([&] {
    entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ZamoTradeFini();
    after = CreateTradeAppHere();
    if (SUCCEEDED(entered)) CoUninitialize();
  });
  caller.join();
  ASSERT_EQ(S_OK, entered);
  EXPECT_EQ(S_OK, after);
}


// An _ITradeAppEvents sink that runs a step of its test inside its first event of one id.
class ReentrantSink final : public IDispatch {
 public:
  ReentrantSink(long id, std::function<void()> step) : id_(id), step_(std::move(step)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, DIID__ITradeAppEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    ++calls_;
    if (params != nullptr && params->cArgs == 2 && params->rgvarg[1].lVal == id_ && !stepped_) {
      stepped_ = true;
      step_();
      ++steps_done_;
    }
    return S_OK;
  }

  int calls() const { return calls_; }
  int steps_done() const { return steps_done_; }

 private:
  std::atomic<ULONG> refs_{1};
  const long id_;
  const std::function<void()> step_;
  std::atomic<int> calls_{0};
  std::atomic<int> steps_done_{0};
  bool stepped_ = false;
};

// True once a message is waiting in this thread's queue (an incoming call of COM is one),
// false after the bound; takes nothing out of the queue.
bool WaitForQueuedMessage(std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  MSG msg;
  while (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, 0);
  }
  return true;
}

// Dispatches what is in this thread's queue now.
void DrainMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Waits for a condition set by another thread, keeping this apartment's calls served. No
// message announces such a change (none at all in the multithreaded apartment), so the
// condition is looked at again every few milliseconds.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    DrainMessages();
  }
  return true;
}

TEST_F(ComClient, AnEventHeldInTheSinksQueueIsNotDeliveredAfterUnadviseReturns) {
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 0));
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 1));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  ASSERT_TRUE(PumpUntil([&] { return sinks_[1].Texts(10).size() >= 2; }));
  DrainMessages();

  // The answer's event sets out for the first sink and waits in this thread's queue, since
  // this thread serves no calls until Unadvise has returned.
  const std::string held = QueryOrders(app_.get());
  ASSERT_TRUE(WaitForQueuedMessage());
  Unlisten(0);
  const size_t after_unadvise = sinks_[0].events().size();
  // The second sink's call follows the first one's: once it has come, the first is over.
  ASSERT_TRUE(PumpUntil([&] { return sinks_[1].CountCookie(102, held) == 1; }));
  EXPECT_EQ(after_unadvise, sinks_[0].events().size());
  EXPECT_EQ(0u, sinks_[0].CountCookie(102, held));
}

TEST_F(ComClient, UnadviseFromInsideItsOwnEventReturnsAndEndsTheEvents) {
  DWORD cookie = 0;
  Ptr<IConnectionPoint> point;
  ReentrantSink sink(102, [&] { EXPECT_EQ(S_OK, point->Unadvise(cookie)); });
  ASSERT_EQ(S_OK, com_test::FindEvents(app_.get(), &point));
  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 1));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));

  const std::string first = QueryOrders(app_.get());
  ASSERT_TRUE(PumpUntil([&] { return sinks_[1].CountCookie(102, first) == 1; }));
  ASSERT_EQ(1, sink.steps_done());
  const int calls = sink.calls();
  const std::string second = QueryOrders(app_.get());
  ASSERT_TRUE(PumpUntil([&] { return sinks_[1].CountCookie(102, second) == 1; }));
  EXPECT_EQ(calls, sink.calls());
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie));
}

TEST_F(ComClient, UnadviseOnAnotherThreadWaitsForTheSinksCallInProgress) {
  DWORD cookie = 0;
  Ptr<IConnectionPoint> point;
  std::atomic<bool> handler_done{false};
  std::atomic<int> done_when_unadvise_returned{-1};
  HANDLE unadvised = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, unadvised);
  std::thread other;
  ReentrantSink sink(102, [&] {
    // Another thread (outside any apartment of its own) ends the connection while this call
    // is in progress; it must not return before the call has.
    other = std::thread([&] {
      EXPECT_EQ(S_OK, point->Unadvise(cookie));
      done_when_unadvise_returned = handler_done ? 1 : 0;
      SetEvent(unadvised);
    });
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(unadvised, 1000));
    handler_done = true;
  });
  ASSERT_EQ(S_OK, com_test::FindEvents(app_.get(), &point));
  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  QueryOrders(app_.get());
  ASSERT_TRUE(PumpUntil([&] { return sink.steps_done() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return WaitForSingleObject(unadvised, 0) == WAIT_OBJECT_0; }));
  other.join();
  CloseHandle(unadvised);
  EXPECT_EQ(1, done_when_unadvise_returned.load());
}


// Runs a program beside this one and answers its exit code, or -1.
int RunBeside(const wchar_t* program) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  std::wstring command = L"\"" + self.substr(0, self.find_last_of(L"\\/") + 1) + program + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(Module, StaysLoadedWhileTheLibraryRunsWithoutAnyObject) {
  // The probe's exit code names the step that failed (see com_unload_probe.cc).
  EXPECT_EQ(0, RunBeside(L"com_unload_probe.exe"));
}

TEST(Module, UnloadCheckCountsObjectsAndServerLocks) {
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  HMODULE module = GetModuleHandleW(L"apiOkapaAPd.dll");
  const auto can_unload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(nullptr, can_unload);
  ASSERT_EQ(S_OK, can_unload());
  Ptr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TradeApp, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, factory.out_void()));
  ASSERT_EQ(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(S_FALSE, can_unload());
  ASSERT_EQ(S_OK, factory->LockServer(FALSE));
  EXPECT_EQ(S_OK, can_unload());
  {
    Ptr<ITradeApp> app;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITradeApp, app.out_void()));
    EXPECT_EQ(S_FALSE, can_unload());
  }
  EXPECT_EQ(S_OK, can_unload());
}

// Whether the process has a multithreaded apartment now, as a thread outside every apartment
// sees it.
bool MultithreadedApartmentExists() {
  HRESULT hr = E_FAIL;
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier;
  std::thread probe([&] { hr = CoGetApartmentType(&type, &qualifier); });
  probe.join();
  return SUCCEEDED(hr) && type == APTTYPE_MTA;
}

// How many times the calling thread leaves COM before it is outside every apartment. It
// joins again as often, so that it leaves as it was.
int ApartmentReferencesHere() {
  int n = 0;
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  while (n < 100 && SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
         qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA) {
    CoUninitialize();
    ++n;
  }
  for (int i = 0; i < n; ++i) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  return n;
}

// Cycles of start-up on a thread of its own and shut-down on the test's thread; answers how
// many apartment references the starting thread holds afterwards, or -1.
int ReferencesAfterCycles(int cycles) {
  HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE shut_down = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (started == nullptr || shut_down == nullptr) return -1;
  int references = -1;
  bool ok = true;
  std::thread starter([&] {
    for (int i = 0; i < cycles; ++i) {
      long code = 0;
      std::string message;
      ok = ok && ZamoTradeInit("sim", code, message) == 1;
      SetEvent(started);
      WaitForSingleObject(shut_down, 120000);
    }
    references = ApartmentReferencesHere();
  });
  for (int i = 0; i < cycles; ++i) {
    ok = ok && WaitForSingleObject(started, 120000) == WAIT_OBJECT_0;
    ZamoTradeFini();
    SetEvent(shut_down);
  }
  starter.join();
  CloseHandle(started);
  CloseHandle(shut_down);
  return ok ? references : -1;
}

// Start-up on one thread and shut-down on another, cycle after cycle, while the starting
// thread lives on: the library leaves no apartment reference behind on that thread, so three
// cycles leave what one leaves.
TEST(Apartment, StartUpAndShutDownOnDifferentThreadsLeaveNoReferenceBehind) {
  const int after_one = ReferencesAfterCycles(1);
  ASSERT_GE(after_one, 0);
  EXPECT_EQ(after_one, ReferencesAfterCycles(3));
}

// The identity of an object as COM compares it: its IUnknown.
IUnknown* Identity(IUnknown* object) {
  IUnknown* unknown = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
    return nullptr;
  }
  unknown->Release();  // the object stays alive through its other references
  return unknown;
}

// Hands an interface to a thread in the multithreaded apartment the way COM hands it to
// another apartment, and answers what arrived there: the same pointer for a free-threaded
// object, a proxy otherwise.
IUnknown* ArrivesInAnotherApartment(IUnknown* object, REFIID iid) {
  IStream* stream = nullptr;
  if (FAILED(CoMarshalInterThreadInterfaceInStream(iid, object, &stream))) return nullptr;
  IUnknown* arrived = nullptr;
  std::thread other([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
    IUnknown* got = nullptr;
    if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, iid, reinterpret_cast<void**>(&got)))) {
      arrived = got;
      got->Release();
    }
    CoUninitialize();
  });
  other.join();
  return arrived;
}

TEST_F(ComClient, TheObjectItsPointAndItsEnumeratorsAreFreeThreaded) {
  Ptr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, com_test::FindEvents(app_.get(), &point));
  Ptr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, app_->QueryInterface(IID_IConnectionPointContainer, container.out_void()));
  Ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(points.out()));
  Ptr<IEnumConnections> connections;
  ASSERT_EQ(S_OK, point->EnumConnections(connections.out()));

  struct Case {
    const char* what;
    IUnknown* object;
    REFIID iid;
  };
  for (const Case& c : {Case{"object", app_.get(), IID_ITradeApp},
                        Case{"connection point", point.get(), IID_IConnectionPoint},
                        Case{"its enumerator", points.get(), IID_IEnumConnectionPoints},
                        Case{"connections", connections.get(), IID_IEnumConnections}}) {
    SCOPED_TRACE(c.what);
    // The marshaler is aggregated: through it, the object is still itself.
    Ptr<IUnknown> marshal;
    ASSERT_EQ(S_OK, c.object->QueryInterface(IID_IMarshal, marshal.out_void()));
    EXPECT_EQ(Identity(c.object), Identity(marshal.get()));
    EXPECT_EQ(c.object, ArrivesInAnotherApartment(c.object, c.iid));
  }
}

TEST_F(ComClient, EnumConnectionsListsEachConnectionWithItsSink) {
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 0));
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 1));
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 2));
  Unlisten(1);
  Ptr<IEnumConnections> all;
  ASSERT_EQ(S_OK, connections_[0].point->EnumConnections(all.out()));
  CONNECTDATA got[3] = {};
  ULONG fetched = 0;
  ASSERT_EQ(S_FALSE, all->Next(3, got, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(connections_[0].cookie, got[0].dwCookie);
  EXPECT_EQ(Identity(&sinks_[0]), got[0].pUnk);
  EXPECT_EQ(connections_[2].cookie, got[1].dwCookie);
  EXPECT_EQ(Identity(&sinks_[2]), got[1].pUnk);
  for (ULONG i = 0; i < fetched; ++i) got[i].pUnk->Release();

  // A copy goes on from where its original was; Reset starts again.
  ASSERT_EQ(S_OK, all->Reset());
  ASSERT_EQ(S_OK, all->Skip(1));
  Ptr<IEnumConnections> copy;
  ASSERT_EQ(S_OK, all->Clone(copy.out()));
  ASSERT_EQ(S_OK, copy->Next(1, got, nullptr));
  EXPECT_EQ(connections_[2].cookie, got[0].dwCookie);
  got[0].pUnk->Release();
  EXPECT_EQ(S_FALSE, copy->Next(1, got, nullptr));
  EXPECT_EQ(S_FALSE, all->Skip(2));
}

TEST_F(ComClient, UnadviseAndReleaseOnAThreadWithoutComReleaseTheSinks) {
  // Nothing here starts the library, so no thread is in the multithreaded apartment and a
  // plain thread cannot use COM at all.
  ASSERT_FALSE(MultithreadedApartmentExists());
  Ptr<ITradeApp> second;
  ASSERT_NO_FATAL_FAILURE(Create(&second));
  ASSERT_NO_FATAL_FAILURE(Listen(app_.get(), 0));
  ASSERT_NO_FATAL_FAILURE(Listen(second.get(), 1));
  ASSERT_GT(sinks_[0].refs(), 1u);
  ASSERT_GT(sinks_[1].refs(), 1u);

  IConnectionPoint* point = connections_[0].point.get();
  const DWORD cookie = connections_[0].cookie;
  // The second object's last reference goes on the plain thread.
  ITradeApp* last = second.get();
  last->AddRef();
  second.Reset();
  connections_[1].point.Reset();
  HRESULT unadvised = E_FAIL, outside = S_OK;
  std::thread plain([&] {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    outside = CoGetApartmentType(&type, &qualifier);
    unadvised = point->Unadvise(cookie);
    last->Release();
  });
  plain.join();
  connections_[0].point.Reset();
  EXPECT_EQ(CO_E_NOTINITIALIZED, outside);
  EXPECT_EQ(S_OK, unadvised);
  EXPECT_EQ(1u, sinks_[0].refs());
  EXPECT_EQ(1u, sinks_[1].refs());
}


// A BSTR of the given characters, NULs included.
class CountedBstr {
 public:
  template <size_t N>
  explicit CountedBstr(const wchar_t (&text)[N]) : s_(SysAllocStringLen(text, N - 1)) {}
  CountedBstr(const CountedBstr&) = delete;
  CountedBstr& operator=(const CountedBstr&) = delete;
  ~CountedBstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

TEST_F(ComClient, ANullTextIsEmptyAndATextHoldingANulIsRefusedBeforeAnythingIsSent) {
  // Null: the empty channel text, which is the embedded simulator.
  LONG code = -1, ret = -1;
  Bstr message;
  ASSERT_EQ(S_OK, app_->Init(nullptr, &code, message.out(), &ret));
  ASSERT_EQ(1, ret) << message.ansi();

  // A user id with a NUL inside: refused whole, not logged in as the text before the NUL.
  CountedBstr uid(L"A123456789\0junk"), password(kPassword);
  code = 77;
  ret = 7;
  BSTR refusal = SysAllocString(L"stale");  // an out slot is overwritten, never freed
  BSTR stale = refusal;
  EXPECT_EQ(E_INVALIDARG, app_->Login(uid.get(), password.get(), &code, &refusal, &ret));
  EXPECT_EQ(77, code);
  EXPECT_EQ(7, ret);
  EXPECT_EQ(nullptr, refusal);
  SysFreeString(stale);
  LONG accounts = -1;
  ASSERT_EQ(S_OK, app_->GetAccountCount(&accounts));
  EXPECT_EQ(0, accounts);

  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  CountedBstr aid(L"9801-1234567"), stock(L"23\0" L"30"), price(L"210"), cond(L"0");
  Bstr answer;
  EXPECT_EQ(E_INVALIDARG, app_->Stock_NewOrder(aid.get(), 0, 0, 0, 1, stock.get(), 2000, 0,
                                               price.get(), nullptr, 0, 0, cond.get(),
                                               answer.out()));
  EXPECT_EQ(nullptr, answer.get());
  // The same order without the NUL goes through, with a null broker as the empty text.
  CountedBstr whole(L"2330");
  ASSERT_EQ(S_OK, app_->Stock_NewOrder(aid.get(), 0, 0, 0, 1, whole.get(), 2000, 0, price.get(),
                                       nullptr, 0, 0, cond.get(), answer.out()));
  EXPECT_EQ("1", Header(answer.ansi(), "rc")) << answer.ansi();
}

TEST_F(ComClient, SettingsThatFailAnswerFalseThroughCom) {
  Bstr uid(kUserA), aid;
  EXPECT_EQ(S_FALSE, app_->GetAIDByUID(uid.get(), aid.out()));  // not started
  EXPECT_EQ(nullptr, aid.get());
  EXPECT_EQ(S_FALSE, app_->SetEchoType(2, 1));
  ASSERT_NO_FATAL_FAILURE(Start());
  Bstr path(L"C:\\okapa-logs"), error;
  EXPECT_EQ(S_FALSE, app_->SetLogPath(path.get(), error.out()));
  EXPECT_EQ("Error: SetLogPath Must Before Init", error.ansi());
  EXPECT_EQ(S_FALSE, app_->SetEchoType(0, 1));
  EXPECT_EQ(S_OK, app_->SetEchoType(2, 1));
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  EXPECT_EQ(S_OK, app_->GetAIDByUID(uid.get(), aid.out()));
  EXPECT_NE(std::string::npos, aid.ansi().find("9801-1234567")) << aid.ansi();
}

TEST_F(ComClient, DispatchRefusesWrongArgumentsAndDescribesItsInterface) {
  Ptr<IDispatch> disp;
  ASSERT_EQ(S_OK, app_->QueryInterface(IID_IDispatch, disp.out_void()));
  UINT count = 0;
  ASSERT_EQ(S_OK, disp->GetTypeInfoCount(&count));
  EXPECT_EQ(1u, count);
  Ptr<ITypeInfo> info;
  ASSERT_EQ(S_OK, disp->GetTypeInfo(0, 0, info.out()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualIID(IID_ITradeApp, attr->guid));
  info->ReleaseTypeAttr(attr);
  EXPECT_EQ(DISP_E_BADINDEX, disp->GetTypeInfo(1, 0, info.out()));

  VARIANT result;
  VariantInit(&result);
  Bstr channel(L"sim");
  Args too_few({Str(channel.get())});
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD,
                                               too_few.params(), &result, nullptr, nullptr));
  // GetAccount takes a number: a text that is none is refused.
  Bstr not_a_number(L"abc");
  Args wrong_type({Str(not_a_number.get())});
  EXPECT_EQ(DISP_E_TYPEMISMATCH, disp->Invoke(10, IID_NULL, 0, DISPATCH_METHOD,
                                               wrong_type.params(), &result, nullptr, nullptr));
  VariantClear(&result);
}

// A VARIANT that refers to another, as script engines pass their variables.
VARIANT VariantRef(VARIANT* p) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = p;
  return v;
}

TEST_F(ComClient, OutParametersTakeReferencesToVariantsAsScriptsPassThem) {
  Ptr<IDispatch> disp;
  ASSERT_EQ(S_OK, app_->QueryInterface(IID_IDispatch, disp.out_void()));
  com_test::Variant channel, code, message, result;
  V_VT(channel.get()) = VT_BSTR;
  V_BSTR(channel.get()) = SysAllocString(L"sim");
  Args init({VariantRef(channel.get()), VariantRef(code.get()), VariantRef(message.get())});
  ASSERT_EQ(S_OK, disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                               init.params(), result.get(), nullptr, nullptr));
  EXPECT_EQ(1, V_I4(result.get()));
  ASSERT_EQ(VT_I4, V_VT(code.get()));
  EXPECT_EQ(0, V_I4(code.get()));
  EXPECT_EQ(VT_BSTR, V_VT(message.get()));

  // A refused login: its code and text arrive in the script's variables.
  com_test::Variant uid, wrong;
  V_VT(uid.get()) = VT_BSTR;
  V_BSTR(uid.get()) = SysAllocString(kUserA);
  V_VT(wrong.get()) = VT_BSTR;
  V_BSTR(wrong.get()) = SysAllocString(L"wrong");
  Args login({VariantRef(uid.get()), VariantRef(wrong.get()), VariantRef(code.get()),
              VariantRef(message.get())});
  VariantClear(result.get());
  ASSERT_EQ(S_OK, disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, login.params(), result.get(),
                               nullptr, nullptr));
  EXPECT_EQ(0, V_I4(result.get()));
  ASSERT_EQ(VT_I4, V_VT(code.get()));
  EXPECT_EQ(9001, V_I4(code.get()));
  ASSERT_EQ(VT_BSTR, V_VT(message.get()));
  EXPECT_FALSE(com_test::Ansi(V_BSTR(message.get())).empty());

  // Shut down, a method leaves the number it does not write as the script had it.
  ASSERT_EQ(S_OK, app_->Fini());
  VariantClear(code.get());
  V_VT(code.get()) = VT_BSTR;
  V_BSTR(code.get()) = SysAllocString(L"kept");
  VariantClear(result.get());
  ASSERT_EQ(S_OK, disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, login.params(), result.get(),
                               nullptr, nullptr));
  EXPECT_EQ(0, V_I4(result.get()));
  ASSERT_EQ(VT_BSTR, V_VT(code.get()));
  EXPECT_STREQ(L"kept", V_BSTR(code.get()));
}

// Makes a TradeApp on a new thread in the given apartment and calls it there.
HRESULT CreateAndCallIn(DWORD apartment, LONG* accounts) {
  HRESULT hr = E_FAIL;
  std::thread caller([&] {
    if (FAILED(CoInitializeEx(nullptr, apartment))) return;
    ITradeApp* app = nullptr;
    hr = CoCreateInstance(CLSID_TradeApp, nullptr, CLSCTX_INPROC_SERVER, IID_ITradeApp,
                          reinterpret_cast<void**>(&app));
    if (SUCCEEDED(hr)) {
      hr = app->GetAccountCount(accounts);
      app->Release();
    }
    CoUninitialize();
  });
  caller.join();
  return hr;
}

TEST_F(ComClient, ObjectsAreMadeAndCalledFromAnMtaAndFromOtherApartmentsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(app_.get()));
  LONG mine = -1;
  ASSERT_EQ(S_OK, app_->GetAccountCount(&mine));
  ASSERT_GT(mine, 0);
  // Every object sees the one session, from whichever apartment.
  for (DWORD apartment : {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED}) {
    LONG theirs = -1;
    EXPECT_EQ(S_OK, CreateAndCallIn(apartment, &theirs)) << apartment;
    EXPECT_EQ(mine, theirs) << apartment;
  }
  // Two apartments, each with an object of its own, at the same time.
  LONG counts[2] = {-1, -1};
  HRESULT results[2] = {E_FAIL, E_FAIL};
  std::thread first([&] { results[0] = CreateAndCallIn(COINIT_APARTMENTTHREADED, &counts[0]); });
  std::thread second([&] { results[1] = CreateAndCallIn(COINIT_MULTITHREADED, &counts[1]); });
  first.join();
  second.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(S_OK, results[i]) << i;
    EXPECT_EQ(mine, counts[i]) << i;
  }
}


// Runs body on a thread of its own in the given apartment. A body that does not end within
// the bound has hung: the failure is told and the program ends, as nothing can undo a hang.
void RunBounded(DWORD apartment, const std::function<void()>& body,
                std::chrono::seconds bound = std::chrono::seconds(60)) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, done);
  std::thread runner([&] {
    if (SUCCEEDED(CoInitializeEx(nullptr, apartment))) {
      body();
      CoUninitialize();
    } else {
      ADD_FAILURE() << "no apartment";
    }
    SetEvent(done);
  });
  if (WaitForSingleObject(done, static_cast<DWORD>(bound.count() * 1000)) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "%s: hung for %d s\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                 static_cast<int>(bound.count()));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  runner.join();
  CloseHandle(done);
}


// A handler that releases the last reference to the object whose event it handles and makes
// a new object: neither may hang, and the new object hears the events from then on.
void ReleaseAndCreateInsideAnEvent() {
  ITradeApp* first = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TradeApp, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITradeApp, reinterpret_cast<void**>(&first)));
  ITradeApp* second = nullptr;
  ReentrantSink replacing(102, [&] {
    first->Release();  // the last reference
    first = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TradeApp, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITradeApp, reinterpret_cast<void**>(&second)));
  });
  {
    Ptr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, com_test::FindEvents(first, &point));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&replacing, &cookie));
  }
  Bstr channel(L"sim"), uid(kUserA), password(kPassword), message;
  LONG code = -1, ret = -1;
  ASSERT_EQ(S_OK, first->Init(channel.get(), &code, message.out(), &ret));
  ASSERT_EQ(1, ret);
  ASSERT_EQ(S_OK, first->Login(uid.get(), password.get(), &code, message.out(), &ret));
  ASSERT_EQ(1, ret);
  Bstr aid(kStockAid), answer;
  ASSERT_EQ(S_OK, first->Stock_QueryOrder(aid.get(), 1, answer.out()));
  ASSERT_TRUE(WaitFor([&] { return replacing.steps_done() == 1; }));
  ASSERT_NE(nullptr, second);

  // The sink of the released object hears nothing more; the new object's sink hears its
  // query's answer.
  std::atomic<int> heard{0};
  ReentrantSink listening(102, [&] { ++heard; });
  Ptr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, com_test::FindEvents(second, &point));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(&listening, &cookie));
  const int released_calls = replacing.calls();
  ASSERT_EQ(S_OK, second->Stock_QueryOrder(aid.get(), 1, answer.out()));
  EXPECT_TRUE(WaitFor([&] { return heard.load() == 1; }));
  EXPECT_EQ(released_calls, replacing.calls());
  EXPECT_EQ(S_OK, point->Unadvise(cookie));
  point.Reset();
  second->Fini();
  second->Release();
}

TEST(EventHandler, ReleasesItsObjectAndMakesAnotherFromASingleThreadedApartment) {
  RunBounded(COINIT_APARTMENTTHREADED, [] { ReleaseAndCreateInsideAnEvent(); });
}

TEST(EventHandler, ReleasesItsObjectAndMakesAnotherFromTheMultithreadedApartment) {
  RunBounded(COINIT_MULTITHREADED, [] { ReleaseAndCreateInsideAnEvent(); });
}

}  // namespace

// The main thread is a single-threaded apartment for every test; the module is registered
// for the whole run and unregistered when it ends.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  if (com_test::RunRegsvr32(false) != 0) return 3;
  const int result = RUN_ALL_TESTS();
  com_test::RunRegsvr32(true);
  CoUninitialize();
  return result;
}
