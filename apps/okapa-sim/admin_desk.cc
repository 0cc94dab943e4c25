/*
 * Parses and runs admin lines on the server. Handle refuses a line from a peer off this machine or
 * one without the token, strips "ADMIN TOKEN", and then either returns "advance" as a job for a
 * worker or answers at once through Run. Run checks the arguments and sets FaultSwitches or acts
 * through the Gateway. Each answer is "ok ..." or "error ...", and each handled line is logged
 * with its peer but not the token.
 */
#include "admin_desk.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "gateway.h"
#include "server_log.h"
#include "sim/engine.h"
#include "sim/result_text.h"

namespace okapa::simserver {

namespace {

// Counts go up to a million, and durations up to one hour (3,600,000 ms).
constexpr uint32_t kMaxCount = 1000000;
constexpr uint32_t kMaxMs = 3600 * 1000;

// Splits on any whitespace, so runs of spaces or tabs count as one; a blank line gives no words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A decimal number from 0 to max; false when text is not one.
bool Number(const std::string& text, uint32_t max, uint32_t* value) {
  // At most ten digits fit in uint64_t without overflow. Leading zeros pass ("007" is 7); a sign,
  // a space or a dot fails.
  if (text.empty() || text.size() > 10) return false;
  uint64_t parsed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<uint64_t>(c - '0');
  }
  if (parsed > max) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// Any name not listed here (garble-answer, pause, resume, status, close-connections) gets the
// "takes no argument" form.
std::string Usage(const std::string& name) {
  if (name == "delay-answers") return "error usage: delay-answers N MS";
  if (name == "drop-answers") return "error usage: drop-answers N";
  if (name == "close-connection") return "error usage: close-connection ID";
  if (name == "refuse-logins") return "error usage: refuse-logins on|off";
  if (name == "stall-pushes") return "error usage: stall-pushes MS";
  if (name == "advance") return "error usage: advance SECONDS";
  return "error usage: " + name + " takes no argument";
}

}  // namespace

std::string NewAdminToken() {
  std::array<unsigned char, 32> bytes;
  // An empty token makes SameToken refuse every line.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::string();
  std::string hex;
  for (unsigned char byte : bytes) {
    char pair[3];
    // Each byte becomes two lowercase digits, so 32 bytes give 64 characters; the three-byte
    // buffer holds two digits and the NUL.
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  return hex;
}

bool SameToken(const std::string& given, const std::string& token) {
  // The token's length is no secret: every token has the same one.
  if (token.empty() || given.size() != token.size()) return false;
  // CRYPTO_memcmp reads the whole length whatever the position of the first difference.
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

AdminDesk::AdminDesk(FaultSwitches& faults, Gateway& gateway, sim::Engine& engine,
                     std::string token)
    : faults_(faults), gateway_(gateway), engine_(engine), token_(std::move(token)) {}

AdminAnswer AdminDesk::Handle(const std::string& line, bool loopback, const std::string& peer) {
  std::vector<std::string> words = Words(line);
  std::string refusal;
  // Loopback is checked first, so a remote peer is refused before its token is compared.
  if (!loopback) {
    refusal = "the admin line is for this machine only";
  } else if (words.size() < 2 || words[0] != "ADMIN" || !SameToken(words[1], token_)) {
    refusal = "not an admin line with the server's token";
  }
  if (!refusal.empty()) {
    LogLine(peer + " admin line refused: " + refusal);
    return AdminAnswer{"error refused: " + refusal, true, {}};
  }
  // Dropping "ADMIN" and the token keeps the token out of the command text that is logged.
  words.erase(words.begin(), words.begin() + 2);
  std::string command;
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + word;
  // Any number of seconds goes to the engine, whose refusal of one out of its range is the
  // answer; what is no number at all gets the usage.
  uint32_t seconds = 0;
  if (words.size() == 2 && words[0] == "advance" && Number(words[1], UINT32_MAX, &seconds)) {
    AdminAnswer answer;
    // Copies of seconds, peer and command are captured because the job runs on a worker after
    // Handle has returned; it logs its own answer.
    answer.later = [this, seconds, peer, command] {
      const std::string line = Advance(seconds);
      LogLine(peer + " admin: " + command + ": " + line);
      return line;
    };
    return answer;
  }
  // A line holding only "ADMIN TOKEN" leaves no words.
  const std::string answer = words.empty() ? "error no command" : Run(words);
  LogLine(peer + " admin: " + command + ": " + answer);
  return AdminAnswer{answer, false, {}};
}

std::string AdminDesk::Run(const std::vector<std::string>& command) {
  const std::string& name = command[0];
  // Handle never passes an empty command, so command[0] exists; args counts the words after the
  // name.
  const size_t args = command.size() - 1;
  uint32_t n = 0, ms = 0;
  if (name == "delay-answers") {
    if (args != 2 || !Number(command[1], kMaxCount, &n) || !Number(command[2], kMaxMs, &ms)) {
      return Usage(name);
    }
    faults_.DelayAnswers(n, std::chrono::milliseconds(ms));
  } else if (name == "drop-answers") {
    if (args != 1 || !Number(command[1], kMaxCount, &n)) return Usage(name);
    faults_.DropAnswers(n);
  } else if (name == "garble-answer") {
    if (args != 0) return Usage(name);
    faults_.GarbleAnswer();
  } else if (name == "close-connections" || name == "close-connection") {
    return ClosePeers(command);
  } else if (name == "pause" || name == "resume") {
    if (args != 0) return Usage(name);
    faults_.SetPaused(name == "pause");
    // Besides clearing the pause, resume calls WakeClients on the gateway.
    if (name == "resume") gateway_.WakeClients();
  } else if (name == "refuse-logins") {
    if (args != 1 || (command[1] != "on" && command[1] != "off")) return Usage(name);
    faults_.RefuseLogins(command[1] == "on");
  } else if (name == "stall-pushes") {
    if (args != 1 || !Number(command[1], kMaxMs, &ms)) return Usage(name);
    faults_.StallPushes(std::chrono::milliseconds(ms));
  } else if (name == "advance") {
    return Usage(name);  // a good one was taken by Handle
  } else if (name == "status") {
    if (args != 0) return Usage(name);
    return "ok " + faults_.Status() + " connections=" + std::to_string(gateway_.client_count());
  } else {
    return "error unknown command " + name;
  }
  // Commands that fall through to here answer with their own name, for example "ok pause".
  return "ok " + name;
}

std::string AdminDesk::Advance(uint32_t seconds) {
  sim::AdvanceReport report;
  std::string error;
  // The engine's reason becomes the answer, so a count the engine will not take reads "error
  // <reason>".
  if (!engine_.Advance(seconds, &report, &error)) return "error " + error;
  return "ok time=" + sim::FormatServerTime(report.now) +
         " filled=" + std::to_string(report.filled) + " moves=" + std::to_string(report.moves);
}

std::string AdminDesk::ClosePeers(const std::vector<std::string>& command) {
  const std::string& name = command[0];
  if (name == "close-connections") {
    if (command.size() != 1) return Usage(name);
    // close-connections passes 0 to DropClients, which is why a single close-connection refuses an
    // ID of 0.
    return "ok closed " + std::to_string(gateway_.DropClients(0));
  }
  uint32_t id = 0;
  if (command.size() != 2 || !Number(command[1], UINT32_MAX, &id) || id == 0) return Usage(name);
  // When DropClients closes nothing for that ID, the answer is an error.
  if (gateway_.DropClients(id) == 0) return "error no client connection " + command[1];
  return "ok closed 1";
}

}  // namespace okapa::simserver
