/*
 * Builds the XML of trade requests, stores their parameters and signs them through a CA plug-in. A
 * request holds accounts, one parameter set or an array of sets, and a signature block. BuildXML
 * writes these in that order. Sign first builds the text to sign: an echo line when one was
 * produced, otherwise the accounts' UID,TradeID pairs, a colon and the joined parameters. SignText
 * then stores the escaped message and signature in the CA block that BuildXML later writes out.
 * CTSRequestX does the same for numbered order blocks, signing one block per call.
 */
#include "request/ts_request.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "ca/ca_plugin.h"
#include "core/ts_call_rec.h"
#include "output/error_text.h"
#include "output/output_envelope.h"
#include "request/echo_hook.h"
#include "result/result.h"
#include "result/result_login.h"
#include "result/result_multi.h"
#include "result/ts_result.h"
#include "support/log.h"
#include "support/text_util.h"

namespace okapa {
namespace {

// Room for the reason of a refused signature; a longer message is cut by the plug-in.
constexpr int kSignErrorSize = 4096;

// Releases a signature the plug-in allocated with the C runtime.
struct FreeSignature {
  void operator()(char* p) const { std::free(p); }
};

template <size_t N>
std::string RecordText(const char (&field)[N]) {
  // Stops at the first NUL, or takes all N bytes when the field is full and has none; for example,
  // char[4] holding "ABCD" gives four characters.
  return std::string(field, std::find(field, field + N, '\0'));
}

// Takes its argument by value, so XmlEscape edits this function's own string and the caller's text
// stays unchanged.
std::string Escaped(std::string text) {
  XmlEscape(text);
  return text;
}

// A value written inside an attribute: escaped as element content, and tab, CR and LF as
// character references, which a reader would otherwise turn into spaces.
std::string AttributeEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Escaping runs first, so the '&' of the references added below is not escaped again; for
  // example, "a\tb" becomes "a&#9;b".
  for (char c : Escaped(text)) {
    switch (c) {
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string NumberText(int value) { return std::to_string(value); }

// A NUL char gives an empty string rather than a one-byte string holding '\0', so an unset CID
// writes an empty element.
std::string CharText(char value) { return value ? std::string(1, value) : std::string(); }

// Writes value exactly as given; callers escape it beforehand wherever escaping is needed.
void AppendElement(std::string& out, const char* name, const std::string& value) {
  out += '<';
  out += name;
  out += '>';
  out += value;
  out += "</";
  out += name;
  out += '>';
}

// "<Pi>value</Pi>" for every value, the index counting from 0; values escaped.
void AppendIndexed(std::string& out, const char* prefix, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // For example, prefix "Ex" with two values writes <Ex0>…</Ex0><Ex1>…</Ex1>.
    std::string name = prefix + NumberText(static_cast<int>(i));
    AppendElement(out, name.c_str(), Escaped(values[i]));
  }
}

std::string AccountXml(const CTSAccountEntry& account) {
  std::string out = "<Account>";
  AppendElement(out, "UID", Escaped(account.m_strUID));
  AppendElement(out, "TradeID", Escaped(account.m_strTradeID));
  AppendElement(out, "TradeKey", Escaped(account.m_strTradeKey));
  AppendElement(out, "Password", Escaped(account.m_strPassword));
  AppendElement(out, "Creater", Escaped(account.m_strCreater));
  // Type is written as a number and needs no escaping; every other field is text and is escaped.
  AppendElement(out, "Type", NumberText(account.m_nType));
  AppendElement(out, "CID", Escaped(CharText(account.m_cCID)));
  AppendElement(out, "Sales", Escaped(account.m_strSales));
  out += "</Account>";
  return out;
}

// The count comes from the caller and is not derived from the accounts text, which lets BlockXml
// pass 1 with an empty body.
std::string AccountsArrayXml(int count, const std::string& accounts) {
  return "<AccountsArray Count='" + NumberText(count) + "'>" + accounts + "</AccountsArray>";
}

std::string ParamsXml(const CTSParamSet& params) {
  std::string body;
  AppendIndexed(body, "P", params.params());
  AppendIndexed(body, "Ex", params.extras());
  return "<Parameters Count='" + NumberText(params.GetCount()) + "' ExCount='" +
         NumberText(params.GetExCount()) + "'>" + body + "</Parameters>";
}

std::string ParamSetsXml(const CTSParamSetArray& sets) {
  std::string body;
  int written = 0;
  CTSParamSet* set = nullptr;
  // GetAt answers 0 past the last set, which ends the loop, so written equals the number of sets
  // emitted.
  for (int i = 0; sets.GetAt(i, &set); ++i) {
    body += ParamsXml(*set);
    ++written;
  }
  return "<ParametersArray Count='" + NumberText(written) + "'>" + body + "</ParametersArray>";
}

// The signature element; empty while nothing has been signed.
std::string CAXml(const CTSCABlock& ca) {
  // SignText fills every field in one step, so an empty message means no signing has succeeded.
  // The fields are written without escaping here because SignText stored them already escaped.
  if (ca.m_strMessage.empty()) return std::string();
  std::string out = "<CA>";
  AppendElement(out, "Message", ca.m_strMessage);
  AppendElement(out, "Signature", ca.m_strSignature);
  AppendElement(out, "SignerKey", ca.m_strSignerKey);
  AppendElement(out, "TypeID", ca.m_strTypeID);
  AppendElement(out, "CAID", ca.m_strCAID);
  out += "</CA>";
  return out;
}

std::string JoinParams(const CTSParamSet& params) {
  std::string out;
  for (size_t i = 0; i < params.params().size(); ++i) {
    // For example, P values "A", "1" and "2" give "A,1,2".
    if (i > 0) out += ',';
    out += params.params()[i];
  }
  return out;
}

// The P values of every set: "," within a set, ";" between sets.
std::string JoinParamSets(const CTSParamSetArray& sets) {
  std::string out;
  CTSParamSet* set = nullptr;
  for (int i = 0; sets.GetAt(i, &set); ++i) {
    // For example, sets {"a","b"} and {"c"} give "a,b;c".
    if (i > 0) out += ';';
    out += JoinParams(*set);
  }
  return out;
}

std::vector<const CTSParamSet*> SetsOf(const CTSParamSetArray* sets) {
  std::vector<const CTSParamSet*> out;
  CTSParamSet* set = nullptr;
  // A null array gives an empty vector. The pointers stay owned by the array and remain valid only
  // while it keeps its sets.
  for (int i = 0; sets && sets->GetAt(i, &set); ++i) out.push_back(set);
  return out;
}

int SetValue(std::vector<std::string>& values, int i, const char* text) {
  // Null text or an index outside the current size is refused with 0. The vector never grows here,
  // so the count has to be set first.
  if (!text || i < 0 || i >= static_cast<int>(values.size())) return 0;
  values[static_cast<size_t>(i)] = text;
  return 1;
}

const char* GetValue(const std::vector<std::string>& values, int i) {
  if (i < 0 || i >= static_cast<int>(values.size())) return nullptr;
  return values[static_cast<size_t>(i)].c_str();
}

void Resize(std::vector<std::string>& values, int n) {
  // A negative count leaves the values unchanged. A smaller count drops the tail, and a larger one
  // appends empty strings.
  if (n >= 0) values.resize(static_cast<size_t>(n));
}

// FindBlock and BlockAt both key blocks through this function, so they always agree on the key for
// a given number.
std::string BlockKey(int n) { return NumberText(n); }

// Puts a member back to a value when the scope ends, however it ends.
class RestoreOnExit {
 public:
  // SignBlockText uses this so that sign_block_ returns to -1 even when signing throws.
  RestoreOnExit(int& target, int value) : target_(target), value_(value) {}
  RestoreOnExit(const RestoreOnExit&) = delete;
  RestoreOnExit& operator=(const RestoreOnExit&) = delete;
  ~RestoreOnExit() { target_ = value_; }

 private:
  int& target_;
  int value_;
};

}  // namespace
}  // namespace okapa

// ---- CTSParamSet ----

void CTSParamSet::SetCount(int n) { okapa::Resize(params_, n); }

int CTSParamSet::SetParam(int i, const char* text) { return okapa::SetValue(params_, i, text); }

int CTSParamSet::SetParamChar(int i, char value) {
  // A NUL char is stored as an empty value.
  return SetParam(i, okapa::CharText(value).c_str());
}

int CTSParamSet::SetParamInt(int i, int value) {
  return SetParam(i, okapa::NumberText(value).c_str());
}

const char* CTSParamSet::GetParam(int i) const { return okapa::GetValue(params_, i); }

void CTSParamSet::SetExCount(int n) { okapa::Resize(extras_, n); }

int CTSParamSet::SetEx(int i, const char* text) { return okapa::SetValue(extras_, i, text); }

const char* CTSParamSet::GetEx(int i) const { return okapa::GetValue(extras_, i); }

int CTSParamSet::SetParamsFromQuery(const char* text) {
  // Null text is refused before the count is changed.
  if (!text) return 0;
  std::vector<std::string> pieces;
  SplitString(text, pieces, '&', 0);
  // The count becomes the number of '&'-separated pieces, one value per piece; for example,
  // "p0=A&p1=B" gives A and B.
  SetCount(static_cast<int>(pieces.size()));
  for (int i = 0; i < GetCount(); ++i) {
    // The key is looked for anywhere in a piece, so "p1" also matches "p10=..." when that
    // piece comes first: callers number their values in order.
    std::string key = "p" + okapa::NumberText(i);
    auto piece = std::find_if(pieces.begin(), pieces.end(), [&key](const std::string& p) {
      return p.find(key) != std::string::npos;
    });
    // On failure the count has already changed, and the values before i are already filled.
    if (piece == pieces.end()) return 0;
    size_t equals = piece->find('=');
    if (equals == std::string::npos) return 0;
    // Everything after the first '=' is the value, so "p0=a=b" stores "a=b".
    params_[static_cast<size_t>(i)] = piece->substr(equals + 1);
  }
  return 1;
}

// ---- CTSParamSetArray ----

void CTSParamSetArray::SetCount(int n) {
  // A negative count keeps the old sets.
  if (n < 0) return;
  // The new sets are built separately and moved in only at the end, so an allocation failure
  // leaves the old sets in place. On success every set is new and empty.
  std::vector<std::unique_ptr<CTSParamSet>> sets;
  sets.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) sets.push_back(std::make_unique<CTSParamSet>());
  sets_ = std::move(sets);
}

int CTSParamSetArray::GetAt(int i, CTSParamSet** out) const {
  // Null out or an index out of range answers 0 and leaves *out untouched; the loops in this file
  // stop on that 0.
  if (!out || i < 0 || i >= GetCount()) return 0;
  *out = sets_[static_cast<size_t>(i)].get();
  return 1;
}

// ---- CTSAccountEntry ----

std::unique_ptr<CTSAccountEntry> CTSAccountEntry::FromRecord(const AccInfo& record) {
  // Each field is copied into an owned string, so the record may be released as soon as this
  // returns.
  auto entry = std::make_unique<CTSAccountEntry>();
  entry->m_strUID = okapa::RecordText(record.UID);
  entry->m_strTradeID = okapa::RecordText(record.ID);
  entry->m_strTradeKey = okapa::RecordText(record.Key);
  entry->m_strPassword = okapa::RecordText(record.Password);
  entry->m_strCreater = okapa::RecordText(record.LoginUID);
  entry->m_nType = record.Type;
  entry->m_strSales = okapa::RecordText(record.Sales);
  return entry;
}

// ---- CTSRequest ----

CTSRequest::CTSRequest() = default;

CTSRequest::~CTSRequest() = default;

void CTSRequest::SetResult(std::unique_ptr<CTSResult> result) { result_ = std::move(result); }

void CTSRequest::BuildXML(std::string& out) {
  // Both kinds of parameters are written when both exist, the single set first and the array
  // second.
  std::string body = AccountsXml();
  if (params_) body += okapa::ParamsXml(*params_);
  if (param_sets_) body += okapa::ParamSetsXml(*param_sets_);
  body += okapa::CAXml(ca_);

  // For example, Cmd 1, SubCmd 3, no API, UseCache 0 and delay 0 give "<Request Cmd='1' SubCmd='3'
  // UseCache='0' ExecDelayTime='0'>".
  std::string head = "<Request Cmd='" + okapa::NumberText(m_nCmd) + "' SubCmd='" +
                     okapa::NumberText(m_nSubCmd) + "'";
  if (!m_strAPI.empty()) head += " API='" + okapa::AttributeEscaped(m_strAPI) + "'";
  head += " UseCache='" + okapa::NumberText(m_nUseCache) + "' ExecDelayTime='" +
          okapa::NumberText(m_nExecDelayTime) + "'>";
  out = head + body + "</Request>";
}

int CTSRequest::ParseResult(const char* text) {
  try {
    auto result = std::make_unique<CTSResult>();
    // The AID is the first account's trade id, or empty when there are no accounts; it is set
    // before Init runs.
    result->SetAID(GetFirstTradeID());
    if (!result->Init(m_nCmd, m_nSubCmd, text)) return 0;
    // result_ is replaced only after Init succeeds, so a failed parse keeps the previous result.
    result_ = std::move(result);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CTSRequest::Sign(ICAPlugin* plugin, const char* caId, const char* signerKey, const char* typeId,
                     int echoType) {
  // Refused before any state changes. typeId alone may be null, and SignText stores it as empty.
  if (!plugin || !caId || !*caId || !signerKey) return 0;
  try {
    // With echo type 0, sign_text_ keeps whatever it already held.
    if (echoType != 0) {
      // Whatever the converter answers replaces the text; an empty one makes
      // BuildSignText fall back to the accounts and parameters.
      std::vector<const CTSParamSet*> sets{params_.get()};
      sign_text_ = okapa::MakeEchoSignText(echoType, m_nCmd, m_nSubCmd, sets,
                                           accounts_.empty() ? nullptr : accounts_[0].get());
    }
    std::string text;
    // Answers 0 when there is neither an echo line nor any parameters.
    if (!BuildSignText(text)) return 0;
    return SignText(plugin, caId, signerKey, typeId, text, ca_);
  } catch (...) {
    g_Log(okapa::kLogError).Write("CTSRequest::Sign() CASign throw exception.");
    return 0;
  }
}

// Without an echo line, the text is the accounts' prefix plus the parameters. For example, account
// "u1"/"t1" with params "A","B" gives "u1,t1:A,B", and with no accounts it gives ":A,B".
int CTSRequest::BuildSignText(std::string& out) {
  if (!sign_text_.empty()) {
    out = sign_text_;
    return 1;
  }
  std::string text = AccountsSignText();
  // A non-empty array is preferred over the single set, even when both exist.
  if (param_sets_ && param_sets_->GetCount() > 0) {
    text += okapa::JoinParamSets(*param_sets_);
  } else if (params_) {
    text += okapa::JoinParams(*params_);
  } else {
    return 0;
  }
  out = std::move(text);
  return 1;
}

void CTSRequest::ToOutput(const CTSCallRec& call, std::string& out) {
  try {
    // WriteTypedOutput answers 0 when there is no result or no typed result for the command; the
    // caller then receives the internal-error output.
    if (!WriteTypedOutput(result_.get(), call, out)) MakeInternalErrorOutput(out);
  } catch (...) {
    MakeInternalErrorOutput(out);
  }
}

CTSParamSet* CTSRequest::NewParams() {
  // Allocation failure leaves params_ null, and the Set*Request methods turn that into 0. The
  // previous set is released in either case.
  params_.reset(new (std::nothrow) CTSParamSet);
  return params_.get();
}

CTSParamSetArray* CTSRequest::NewParamSetArray() {
  param_sets_.reset(new (std::nothrow) CTSParamSetArray);
  return param_sets_.get();
}

int CTSRequest::AddAccount(const AccInfo* record) {
  if (!record) return 0;
  accounts_.push_back(CTSAccountEntry::FromRecord(*record));
  return 1;
}

std::string CTSRequest::GetFirstTradeID() const {
  return accounts_.empty() ? std::string() : accounts_[0]->m_strTradeID;
}

void CTSRequest::GetInfo(std::string& out) const {
  // Without a result, out is left unchanged.
  if (result_) out = result_->GetInfo();
}

int CTSRequest::SetLoginRequest(const char* userId, const char* password) {
  if (!userId || !password) return 0;
  CTSParamSet* params = NewParams();
  if (!params) return 0;
  // Each Set*Request method replaces the parameter set and sets command 1 with its own
  // sub-command: 3 here, 4 for logout, 2 for the trade date and 8 for the sign check.
  m_nCmd = 1;
  m_nSubCmd = 3;
  params->SetCount(6);
  params->SetParam(0, "1");
  params->SetParam(1, userId);
  params->SetParam(2, password);
  params->SetParam(3, "1");
  params->SetParam(4, "0");
  params->SetParam(5, "6");
  return 1;
}

int CTSRequest::SetLogoutRequest(const char* userId) {
  if (!userId) return 0;
  CTSParamSet* params = NewParams();
  if (!params) return 0;
  m_nCmd = 1;
  m_nSubCmd = 4;
  params->SetCount(3);
  params->SetParam(0, "0");
  params->SetParam(1, userId);
  params->SetParam(2, userId);
  return 1;
}

int CTSRequest::SetTDateRequest(int n) {
  CTSParamSet* params = NewParams();
  if (!params) return 0;
  m_nCmd = 1;
  m_nSubCmd = 2;
  params->SetCount(1);
  params->SetParamInt(0, n);
  return 1;
}

int CTSRequest::SetCASignCheckRequest(const char* caKey, const char* signString) {
  if (!caKey || !signString) return 0;
  CTSParamSet* params = NewParams();
  if (!params) return 0;
  m_nCmd = 1;
  m_nSubCmd = 8;
  params->SetCount(2);
  params->SetParam(0, caKey);
  params->SetParam(1, signString);
  return 1;
}

void CTSRequest::WriteAsyncOutput(const CTSCallRec& call, std::string& out) {
  try {
    COutputEnvelope envelope;
    // The asynchronous answer carries only RC 1 and the call's cookie; no result is read.
    envelope.m_nRC = 1;
    envelope.m_nCookie = call.m_nCookie;
    envelope.Write(out);
  } catch (...) {
    MakeInternalErrorOutput(out);
  }
  try {
    // If this copy fails, out still holds the answer.
    async_output_ = out;
  } catch (...) {
    // Keeping the copy is a convenience; the caller already has its answer.
  }
}

void CTSRequest::WriteCASignCheckOutput(std::string& out) {
  try {
    COutputEnvelope envelope;
    CResultCASignCheck check;
    // When Init fails but a result exists, the result's error goes into the envelope. When there
    // is no result at all, the internal-error output is written instead of an envelope.
    if (!check.Init(result_.get(), &envelope)) {
      if (!result_) {
        MakeInternalErrorOutput(out);
        return;
      }
      envelope.SetResultError(*result_);
    }
    envelope.Write(out);
  } catch (...) {
    MakeInternalErrorOutput(out);
  }
}

const CTSAccountEntry* CTSRequest::GetAccount(int i) const {
  if (i < 0 || i >= GetAccountCount()) return nullptr;
  return accounts_[static_cast<size_t>(i)].get();
}

std::string CTSRequest::AccountsXml() const {
  // With no accounts, no AccountsArray element is written at all, whereas BlockXml always writes
  // one.
  if (accounts_.empty()) return std::string();
  std::string body;
  for (const auto& account : accounts_) body += okapa::AccountXml(*account);
  return okapa::AccountsArrayXml(GetAccountCount(), body);
}

std::string CTSRequest::AccountsSignText() const {
  std::string out;
  // For example, two accounts give "u1,t1;u2,t2:", and none gives ":".
  for (size_t i = 0; i < accounts_.size(); ++i) {
    if (i > 0) out += ';';
    out += accounts_[i]->m_strUID + "," + accounts_[i]->m_strTradeID;
  }
  out += ':';
  return out;
}

int CTSRequest::SignText(ICAPlugin* plugin, const char* caId, const char* signerKey,
                         const char* typeId, const std::string& text, CTSCABlock& block) {
  char* raw = nullptr;
  int signed_ok = plugin->CASign(caId, signerKey, text.c_str(), &raw);
  // Ours to free from here on, whatever CASign answered.
  std::unique_ptr<char, okapa::FreeSignature> signature(raw);
  // On failure the block is left untouched. The message and code are replaced only when
  // GetSignError answers nonzero; otherwise the previous error remains.
  if (!signed_ok) {
    char message[okapa::kSignErrorSize] = {};
    int code = 0;
    if (plugin->GetSignError(message, okapa::kSignErrorSize, &code)) {
      // Ensures termination even when the plug-in filled the whole buffer without a NUL.
      message[okapa::kSignErrorSize - 1] = '\0';
      sign_err_msg_ = message;
      sign_err_code_ = code;
    }
    return 0;
  }
  // The fields are built separately and moved in together, so the target block is never left half
  // filled.
  CTSCABlock signed_block;
  // The stored message is the escaped text, while the plug-in signed the unescaped text.
  signed_block.m_strMessage = okapa::Escaped(text);
  signed_block.m_strSignature = okapa::Escaped(signature ? signature.get() : "");
  signed_block.m_strCAID = okapa::Escaped(caId);
  signed_block.m_strSignerKey = okapa::Escaped(signerKey);
  signed_block.m_strTypeID = okapa::Escaped(typeId ? typeId : "");
  block = std::move(signed_block);
  return 1;
}

int CTSRequest::WriteTypedOutput(CTSResult* result, const CTSCallRec& call, std::string& out) {
  if (!result) return 0;
  // The typed result is chosen by the call's command, not the request's.
  std::unique_ptr<CResult> typed = CreateTypedResult(call.m_nCmd, call.m_nSubCmd);
  if (!typed) return 0;
  // The call's AID replaces the one set in ParseResult.
  result->SetAID(call.m_strAID);
  COutputEnvelope envelope;
  envelope.m_nRC = 1;
  envelope.m_nCookie = call.m_nCookie;
  // A typed Init failure still writes an envelope, carrying the result's error, and still answers
  // 1.
  if (!typed->Init(result, &envelope)) envelope.SetResultError(*result);
  envelope.Write(out);
  return 1;
}

// ---- CTSRequestX ----

CTSRequestX::CTSRequestX() = default;

CTSRequestX::~CTSRequestX() = default;

void CTSRequestX::BuildXML(std::string& out) {
  std::string body = AccountsXml();
  // The single set is written only when an API name is set. The API attribute itself always
  // appears, even when empty, and there is no ExecDelayTime attribute.
  if (!m_strAPI.empty() && GetParams()) body += okapa::ParamsXml(*GetParams());

  std::string blocks;
  int written = 0;
  // Numbers without a block are skipped, so Count gives the number of blocks actually written.
  for (int n = 0; n < GetBlockCount(); ++n) {
    const CTSBlockEntry* block = FindBlock(n);
    if (!block) continue;
    blocks += BlockXml(*block);
    ++written;
  }
  body += "<OrderBlockArray Count='" + okapa::NumberText(written) + "'>" + blocks +
          "</OrderBlockArray>";

  out = "<Request Cmd='" + okapa::NumberText(m_nCmd) + "' SubCmd='" + okapa::NumberText(m_nSubCmd) +
        "' API='" + okapa::AttributeEscaped(m_strAPI) + "' UseCache='" +
        okapa::NumberText(m_nUseCache) + "'>" + body + "</Request>";
}

std::string CTSRequestX::BlockXml(const CTSBlockEntry& block) const {
  // A block carries exactly one account, so its count is 1 even when none is attached.
  std::string text = okapa::AccountsArrayXml(
      1, block.m_account ? okapa::AccountXml(*block.m_account) : std::string());
  // Each block is written as account array, then parameter sets, then signature.
  if (block.m_paramSets) text += okapa::ParamSetsXml(*block.m_paramSets);
  text += okapa::CAXml(block.m_ca);
  return "<OrderBlock>" + text + "</OrderBlock>";
}

int CTSRequestX::ParseResult(const char* text) {
  try {
    auto result = std::make_unique<CTSResultX>();
    result->SetAID(GetFirstTradeID());
    if (!result->Init(m_nCmd, m_nSubCmd, text)) return 0;
    // The multi-order result is kept apart from the base result_, and ToOutput prefers it.
    result_x_ = std::move(result);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CTSRequestX::BuildSignText(std::string& out) {
  if (!sign_text().empty()) {
    out = sign_text();
    return 1;
  }
  // sign_block_ names the block that SignBlockText is signing; an out-of-range number answers 0.
  if (sign_block_ < 0 || sign_block_ >= GetBlockCount()) return 0;
  const CTSBlockEntry* block = FindBlock(sign_block_);
  if (!block || !block->m_paramSets || block->m_paramSets->GetCount() < 1) return 0;
  // The prefix comes from the request's accounts, not from the block's own account.
  out = AccountsSignText() + okapa::JoinParamSets(*block->m_paramSets);
  return 1;
}

void CTSRequestX::ToOutput(const CTSCallRec& call, std::string& out) {
  // An order-block answer writes its records and then the first order of the answer; any
  // other command of a multi-order request has no output of its own.
  try {
    CTSResult* result = result_x_ ? result_x_.get() : GetResult();
    if (call.m_nCmd == 6 && call.m_nSubCmd >= 1 && call.m_nSubCmd <= 4) {
      okapa::FormatMultiOrderResult(result, call.m_nCookie, out);
    } else {
      MakeInternalErrorOutput(out);
    }
  } catch (...) {
    MakeInternalErrorOutput(out);
  }
}

int CTSRequestX::AddBlockAccount(int n, const AccInfo* record) {
  if (!record || n < 0) return 0;
  auto account = CTSAccountEntry::FromRecord(*record);
  // BlockAt creates the block when it is missing. An account added to a new number therefore makes
  // that block exist, and an existing account is replaced.
  BlockAt(n).m_account = std::move(account);
  return 1;
}

int CTSRequestX::SetBlockParams(int n, std::unique_ptr<CTSParamSetArray> sets) {
  if (!sets || n < 0) return 0;
  BlockAt(n).m_paramSets = std::move(sets);
  return 1;
}

int CTSRequestX::SignBlock(ICAPlugin* plugin, const char* caId, const char* signerKey,
                           const char* typeId, int n, int echoType) {
  // n is checked against the block count before anything runs.
  if (!plugin || !caId || !*caId || !signerKey || n < 0 || n >= GetBlockCount()) return 0;
  try {
    return SignBlockText(plugin, caId, signerKey, typeId, n, echoType);
  } catch (...) {
    g_Log(okapa::kLogError).Write("CTSRequestX::Sign() CASign throw exception.");
    return 0;
  }
}

int CTSRequestX::SignBlockText(ICAPlugin* plugin, const char* caId, const char* signerKey,
                               const char* typeId, int n, int echoType) {
  const CTSBlockEntry* block = FindBlock(n);
  // Only command 6 requests sign blocks.
  if (m_nCmd != 6 || !block) return 0;
  sign_block_ = n;
  okapa::RestoreOnExit done(sign_block_, -1);
  // The echo line is offered as it comes out, even empty: a block has no plain sign text
  // to fall back to.
  set_sign_text(okapa::MakeEchoSignText(echoType, m_nCmd, m_nSubCmd,
                                        okapa::SetsOf(block->m_paramSets.get()),
                                        block->m_account.get()));
  CTSCABlock signed_block;
  // The plug-in receives the echo line exactly as produced, not the output of BuildSignText.
  if (!SignText(plugin, caId, signerKey, typeId, sign_text(), signed_block)) return 0;
  CTSBlockEntry* target = FindBlock(n);
  if (!target) return 0;
  // The signature is stored only after a successful signing; a failure keeps the block's previous
  // signature.
  target->m_ca = std::move(signed_block);
  return 1;
}

const CTSBlockEntry* CTSRequestX::GetBlock(int n) const { return FindBlock(n); }

// Unlike BlockAt, this lookup never creates a block.
CTSBlockEntry* CTSRequestX::FindBlock(int n) const {
  auto it = blocks_.find(okapa::BlockKey(n));
  return it == blocks_.end() ? nullptr : it->second.get();
}

CTSBlockEntry& CTSRequestX::BlockAt(int n) {
  std::unique_ptr<CTSBlockEntry>& slot = blocks_[okapa::BlockKey(n)];
  // operator[] inserts an empty slot for a new key; it is filled at once so that FindBlock never
  // finds a null entry.
  if (!slot) slot = std::make_unique<CTSBlockEntry>();
  return *slot;
}
