#include "sim/signature_check.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/signature.h"
#include "platform/xml.h"
#include "sim/engine.h"
#include "sim/result_text.h"

namespace okapa::sim {

using platform::XmlNode;
using platform::XmlNodeList;

namespace {

constexpr int kUnknownAccountCode = 9992;

std::string TextAt(const XmlNode& node, const std::string& path) {
  std::string text;
  node.SelectSingle(path).GetText(&text);
  return text;
}

// Parameter i of a Parameters element ("P" or "Ex"); empty when it has none.
std::string Param(const XmlNode& params, const char* kind, int i) {
  return TextAt(params, kind + std::to_string(i));
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// An account of the fixture and the certificate its owner signs its type's orders with.
struct Signer {
  const Account* account = nullptr;
  const Certificate* certificate = nullptr;  // null: the owner has none for the type
};

Signer FindSigner(const Fixture& fixture, const std::string& aid) {
  Signer signer;
  for (const User& user : fixture.users) {
    for (const Account& account : user.accounts) {
      if (account.id != aid) continue;
      signer.account = &account;
      for (const Certificate& ca : user.certificates) {
        if (ca.type == account.type) {
          signer.certificate = &ca;
          break;
        }
      }
      return signer;
    }
  }
  return signer;
}

// What one CA block must cover: the accounts and parameter sets of the request (or of one
// order block) it signs.
struct SignedPart {
  XmlNode ca;                 // the CA element; null when the part carries none
  XmlNode accounts;           // the AccountsArray the plain sign text starts with
  std::vector<XmlNode> sets;  // Parameters elements, in order
  const Account* account = nullptr;
  char market = 'S';  // the echo line's market letter
};

std::vector<XmlNode> Nodes(const XmlNodeList& list) {
  std::vector<XmlNode> nodes;
  for (size_t i = 0; i < list.Length(); ++i) nodes.push_back(list.Item(i));
  return nodes;
}

// The text a request signs when no echo line replaces it: "UID,TradeID" of each account
// (";" between them), ":", then the P values of each set, "," within a set and ";" between
// sets.
std::string PlainSignText(const XmlNode& accounts, const std::vector<XmlNode>& sets) {
  std::string out;
  const XmlNodeList list = accounts.SelectAll("Account");
  for (size_t i = 0; i < list.Length(); ++i) {
    if (i > 0) out += ';';
    out += TextAt(list.Item(i), "UID") + "," + TextAt(list.Item(i), "TradeID");
  }
  out += ':';
  for (size_t s = 0; s < sets.size(); ++s) {
    if (s > 0) out += ';';
    std::string count;
    sets[s].GetAttribute("Count", &count);
    const int n = std::atoi(count.c_str());
    for (int i = 0; i < n; ++i) out += (i > 0 ? "," : "") + Param(sets[s], "P", i);
  }
  return out;
}

// The values of an order's parameter set that its echo line must carry: those the desk acts
// on (symbol, quantity, price, order number), where the echo line has them. account_type
// picks the market of an order-block cancel.
std::vector<std::string> EchoValues(int cmd, int sub_cmd, int account_type, const XmlNode& p) {
  auto P = [&p](int i) { return Param(p, "P", i); };
  switch (cmd * 100 + sub_cmd) {
    case 201:  // stock new order
    case 501:  // Hong Kong new order
      return {P(4), P(5), P(7)};
    case 202:  // stock modify: P0 2 changes the price, else P8 is the quantity
    case 262:
      return {P(5), P(6), P(0) == "2" ? P(13) : P(8)};
    case 401:  // futures and options new order
      return {P(2), P(9), P(6), P(5)};
    case 402:  // futures and options modify
    case 448:
      return {P(3), P(4), P(0) == "2" ? P(12) : std::string()};
    case 502:  // Hong Kong modify
      return {P(5), Param(p, "Ex", 5), P(0) == "0" || P(0) == "1" ? P(8) : std::string()};
    case 602:  // order-block cancel: stock order no and symbol, futures order no
      if (account_type == 1) return {P(6), P(7)};
      if (account_type == 2) return {P(4)};
      return {};
  }
  return {};
}

// Whether line is an echo line of the market for account aid carrying every non-empty value:
// "KEL_<market>_<AID without dashes>_..." with each value one of its tokens.
bool EchoLineFits(const std::string& line, char market, const std::string& aid,
                  const std::vector<std::string>& values) {
  const std::vector<std::string> tokens = Split(line, '_');
  std::string account = aid;
  account.erase(std::remove(account.begin(), account.end(), '-'), account.end());
  if (tokens.size() < 3 || tokens[0] != "KEL" || tokens[1] != std::string(1, market) ||
      tokens[2] != account) {
    return false;
  }
  for (const std::string& value : values) {
    if (!value.empty() && std::find(tokens.begin() + 3, tokens.end(), value) == tokens.end()) {
      return false;
    }
  }
  return true;
}

// One echo line per parameter set, joined by "|", each fitting its set.
bool EchoTextFits(const std::string& message, const SignedPart& part, int cmd, int sub_cmd) {
  const std::vector<std::string> lines = Split(message, '|');
  if (lines.size() != part.sets.size()) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> values =
        EchoValues(cmd, sub_cmd, part.account->type, part.sets[i]);
    if (!EchoLineFits(lines[i], part.market, part.account->id, values)) return false;
  }
  return true;
}

// Empty when part carries a signature of ca over a text that text_fits accepts; else why not.
// Without the certificate's file only the presence of the signature can be checked.
std::string CheckPart(const SignedPart& part, const Certificate& ca,
                      const std::function<bool(const std::string&)>& text_fits) {
  const std::string message = TextAt(part.ca, "Message");
  const std::string signature = TextAt(part.ca, "Signature");
  if (!part.ca || message.empty() || signature.empty()) return "the request is not signed";
  const std::string caid = TextAt(part.ca, "CAID");
  if (caid != ca.caid) return "the request is signed with another certificate " + Quoted(caid);
  if (!text_fits(message)) return "the signed text is not this request's";
  if (ca.cert_der.empty()) return std::string();
  const platform::Status verified =
      platform::VerifyDetachedSignature(message, signature, ca.cert_der);
  return verified.ok() ? std::string() : "the signature is invalid: " + verified.what();
}

char MarketOf(int cmd, int account_type) {
  if (cmd == 2) return 'S';
  if (cmd == 4) return 'F';
  if (cmd == 5) return 'G';
  return account_type == 1 ? 'S' : account_type == 2 ? 'F' : 'G';
}

// The account of an order block, as the desk reads it: its own AccountsArray, else P0 of its
// first parameter set, else the request's account.
std::string BlockAid(const XmlNode& block, const XmlNode& request) {
  std::string aid = TextAt(block, "AccountsArray/Account/TradeID");
  if (aid.empty()) aid = TextAt(block, "ParametersArray/Parameters/P0");
  if (aid.empty()) aid = TextAt(request, "AccountsArray/Account/TradeID");
  return aid;
}

// The part signed for aid (ca, sets), or an empty text when that account need not sign.
std::string CheckSigned(const Fixture& fixture, int cmd, int sub_cmd, const std::string& aid,
                        SignedPart part) {
  const Signer signer = FindSigner(fixture, aid);
  if (signer.account == nullptr || signer.certificate == nullptr ||
      signer.certificate->verify_ca == 0) {
    return std::string();
  }
  part.account = signer.account;
  part.market = MarketOf(cmd, signer.account->type);
  return CheckPart(part, *signer.certificate, [&](const std::string& message) {
    return message == PlainSignText(part.accounts, part.sets) ||
           EchoTextFits(message, part, cmd, sub_cmd);
  });
}

std::string Refuse(const std::string& desc) {
  return ErrorResult(kResultFailed, kErrBadSignature, desc);
}

std::string RowInfo(int code, const std::string& msg) {
  return "<Info><Data><Row Code='" + std::to_string(code) + "' Msg='" + EscapeXml(msg) +
         "'/></Data></Info>";
}

}  // namespace

bool IsSignedOrder(int cmd, int sub_cmd) {
  // Stock, futures and options, Hong Kong, then the order-block cancels.
  static const int kOrders[] = {201, 202, 262, 401, 402, 448, 501, 502, 602};
  return std::find(std::begin(kOrders), std::end(kOrders), cmd * 100 + sub_cmd) !=
         std::end(kOrders);
}

std::string CheckOrderSignatures(const Fixture& fixture, int cmd, int sub_cmd,
                                 const XmlNode& request) {
  if (!IsSignedOrder(cmd, sub_cmd)) return std::string();
  const XmlNode accounts = request.SelectSingle("AccountsArray");
  if (cmd != 6) {
    SignedPart part;
    part.ca = request.SelectSingle("CA");
    part.accounts = accounts;
    part.sets = Nodes(request.SelectAll("ParametersArray/Parameters"));
    if (part.sets.empty()) part.sets = Nodes(request.SelectAll("Parameters"));
    const std::string why =
        CheckSigned(fixture, cmd, sub_cmd, TextAt(request, "AccountsArray/Account/TradeID"), part);
    return why.empty() ? why : Refuse(why);
  }
  const XmlNodeList blocks = request.SelectAll("OrderBlockArray/OrderBlock");
  for (size_t b = 0; b < blocks.Length(); ++b) {
    const XmlNode block = blocks.Item(b);
    SignedPart part;
    part.ca = block.SelectSingle("CA");
    part.accounts = accounts;
    part.sets = Nodes(block.SelectAll("ParametersArray/Parameters"));
    const std::string why = CheckSigned(fixture, cmd, sub_cmd, BlockAid(block, request), part);
    if (!why.empty()) return Refuse("order block " + std::to_string(b) + ": " + why);
  }
  return std::string();
}

std::string SignCheckInfo(const Fixture& fixture, const XmlNode& request) {
  const std::string aid = TextAt(request, "AccountsArray/Account/TradeID");
  const Signer signer = FindSigner(fixture, aid);
  if (signer.account == nullptr) return RowInfo(kUnknownAccountCode, "no account " + Quoted(aid));
  if (signer.certificate == nullptr) {
    return RowInfo(kBadSignatureCode, "account " + aid + " has no certificate");
  }
  const Certificate& ca = *signer.certificate;
  SignedPart part;
  part.ca = request.SelectSingle("CA");
  part.accounts = request.SelectSingle("AccountsArray");
  part.sets = Nodes(request.SelectAll("Parameters"));
  part.account = signer.account;
  const XmlNode params = request.SelectSingle("Parameters");
  if (Param(params, "P", 0) != ca.cakey) {
    return RowInfo(kBadSignatureCode, "P0 is not the CAKey of the account's certificate");
  }
  // The text to sign (P1) itself, or the request's plain sign text, which carries it.
  const std::string why = CheckPart(part, ca, [&](const std::string& message) {
    return message == Param(params, "P", 1) || message == PlainSignText(part.accounts, part.sets);
  });
  return why.empty() ? RowInfo(0, "OK") : RowInfo(kBadSignatureCode, why);
}

}  // namespace okapa::sim
