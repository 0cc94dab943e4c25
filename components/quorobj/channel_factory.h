#pragma once
// Opens the channel named by QuorInitData's channel text.

#include <memory>
#include <string>

#include "channel.h"

namespace okapa::quorobj {

// "" or "sim": the simulator with its built-in fixture; "sim:PATH": with the fixture file
// PATH; "tcp://host:port[?settings]": the broker's gateway, connected before this returns;
// "tls://...": refused, not in this build yet; anything else refused. On refusal returns null
// and *error says why.
std::shared_ptr<Channel> OpenChannel(const std::string& text, std::string* error);

}  // namespace okapa::quorobj
