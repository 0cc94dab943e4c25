#include "channel_factory.h"

#include "channel_address.h"
#include "net_channel.h"
#include "sim/fixture.h"
#include "sim_channel.h"

namespace okapa::quorobj {

namespace {

constexpr char kSimPrefix[] = "sim:";
constexpr char kTcpPrefix[] = "tcp://";
constexpr char kTlsPrefix[] = "tls://";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::shared_ptr<Channel> OpenSim(const std::string& fixture_path, std::string* error) {
  sim::Fixture fixture;
  // A fixture that fails to parse or load yields null, leaving the fixture reader's reason in
  // *error.
  bool ok = fixture_path.empty() ? sim::ParseFixture(sim::BuiltinFixtureText(), &fixture, error)
                                 : sim::LoadFixtureFile(fixture_path, &fixture, error);
  if (!ok) return nullptr;
  return std::make_shared<SimChannel>(std::move(fixture));
}

}  // namespace

std::shared_ptr<Channel> OpenChannel(const std::string& text, std::string* error) {
  if (text.empty() || text == "sim") return OpenSim("", error);
  if (StartsWith(text, kSimPrefix)) {
    std::string path = text.substr(std::char_traits<char>::length(kSimPrefix));
    if (path.empty()) {
      *error = "sim: names no fixture file";
      return nullptr;
    }
    return OpenSim(path, error);
  }
  if (StartsWith(text, kTcpPrefix) || StartsWith(text, kTlsPrefix)) {
    ChannelAddress address;
    if (!ParseChannelAddress(text, &address, error)) return nullptr;
    return NetChannel::Open(address, error);
  }
  *error = "unknown channel; use sim, sim:PATH, tcp://host:port or tls://host:port";
  return nullptr;
}

}  // namespace okapa::quorobj
