#pragma once
// The request objects: one per operation sent to the trading service. A request is filled
// (command numbers, accounts, parameters), optionally signed by a certificate plug-in,
// written as XML for the transport, given its result document, and finally turned into
// the caller's output text. It owns everything it builds.
//
// REQUIRES: a request and everything it hands out are used by one thread at a time.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorobj_records.h"

class CTSCallRec;
class CTSResult;
class CTSResultX;
class ICAPlugin;

// One parameter set: positional values P0...Pn-1 and extra values Ex0...Exm-1. Values are
// kept unescaped; the XML writer escapes them.
class CTSParamSet {
 public:
  int GetCount() const { return static_cast<int>(params_.size()); }
  // Resizes the P values; new ones are empty. A negative n changes nothing.
  void SetCount(int n);
  // Each setter answers 1, or 0 (nothing changed) when i is outside 0...count-1 or text is
  // null. SetParamChar stores a one-character text, SetParamInt the value printed as "%d".
  int SetParam(int i, const char* text);
  int SetParamChar(int i, char value);
  int SetParamInt(int i, int value);
  // Value i, or null when i is outside 0...count-1. Valid until the value or count changes.
  const char* GetParam(int i) const;

  // The same for the Ex values.
  int GetExCount() const { return static_cast<int>(extras_.size()); }
  void SetExCount(int n);
  int SetEx(int i, const char* text);
  const char* GetEx(int i) const;

  // Fills the P values from "p0=a&p1=b&...": the count becomes the number of non-empty
  // pieces between '&', and Pi is the text after the first '=' of the first piece that
  // contains "pi" anywhere. 1 when every index found a piece with an '='; 0 at the first
  // that did not (the values set before it stay), or for a null text.
  int SetParamsFromQuery(const char* text);

  const std::vector<std::string>& params() const { return params_; }
  const std::vector<std::string>& extras() const { return extras_; }

 private:
  std::vector<std::string> params_;
  std::vector<std::string> extras_;
};

// Several parameter sets: the lists of a request that carries more than one.
class CTSParamSetArray {
 public:
  // Replaces the list with n new empty sets. A negative n changes nothing.
  void SetCount(int n);
  int GetCount() const { return static_cast<int>(sets_.size()); }
  // 1 and out = set i when i is in range; 0 (out untouched) otherwise. Owned by the array.
  int GetAt(int i, CTSParamSet** out) const;

 private:
  std::vector<std::unique_ptr<CTSParamSet>> sets_;
};

// One account a request acts for, as written into the request text.
struct CTSAccountEntry {
  // An entry with the record's UID, ID (as TradeID), Key (as TradeKey), Password,
  // LoginUID (as Creater), Type and Sales.
  static std::unique_ptr<CTSAccountEntry> FromRecord(const AccInfo& record);

  std::string m_strUID;
  std::string m_strTradeID;
  std::string m_strTradeKey;
  std::string m_strPassword;
  std::string m_strCreater;
  int m_nType = 0;
  char m_cCID = '6';
  std::string m_strSales;
};

// A signature as written into the request text. Every value is stored XML-escaped: the
// block is filled only by the signing operations, which escape what the plug-in answered.
struct CTSCABlock {
  std::string m_strMessage;  // the text that was signed
  std::string m_strSignature;
  std::string m_strCAID;
  std::string m_strSignerKey;
  std::string m_strTypeID;
};

// One order block of a multi-order request.
struct CTSBlockEntry {
  std::unique_ptr<CTSAccountEntry> m_account;     // null until an account is attached
  std::unique_ptr<CTSParamSetArray> m_paramSets;  // null until parameters are attached
  CTSCABlock m_ca;
};

// A request for one operation of the trading service.
class CTSRequest {
 public:
  CTSRequest();
  CTSRequest(const CTSRequest&) = delete;
  CTSRequest& operator=(const CTSRequest&) = delete;
  virtual ~CTSRequest();

  // The result document of an answer that arrived elsewhere; ownership passes.
  virtual void SetResult(std::unique_ptr<CTSResult> result);
  // out = the request text (no XML declaration).
  virtual void BuildXML(std::string& out);
  // Parses the trading service's answer into the result document: 1, or 0 when the text
  // does not parse (the previous document, if any, stays). Never throws.
  virtual int ParseResult(const char* text);
  // Has plugin sign this request and places the signature in the certificate block. 1 on
  // success; 0 for a null plugin, caId or signerKey, an empty caId, a text that cannot be
  // built, a refusal (its reason kept for GetSignErrMsg/GetSignErrCode) or an exception
  // (logged). A non-zero echoType replaces the text to sign by the echo line first.
  virtual int Sign(ICAPlugin* plugin, const char* caId, const char* signerKey, const char* typeId,
                   int echoType);
  // out = the text to sign: the one given to SetSignText, else "UID,TradeID;...:" followed
  // by the P values of the parameter sets ("," within a set, ";" between sets), or of the
  // parameters when there are no sets. 1; 0 (out untouched) when there is nothing to sign.
  virtual int BuildSignText(std::string& out);
  // out = the caller's output for the call: the typed result of the command written into an
  // envelope with rc 1 and the call's cookie (the result's error when the typed result
  // refuses). Any failure gives the internal-error output; out is never left empty.
  virtual void ToOutput(const CTSCallRec& call, std::string& out);

  // A new empty parameter set installed as this request's parameters (replacing any
  // previous one), or null when it cannot be created. Owned by the request.
  CTSParamSet* NewParams();
  // Leaves the parameter list out of the request again.
  void DropParams() { params_.reset(); }
  // The same for the list of parameter sets.
  CTSParamSetArray* NewParamSetArray();
  // Appends an account entry built from record. 1; 0 for a null record.
  int AddAccount(const AccInfo* record);
  // TradeID of the first account entry; empty when there is none.
  std::string GetFirstTradeID() const;
  void SetSignText(const std::string& text) { sign_text_ = text; }
  // The reason of the last refused signature.
  const std::string& GetSignErrMsg() const { return sign_err_msg_; }
  int GetSignErrCode() const { return sign_err_code_; }
  // out = the result document's Info text; untouched when there is no result document.
  void GetInfo(std::string& out) const;

  // Login-group fillers: set the command and the parameters. 1; 0 (nothing changed) for a
  // null text.
  int SetLoginRequest(const char* userId, const char* password);
  int SetLogoutRequest(const char* userId);
  int SetTDateRequest(int n);
  int SetCASignCheckRequest(const char* caKey, const char* signString);

  // out = the immediate answer of an asynchronous call ("<rc=1|cookie=N>"), also kept as
  // GetAsyncOutput. Never throws.
  void WriteAsyncOutput(const CTSCallRec& call, std::string& out);
  // out = the certificate check's answer read from the result document, or the
  // internal-error output when it cannot be read. Never throws.
  void WriteCASignCheckOutput(std::string& out);

  CTSParamSet* GetParams() const { return params_.get(); }
  CTSParamSetArray* GetParamSets() const { return param_sets_.get(); }
  int GetAccountCount() const { return static_cast<int>(accounts_.size()); }
  // Entry i, or null when i is out of range. Owned by the request.
  const CTSAccountEntry* GetAccount(int i) const;
  const CTSCABlock& GetCABlock() const { return ca_; }
  CTSResult* GetResult() const { return result_.get(); }
  const std::string& GetAsyncOutput() const { return async_output_; }

  // Written into the request text; the per-market fillers set them directly.
  int m_nCmd = 0;
  int m_nSubCmd = 0;
  int m_nUseCache = 0;
  int m_nExecDelayTime = 0;
  std::string m_strAPI;  // the API attribute is written only when this is not empty

 protected:
  // "<AccountsArray Count='n'>...</AccountsArray>", or empty without accounts.
  std::string AccountsXml() const;
  // "UID,TradeID;UID,TradeID:" - the account part of the text to sign.
  std::string AccountsSignText() const;
  // Asks plugin to sign text. On success block receives the signature (escaped) and the
  // answer is 1; on refusal the plug-in's reason is kept and the answer is 0.
  int SignText(ICAPlugin* plugin, const char* caId, const char* signerKey, const char* typeId,
               const std::string& text, CTSCABlock& block);
  // Writes result through the typed result of the call's command. 0 when there is no
  // document or no typed result for the command (out untouched).
  static int WriteTypedOutput(CTSResult* result, const CTSCallRec& call, std::string& out);

  const std::string& sign_text() const { return sign_text_; }
  void set_sign_text(std::string text) { sign_text_ = std::move(text); }

 private:
  std::vector<std::unique_ptr<CTSAccountEntry>> accounts_;
  CTSCABlock ca_;
  std::unique_ptr<CTSParamSet> params_;
  std::unique_ptr<CTSParamSetArray> param_sets_;
  std::unique_ptr<CTSResult> result_;
  std::string sign_text_;
  std::string sign_err_msg_;
  int sign_err_code_ = 0;
  std::string async_output_;
};

// A multi-order request: the request's own accounts and parameters plus numbered order
// blocks, each with its account, parameter sets and signature.
class CTSRequestX : public CTSRequest {
 public:
  CTSRequestX();
  ~CTSRequestX() override;

  // Blocks 0...count-1 in order, a missing number skipped; the request's own signature and
  // parameter sets are not written, its parameters only when the API is set.
  void BuildXML(std::string& out) override;
  // As CTSRequest::ParseResult, into the multi-order result document.
  int ParseResult(const char* text) override;
  // The text of the block being signed (SignBlock); 0 outside SignBlock or when that block
  // has no parameter set.
  int BuildSignText(std::string& out) override;
  // The output of the multi-order result document (or of the document given to SetResult).
  void ToOutput(const CTSCallRec& call, std::string& out) override;

  // Attaches an account entry built from record to block n, creating the block. 1; 0 for a
  // null record or a negative n.
  int AddBlockAccount(int n, const AccInfo* record);
  // Gives block n the parameter sets, replacing (and deleting) any earlier ones and
  // creating the block. 1; 0 for null sets or a negative n.
  int SetBlockParams(int n, std::unique_ptr<CTSParamSetArray> sets);
  // Signs block n with the echo line of its parameter sets and account, and places the
  // signature in the block. 1 on success; 0 for a null plugin, caId or signerKey, an empty
  // caId, n not below the block count, a command other than 6, a missing block, a refusal
  // (reason kept as in Sign) or an exception (logged).
  int SignBlock(ICAPlugin* plugin, const char* caId, const char* signerKey, const char* typeId,
                int n, int echoType);

  int GetBlockCount() const { return static_cast<int>(blocks_.size()); }
  // Block n, or null when there is none. Owned by the request.
  const CTSBlockEntry* GetBlock(int n) const;
  CTSResultX* GetResultX() const { return result_x_.get(); }

 private:
  CTSBlockEntry* FindBlock(int n) const;
  CTSBlockEntry& BlockAt(int n);  // creates a missing block
  std::string BlockXml(const CTSBlockEntry& block) const;
  int SignBlockText(ICAPlugin* plugin, const char* caId, const char* signerKey, const char* typeId,
                    int n, int echoType);

  // Keyed by the block number printed as "%d": the block count is the number of entries,
  // and the writer looks numbers 0...count-1 up, so a block added under a higher number
  // than the count is never written.
  std::map<std::string, std::unique_ptr<CTSBlockEntry>> blocks_;
  int sign_block_ = -1;  // the block SignBlock is signing; -1 otherwise
  std::unique_ptr<CTSResultX> result_x_;
};
