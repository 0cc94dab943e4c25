#pragma once
// The three answers of the login group that are read into objects rather than into an
// output: the login (settings, accounts, certificates), the server time it carries, and the
// certificate check. Each reads the result document's Info fragment, an Info element holding
// a Data element, as a document of its own.
//
// REQUIRES: an object is filled and read by one thread at a time.

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output/output_envelope.h"
#include "platform/xml.h"
#include "quorobj_records.h"
#include "result/permit_check.h"
#include "result/result.h"
#include "result/ts_result.h"
#include "support/platform_error.h"

class CTSObject;

// Converts a server time text 'YYYYMMDD?HHMMSS' (exactly 15 characters, digits everywhere but
// at the ninth, whose character is free) to seconds since 1970, read as local time with the
// platform deciding daylight saving. 1 and *out set; 0 (out untouched) for a null argument,
// a wrong length, a non-digit or a time that is not after 1970-01-01 00:00:00 UTC. Fields out
// of range are carried over as mktime does ('20101232 000000' is 2011-01-01).
int ParseServerTime(const char* text, time_t* out);

// The trade dates of account types 0 and 3 as one Info text: type 0's up to the end of its
// TDate, followed by type 3's Group elements. When one of them is empty, the other alone.
std::string JoinTradeDateInfo(const std::string& type0, const std::string& type3);

// The server time and refusal of a login-group answer.
class CResultTDate {
 public:
  CResultTDate() = default;
  CResultTDate(const CResultTDate&) = delete;
  CResultTDate& operator=(const CResultTDate&) = delete;
  virtual ~CResultTDate() = default;

  // Reads the child "ServerTime" of data into GetServerTime() and converts it into
  // GetServerTimeValue(). 1; 0 when the text is not a server time (logged) or the reading
  // throws.
  virtual int ParseResult(const okapa::platform::XmlNode& data);

  // The answer's code: 1 until an answer has been read, then the Data element's "Code"
  // (0 when absent); non-zero means refused.
  int GetCode() const { return code_; }
  // Error/ErrCode and Error/Desc of a refused answer.
  const std::string& GetErrCode() const { return err_code_; }
  const std::string& GetDesc() const { return desc_; }
  // The server time as the server wrote it, and as seconds since 1970 (0 until read).
  const std::string& GetServerTime() const { return server_time_; }
  time_t GetServerTimeValue() const { return server_time_value_; }

 protected:
  int code_ = 1;
  time_t server_time_value_ = 0;
  std::string err_code_;
  std::string desc_;
  std::string server_time_;
};

// The login settings of an answer. Every text is cut at its buffer's size less one and is
// empty when the answer lacks the element.
struct MivsAccInfo {
  char Exch[512];
  char News[512];
  char App[512];
  char LastAuthTime[32];
  char SorlKey[1024];
  char SessionKey[256];
  char HTMLServer[512];
  char DBServer[512];
  char RTServer[512];
  char RTServerPull[512];
  long RTPort;  // 0 when absent
  char DefExch[512];
  char DefExchPush[512];
  char SysMsgSeq[8];
  char UserIDFull[128];
  char ServerTime[32];
  char AutoLogoutTime[32];
  char ExchPeriod[512];
  char ExchKey[128];
  char ExchKeyTitle[128];
  // Two tables the settings carry; the login parse empties them and fills neither.
  std::map<std::string, std::string> Map1;
  std::map<std::string, std::string> Map2;

  MivsAccInfo() { Clear(); }
  // Empties every text and both tables and sets RTPort to 0.
  void Clear();
};

// The answer to a login (Cmd 1, SubCmd 3 or 6): the login settings, the customer's accounts
// and the certificate descriptions. Owns every account and description it hands out.
class CResultLogin : public CResultTDate {
 public:
  CResultLogin();
  ~CResultLogin() override;

  // Reads the login answer. permit may refuse accounts (they are dropped); tsObject is kept
  // and not used by the parse. 1 when the login was accepted and read; 0 for a null
  // argument, a failed or refused answer (GetDesc and GetErrCode then hold the server's
  // reason when it gave one) or an answer lacking a required part (logged). The whole result
  // text goes to the log with its key material masked. Throws okapa::PlatformError when an
  // attribute that must be a number ("Code", "Type", "ACCFlag", "SettleType") holds none, and
  // std::bad_alloc: the caller's catch-all answers for both.
  int Init(CTSResult* result, IPermitCheck* permit, CTSObject* tsObject);

  // The steps of Init below the Data element, each answering 1 or 0 as Init does.
  int ParseResult(const okapa::platform::XmlNode& data) override;
  int ParseMivsAccInfo(const okapa::platform::XmlNode& data);
  int ParseTradeInfo(const okapa::platform::XmlNode& data);
  // A new account record for an Account element, or null when it lacks Type, or lacks ID
  // without carrying an error of its own (logged).
  std::unique_ptr<AccInfo> ParseAccount(const okapa::platform::XmlNode& account);
  // Reads the CA children of trade, Type 1, 2 and 3 in that order. Always 1.
  int ParseCAInfo(const okapa::platform::XmlNode& trade);
  // Fills description from a CA element; 0 when it lacks Type (logged) or description is
  // null.
  int ParseCA(const okapa::platform::XmlNode& element, CAInfo* description);

  const MivsAccInfo& GetLoginInfo() const { return login_info_; }
  // The Trade element's UID, DispUID and AuthKey.
  const std::string& GetUID() const { return uid_; }
  const std::string& GetDispUID() const { return disp_uid_; }
  const std::string& GetAuthKey() const { return auth_key_; }
  // The whole result text, unmasked.
  const std::string& GetText() const { return text_; }

  int GetAccountCount() const { return static_cast<int>(accounts_.size()); }
  // Account i, or null when i is outside 0...count-1. Owned by this object.
  AccInfo* GetAccount(int i) const;
  int GetCACount() const { return static_cast<int>(cas_.size()); }
  // Certificate description i, or null when i is outside 0...count-1. Owned by this object.
  CAInfo* GetCAInfo(int i) const;

 private:
  // The Info fragment's Data element, or a null node (logged).
  okapa::platform::XmlNode LoadData(const CTSResult& result);
  // Whether the permit check lets the account through.
  bool IsPermitted(const AccInfo& account);
  // The fields of an account read only when it carries no error of its own.
  void ParseAccountDetails(const okapa::platform::XmlNode& element, AccInfo* account);

  MivsAccInfo login_info_;
  std::string uid_;
  std::string disp_uid_;
  std::string auth_key_;
  std::string text_;
  std::vector<std::unique_ptr<AccInfo>> accounts_;
  std::vector<std::unique_ptr<CAInfo>> cas_;
  IPermitCheck* permit_ = nullptr;  // not owned
  CTSObject* ts_object_ = nullptr;  // not owned
};

namespace okapa {

// The failure of a certificate-check answer: it travels to the caller's catch-all, which
// writes the internal-error output.
class SignCheckError : public PlatformError {
 public:
  // E_FAIL: the answer, not the platform, was at fault.
  static constexpr uint32_t kFail = 0x80004005;
  explicit SignCheckError(const std::string& what) : PlatformError(kFail, what) {}
};

}  // namespace okapa

// The answer to a certificate check (Cmd 1, SubCmd 8), written as one output record.
class CResultCASignCheck : public CResult {
 public:
  // Writes record 0 of envelope as F0 = the Row's Code and F1 = its Msg, sets m_nRC to 1 and
  // answers 1. Never answers 0: a missing result or envelope, a failed or unexpected answer, an
  // Info fragment without "/Info/Data/Row" or a Row without Code throws okapa::SignCheckError
  // (after its log line), and a Code that is not a number okapa::PlatformError.
  int Init(CTSResult* result, COutputEnvelope* envelope) override;

  int GetCode() const { return code_; }
  const std::string& GetMsg() const { return msg_; }

 private:
  // The Row element of the Info fragment; throws when there is none.
  okapa::platform::XmlNode LoadRow(const CTSResult& result);
  // Reads Code and Msg from row; 0 when Code is missing (logged).
  int ParseResult(const okapa::platform::XmlNode& row);

  int code_ = 0;
  std::string msg_;
};
