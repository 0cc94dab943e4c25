#pragma once
// The broker simulator's engine: answers the trading service's calls from its fixture. Used
// in process by the transport's sim channel, and later behind the TCP gateway. Thread-safe:
// every operation may run on any thread.

#include <cstdint>
#include <string>

#include "sim/fixture.h"
#include "sim/message_book.h"

namespace okapa::platform {
class XmlNode;
}

namespace okapa::sim {

// Result code and ErrCode texts of the simulator's own error results.
constexpr int kResultFailed = -1;
constexpr char kErrMalformedRequest[] = "9990";
constexpr char kErrUnsupportedRequest[] = "9991";
constexpr char kErrUnknownAccount[] = "9992";

class Engine {
 public:
  explicit Engine(Fixture fixture);

  // The result document of the service initialisation call (Cmd 1, SubCmd 1).
  std::string InitService(const std::string& service) const;
  // The service's configuration: "<Data><Config><TSInitData><TradeAPI Permit=..
  // SymbolTblServer=../></TSInitData></Config></Data>".
  std::string ConfigFragment() const;
  // Host of the broker's web services.
  const std::string& WebHost() const { return fixture_.service.web_host; }
  // The result document for a request document. A request that is not well-formed, or of a
  // kind the simulator does not serve, gets an error result; never an empty text.
  std::string Answer(const std::string& request) const;
  // The single-stock quota of an account as a result document: one record F0 account,
  // F1 stock, F2 quantity (0 when the fixture gives none); an error result for an unknown
  // account.
  std::string SingleStockQuota(const std::string& aid, const std::string& stock) const;
  // The broker's clock: seconds since 1970; the fixture's fixed time when it gives one.
  int64_t Now() const;

  const Fixture& fixture() const { return fixture_; }
  MessageBook& messages() { return messages_; }

 private:
  using Handler = std::string (Engine::*)(const platform::XmlNode& request) const;
  static Handler FindHandler(int cmd, int sub_cmd);
  std::string AnswerInit(const platform::XmlNode& request) const;
  std::string ServerTimeText() const;

  const Fixture fixture_;
  int64_t fixed_time_ = 0;
  MessageBook messages_;
};

}  // namespace okapa::sim
