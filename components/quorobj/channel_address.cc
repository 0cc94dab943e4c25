#include "channel_address.h"

#include <cstdlib>
#include <vector>

namespace okapa::quorobj {

namespace {

constexpr char kTcp[] = "tcp://";
constexpr char kTls[] = "tls://";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A decimal number in [low, high]; digits only, so "12ms" or "-1" is refused.
bool ReadNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t* value) {
  // Ten digits at most keeps the number below 10^10, well inside uint64_t, so the loop cannot
  // overflow; the range check does the real limiting.
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // Adjacent separators give empty parts, so "a&&b" splits into "a", "", "b". When find returns
    // npos, end - start is huge, but substr clamps it to the rest of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool ReadHostPort(const std::string& text, ChannelAddress* address, std::string* error) {
  size_t colon;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) {
      *error = "an IPv6 host is not closed by ']'";
      return false;
    }
    address->host = text.substr(1, close - 1);
    colon = close + 1;
    // Anything after ']' other than ':' counts as no port, so "[::1]80" is refused for lacking
    // one.
    if (colon >= text.size() || text[colon] != ':') colon = std::string::npos;
  } else {
    // The last colon separates the port, so "a:b:80" takes host "a:b". With no colon, npos makes
    // the whole text the host, and the port check then refuses it.
    colon = text.rfind(':');
    address->host = text.substr(0, colon);
  }
  if (address->host.empty()) {
    *error = "no host";
    return false;
  }
  if (colon == std::string::npos) {
    *error = "no port: use host:port";
    return false;
  }
  uint64_t port = 0;
  if (!ReadNumber(text.substr(colon + 1), 1, 65535, &port)) {
    *error = "the port is not a number from 1 to 65535: '" + text.substr(colon + 1) + "'";
    return false;
  }
  address->port = static_cast<uint16_t>(port);
  return true;
}

bool ReadSetting(const std::string& pair, ChannelAddress* address, std::string* error) {
  size_t equals = pair.find('=');
  if (equals == std::string::npos) {
    *error = "the setting '" + pair + "' has no value: use key=value";
    return false;
  }
  std::string key = pair.substr(0, equals);
  std::string text = pair.substr(equals + 1);
  uint64_t value = 0;
  if (key == "allow_remote") {
    if (text != "0" && text != "1") {
      *error = "allow_remote must be 0 or 1, not '" + text + "'";
      return false;
    }
    address->allow_remote = text == "1";
    return true;
  }
  if (key == "ca") {
    if (text.empty()) {
      *error = "ca names no file";
      return false;
    }
    address->ca_file = text;
    return true;
  }
  uint32_t* target = nullptr;
  // Timeouts accept 1 and up; heartbeat_ms raises its lowest value to 10.
  uint64_t low = 1;
  if (key == "timeout_ms") {
    target = &address->timeout_ms;
  } else if (key == "connect_ms") {
    target = &address->connect_ms;
  } else if (key == "heartbeat_ms") {
    target = &address->heartbeat_ms;
    low = 10;
  } else {
    *error = "unknown setting '" + key +
             "' (known: timeout_ms, connect_ms, heartbeat_ms, "
             "allow_remote, ca)";
    return false;
  }
  // A day is the most any of them may be: a bigger number is a typing mistake.
  if (!ReadNumber(text, low, 86400000, &value)) {
    *error = key + " must be a number of milliseconds from " + std::to_string(low) +
             " to 86400000, not '" + text + "'";
    return false;
  }
  *target = static_cast<uint32_t>(value);
  return true;
}

bool IsIpv4Loopback(const std::string& host) {
  std::vector<std::string> parts = Split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& part : parts) {
    uint64_t value = 0;
    if (!ReadNumber(part, 0, 255, &value)) return false;
  }
  return true;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  // Only these literal spellings count; no name is looked up.
  return host == "localhost" || host == "::1" || IsIpv4Loopback(host);
}

bool ParseChannelAddress(const std::string& text, ChannelAddress* address, std::string* error) {
  ChannelAddress parsed;
  std::string rest;
  if (StartsWith(text, kTcp)) {
    // The sizeof of the array counts its terminator, hence the minus one, which skips exactly the
    // prefix.
    rest = text.substr(sizeof(kTcp) - 1);
  } else if (StartsWith(text, kTls)) {
    parsed.tls = true;
    rest = text.substr(sizeof(kTls) - 1);
  } else {
    *error = "not a network channel: use tcp://host:port or tls://host:port";
    return false;
  }
  size_t query = rest.find('?');
  if (!ReadHostPort(rest.substr(0, query), &parsed, error)) return false;
  if (query != std::string::npos) {
    // Pairs are applied in order, so a repeated key overwrites an earlier one, and an empty part
    // is refused as having no value.
    for (const std::string& pair : Split(rest.substr(query + 1), '&')) {
      if (!ReadSetting(pair, &parsed, error)) return false;
    }
  }
  if (!parsed.tls && !parsed.ca_file.empty()) {
    *error = "ca is a setting of tls:// only: tcp:// checks no certificate";
    return false;
  }
  if (!parsed.tls && !parsed.allow_remote && !IsLoopbackHost(parsed.host)) {
    *error = "tcp:// to " + parsed.host +
             " is not loopback and would carry passwords in the clear: use tls://, or add "
             "allow_remote=1";
    return false;
  }
  *address = parsed;
  return true;
}

}  // namespace okapa::quorobj
