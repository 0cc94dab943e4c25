#pragma once
// The parsed answer of the trading service: one XML result document read once, right after it
// arrives, into its code, error, server time, Info fragment, summary and records. Typed
// results read these pieces and never the XML itself.
//
// REQUIRES: a result document, its records and its details are used by one thread at a time
// (the thread that parses the answer and writes the output). Nothing here is shared.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/xml.h"

namespace okapa {

// The numbered fields of one result element: field i is its attribute "F<i>". The first
// field asked for reads all of the element's fields in one pass into one buffer, so a typed
// result reading dozens of fields costs one walk over the attributes.
class ResultFields {
 public:
  // Binds the element; texts handed out for a previous element are freed.
  void Reset(const platform::XmlNode& element);
  const platform::XmlNode& element() const { return element_; }

  // Field i, or null for a negative index, no element or an absent attribute. The text
  // stays valid until the next Reset or the destruction of this object.
  const char* Get(int i);
  // Get converted as strtol does in base 10, clamped to 32 bits; 0 when absent.
  int GetInt(int i);

 private:
  // Fields numbered beyond this are not kept in the table: a hostile name such as
  // "F99999999" must not make it huge. They are looked up one by one when asked for.
  static constexpr size_t kTableLimit = 4096;
  // About as many fields as the records of order lists carry.
  static constexpr size_t kTypicalFields = 48;

  void Load();
  const char* GetBeyondTable(int i);

  platform::XmlNode element_;
  bool loaded_ = false;
  // Every field's text followed by a NUL; filled once per element and never grown after,
  // so the pointers handed out stay put.
  std::vector<char> values_;
  // Offset in values_ of field i's text, or -1 when the element has no such field.
  std::vector<int64_t> starts_;
  // Fields beyond the table that were asked for, each read once; a map keeps each text where
  // it is.
  std::map<int, std::string> beyond_;
};

}  // namespace okapa

// One sub-row of a record: the record element's child "Detail".
class CTSDetail {
 public:
  CTSDetail() = default;
  CTSDetail(const CTSDetail&) = delete;
  CTSDetail& operator=(const CTSDetail&) = delete;
  virtual ~CTSDetail();

  // Keeps a counted reference to element (which keeps its document alive). 1; 0 for a
  // null node or one that is not an element.
  int Load(const okapa::platform::XmlNode& element);
  // Field i of the element (attribute "F<i>"); null when absent or i < 0. The text lives as
  // long as this detail.
  const char* GetField(int i) { return fields_.Get(i); }
  // GetField read as a base-10 integer; 0 when absent.
  int GetFieldInt(int i) { return fields_.GetInt(i); }

 private:
  okapa::ResultFields fields_;
};

// One row of a result: the Summary element, a Record element, or a Record of an order block,
// with its details.
class CTSRecord {
 public:
  CTSRecord() = default;
  CTSRecord(const CTSRecord&) = delete;
  CTSRecord& operator=(const CTSRecord&) = delete;
  virtual ~CTSRecord();

  // Keeps a counted reference to element and loads its "Detail" children in document order
  // (a detail that fails is logged and skipped). 1; 0 for a null node or a non-element.
  int Load(const okapa::platform::XmlNode& element);
  // As CTSDetail::GetField / GetFieldInt.
  const char* GetField(int i) { return fields_.Get(i); }
  int GetFieldInt(int i) { return fields_.GetInt(i); }

  int GetDetailCount() const { return static_cast<int>(details_.size()); }
  // Detail i, or null when i is outside 0...count-1. Owned by this record.
  CTSDetail* GetDetail(int i) const;

 private:
  void LoadDetails(const okapa::platform::XmlNode& element);

  okapa::ResultFields fields_;
  std::vector<std::unique_ptr<CTSDetail>> details_;
};

// A result document. Created empty by the request that owns it, filled once by Init.
class CTSResult {
 public:
  CTSResult() = default;
  CTSResult(const CTSResult&) = delete;
  CTSResult& operator=(const CTSResult&) = delete;
  virtual ~CTSResult();

  // Stores cmd, subCmd and text and parses text. 1 once the text parsed into a document with
  // a root element (whatever the document holds); 0 for a null or empty text or malformed XML
  // (logged). Missing parts leave their fields at their initial values. Throws only
  // std::bad_alloc.
  int Init(int cmd, int subCmd, const char* text);

  int GetCmd() const { return cmd_; }
  int GetSubCmd() const { return sub_cmd_; }
  // "/Result/@Code"; 0 when absent or not an integer.
  int GetCode() const { return code_; }
  // Children "ClientError", "ErrCode" and "Desc" of "/Result/Error".
  int GetClientError() const { return client_error_; }
  const std::string& GetErrCode() const { return err_code_; }
  const std::string& GetDesc() const { return desc_; }
  // Child "ServerTime" of "/Result/Data".
  const std::string& GetServerTime() const { return server_time_; }
  // "/Result/Data/Info" serialised with its own tag; the layout of the serialisation is the
  // platform DOM's, so readers parse it again rather than compare it as text.
  const std::string& GetInfo() const { return info_; }
  // The whole result text as received.
  const std::string& GetText() const { return text_; }
  // The account the call was made for; set by the request.
  const std::string& GetAID() const { return aid_; }
  void SetAID(const std::string& aid) { aid_ = aid; }

  // "/Result/Data/Summary", or null. Owned by this document.
  CTSRecord* GetSummary() const { return summary_.get(); }
  // The Record children of "/Result/Data/Records" that loaded, numbered from 0 in document
  // order.
  int GetRecordCount() const { return static_cast<int>(records_.size()); }
  // 1 and out = record i when 0 <= i < count and the slot holds one; otherwise 0 (out is set
  // to null for an empty slot in range and left untouched out of range).
  int GetRecord(int i, CTSRecord*& out) const;

 protected:
  // Steps shared with the multi-order document: stores the call and text, then parses it.
  // The document element, or a null node (failure_line logged on malformed XML).
  okapa::platform::XmlNode Load(int cmd, int subCmd, const char* text, const char* failure_line);
  // Reads every part of the document, in the order the format defines.
  void ReadDocument(const okapa::platform::XmlNode& root);

 private:
  void ReadCode(const okapa::platform::XmlNode& root);
  void ReadError(const okapa::platform::XmlNode& root);
  void ReadData(const okapa::platform::XmlNode& root);
  void ReadInfo(const okapa::platform::XmlNode& root);
  void ReadSummary(const okapa::platform::XmlNode& root);
  void ReadRecords(const okapa::platform::XmlNode& root);

  int cmd_ = 0;
  int sub_cmd_ = 0;
  int code_ = 0;
  int client_error_ = 0;
  std::string err_code_;
  std::string desc_;
  std::string info_;
  std::string server_time_;
  std::unique_ptr<CTSRecord> summary_;
  std::vector<std::unique_ptr<CTSRecord>> records_;
  std::string text_;
  std::string aid_;
};

// The answer to a multi-order request: a result document plus one order block per order
// block of the request ("/Result/Data/OrderBlocks/OrderBlock").
class CTSResultX : public CTSResult {
 public:
  CTSResultX() = default;
  ~CTSResultX() override;

  // As CTSResult::Init, then reads the order blocks. A block lacking its "id" or "mk"
  // attribute ends the block reading (the blocks before it stay); the answer is still 1 once
  // the document parsed.
  int Init(int cmd, int subCmd, const char* text);

  int GetBlockCount() const { return static_cast<int>(blocks_.size()); }
  // market = 1 for a block whose "mk" is "S", 2 for "F", -1 for anything else and for i
  // outside 0...count-1.
  void GetBlockMarket(int i, int& market) const;
  // The number of records of block i; -1 when i is out of range.
  int GetBlockRecordCount(int i) const;
  // 1 and out = record j of block i when both are in range and the slot holds one; else 0.
  int GetBlockRecord(int i, int j, CTSRecord*& out) const;

 private:
  struct OrderBlock {
    std::string id;  // kept with the block; nothing reads it yet
    std::string mk;
    std::vector<std::unique_ptr<CTSRecord>> records;
  };

  // 1 when every block was read; 0 when the reading stopped early.
  int ReadOrderBlocks(const okapa::platform::XmlNode& root);
  // The block element's block, or null when it lacks "id" or "mk".
  static std::unique_ptr<OrderBlock> ReadBlock(const okapa::platform::XmlNode& element);

  std::vector<std::unique_ptr<OrderBlock>> blocks_;
};
