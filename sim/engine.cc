#include "sim/engine.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include "platform/xml.h"
#include "sim/result_text.h"

namespace okapa::sim {

using platform::XmlNode;

namespace {

bool ReadInt(const XmlNode& node, const char* name, int* value) {
  std::string text;
  if (!node.GetAttribute(name, &text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

Engine::Engine(Fixture fixture) : fixture_(std::move(fixture)) {
  // The fixture reader checked the form, so a failure here only means the platform cannot
  // represent the time; the clock then runs.
  if (!fixture_.service.fixed_time.empty()) {
    ParseServerTimeText(fixture_.service.fixed_time, &fixed_time_);
  }
}

int64_t Engine::Now() const {
  return fixed_time_ != 0 ? fixed_time_ : static_cast<int64_t>(std::time(nullptr));
}

std::string Engine::ServerTimeText() const { return FormatServerTime(Now()); }

std::string Engine::InitService(const std::string& service) const {
  return DataResult(ServerTimeText(), "<Info><Service Name='" + EscapeXml(service) + "'/></Info>");
}

std::string Engine::ConfigFragment() const {
  const ServiceSettings& s = fixture_.service;
  return "<Data><Config><TSInitData><TradeAPI Permit='" + EscapeXml(s.permit) +
         "' SymbolTblServer='" + EscapeXml(s.symbol_server) + "'/></TSInitData></Config></Data>";
}

Engine::Handler Engine::FindHandler(int cmd, int sub_cmd) {
  static const std::map<std::pair<int, int>, Handler> handlers = {
      {{1, 1}, &Engine::AnswerInit},
  };
  auto it = handlers.find({cmd, sub_cmd});
  return it == handlers.end() ? nullptr : it->second;
}

std::string Engine::Answer(const std::string& request) const {
  XmlNode root;
  if (!platform::ParseXml(request, &root).ok() || root.Name() != "Request") {
    return ErrorResult(kResultFailed, kErrMalformedRequest,
                       "the request is not a well-formed Request document");
  }
  int cmd = 0, sub_cmd = 0;
  if (!ReadInt(root, "Cmd", &cmd) || !ReadInt(root, "SubCmd", &sub_cmd)) {
    return ErrorResult(kResultFailed, kErrMalformedRequest,
                       "the request has no numeric Cmd and SubCmd");
  }
  Handler handler = FindHandler(cmd, sub_cmd);
  if (handler == nullptr) {
    return ErrorResult(kResultFailed, kErrUnsupportedRequest,
                       "the simulator does not serve Cmd=" + std::to_string(cmd) +
                           " SubCmd=" + std::to_string(sub_cmd));
  }
  return (this->*handler)(root);
}

std::string Engine::AnswerInit(const XmlNode& request) const { return InitService(""); }

std::string Engine::SingleStockQuota(const std::string& aid, const std::string& stock) const {
  if (fixture_.FindAccount(aid) == nullptr) {
    return ErrorResult(kResultFailed, kErrUnknownAccount, "no account " + aid);
  }
  int64_t quantity = 0;
  for (const Quota& quota : fixture_.quotas) {
    if (quota.aid == aid && quota.stock == stock) quantity = quota.quantity;
  }
  return DataResult(ServerTimeText(), "<Records><Record F0='" + EscapeXml(aid) + "' F1='" +
                                          EscapeXml(stock) + "' F2='" + std::to_string(quantity) +
                                          "'/></Records>");
}

}  // namespace okapa::sim
