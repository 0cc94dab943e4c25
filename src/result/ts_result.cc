/*
 * Turns the XML text of one command's result into a CTSResult: the code, the error, the server
 * time, the Info XML, an optional summary and the records, each record a CTSRecord with its Detail
 * children. Field values are attributes named F and a number, read lazily through ResultFields:
 * the first Get below kTableLimit copies every such attribute into one buffer indexed by number,
 * while higher numbers are read one by one and kept apart. CTSResultX reads the same document and
 * then the OrderBlocks list, each block a market code, an id and its own records. Init must
 * succeed before the getters mean anything.
 */
#include "result/ts_result.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "result/result_fields.h"
#include "support/log.h"
#include "support/xml_doc.h"

using okapa::platform::XmlNode;
using okapa::platform::XmlNodeList;

namespace okapa {

// Nothing is read here; the next Get loads from the new element, so pointers handed out for the
// previous element are no longer valid.
void ResultFields::Reset(const XmlNode& element) {
  element_ = element;
  loaded_ = false;
  values_.clear();
  starts_.clear();
  beyond_.clear();
}

namespace {

// The number of a field's attribute name: "F0", or "F" and digits without a leading zero (so
// that each field has exactly one name); -1 for any other name.
long FieldNumber(std::string_view name, size_t limit) {
  // "F0" gives 0, "F12" gives 12, while "F07", "F" and "Fx" give -1, so no two names share a slot.
  if (name.size() < 2 || name[0] != 'F' || (name[1] == '0' && name.size() > 2)) return -1;
  size_t number = 0;
  for (size_t k = 1; k < name.size(); ++k) {
    if (name[k] < '0' || name[k] > '9') return -1;
    number = number * 10 + static_cast<size_t>(name[k] - '0');
    // Checking inside the loop stops a long digit run before it can overflow; a number at or
    // beyond limit is rejected here and served by GetBeyondTable instead.
    if (number >= limit) return -1;
  }
  return static_cast<long>(number);
}

}  // namespace

void ResultFields::Load() {
  loaded_ = true;
  // Room for a typical record at once; offsets, not pointers, while the buffer still grows.
  starts_.assign(kTypicalFields, -1);
  values_.reserve(kTypicalFields * 8);
  element_.ForEachAttribute([this](std::string_view name, std::string_view value) {
    const long number = FieldNumber(name, kTableLimit);
    if (number < 0) return;
    if (starts_.size() <= static_cast<size_t>(number)) {
      // Grows at least to the new number and otherwise doubles: a 16-slot table meeting F40 grows
      // to 41 slots, meeting F20 to 32.
      starts_.resize(std::max(static_cast<size_t>(number) + 1, 2 * starts_.size()), -1);
    }
    // The offset is taken before the value is appended, and the trailing NUL lets Get hand out the
    // value as a C string; -1 in starts_ marks a number with no attribute.
    starts_[number] = static_cast<int64_t>(values_.size());
    values_.insert(values_.end(), value.begin(), value.end());
    values_.push_back('\0');
  });
}

const char* ResultFields::GetBeyondTable(int i) {
  auto kept = beyond_.find(i);
  if (kept != beyond_.end()) return kept->second.c_str();
  std::string value;
  // A missing field is not kept, so each later ask reads the element again and again answers null.
  if (!GetXmlAttr(element_, ("F" + std::to_string(i)).c_str(), value)) return nullptr;
  return beyond_.emplace(i, std::move(value)).first->second.c_str();
}

const char* ResultFields::Get(int i) {
  // A negative index or a null element answers null, the same as a field that is absent.
  if (i < 0 || element_.IsNull()) return nullptr;
  const size_t index = static_cast<size_t>(i);
  if (index >= kTableLimit) return GetBeyondTable(i);
  if (!loaded_) Load();
  if (index >= starts_.size() || starts_[index] < 0) return nullptr;
  // values_ no longer grows once Load is done, so the pointer holds until the next Reset.
  return values_.data() + starts_[index];
}

int ResultFields::GetInt(int i) { return FieldInt(Get(i)); }

}  // namespace okapa

namespace {

// Every child element of parent with the tag name, in document order, loaded as T. An item
// that does not load, or whose creation throws, is logged and skipped, so the rows after it
// keep their order.
template <typename T>
void LoadChildren(const XmlNode& parent, const char* name, const char* failed_line,
                  const char* exception_line, std::vector<std::unique_ptr<T>>* out) {
  // A skipped row shifts the later ones up: of three records with the second failing, two are kept
  // and index 1 is the third.
  XmlNodeList list = parent.SelectAll(name);
  for (size_t i = 0; i < list.Length(); ++i) {
    try {
      auto item = std::make_unique<T>();
      if (item->Load(list.Item(i))) {
        out->push_back(std::move(item));
      } else {
        g_Log(okapa::kLogError).Write("%s", failed_line);
      }
    } catch (...) {
      g_Log(okapa::kLogError).Write("%s", exception_line);
    }
  }
}

}  // namespace

CTSDetail::~CTSDetail() = default;

int CTSDetail::Load(const XmlNode& element) {
  // Only element nodes load; anything else answers 0 and the caller logs and skips it.
  if (!element.IsElement()) return 0;
  fields_.Reset(element);
  return 1;
}

CTSRecord::~CTSRecord() = default;

int CTSRecord::Load(const XmlNode& element) {
  if (!element.IsElement()) return 0;
  fields_.Reset(element);
  // Details are cleared and read again on every Load, so reloading a record does not add to its
  // old details.
  LoadDetails(element);
  return 1;
}

void CTSRecord::LoadDetails(const XmlNode& element) {
  details_.clear();
  LoadChildren(element, "Detail", "CTSResult::ParseRecords() init detail failed.",
               "CTSResult::ParseRecords() create detail exception.", &details_);
}

CTSDetail* CTSRecord::GetDetail(int i) const {
  // An index outside the details answers null.
  if (i < 0 || i >= GetDetailCount()) return nullptr;
  return details_[static_cast<size_t>(i)].get();
}

CTSResult::~CTSResult() = default;

int CTSResult::Init(int cmd, int subCmd, const char* text) {
  // A null or empty text answers 0 without a log line; a parse failure logs the given line.
  XmlNode root = Load(cmd, subCmd, text, "CTSResult::Init() LoadXML failed.");
  if (root.IsNull()) return 0;
  ReadDocument(root);
  return 1;
}

XmlNode CTSResult::Load(int cmd, int subCmd, const char* text, const char* failure_line) {
  if (text == nullptr || *text == '\0') return XmlNode();
  // The command numbers and the text are stored before parsing, so they hold even when the text
  // fails to parse.
  cmd_ = cmd;
  sub_cmd_ = subCmd;
  text_ = text;
  CXmlDoc doc;
  if (!doc.LoadXML(text)) {
    g_Log(okapa::kLogError).Write("%s", failure_line);
    return XmlNode();
  }
  // The element keeps the parsed tree alive after doc is gone.
  return doc.root();
}

void CTSResult::ReadDocument(const XmlNode& root) {
  // Each step clears what it fills before reading, so a second Init does not mix in values of the
  // previous document.
  ReadCode(root);
  ReadError(root);
  ReadData(root);
  ReadInfo(root);
  ReadSummary(root);
  ReadRecords(root);
}

int CTSResult::GetRecord(int i, CTSRecord*& out) const {
  // On an index out of range, out is left untouched and 0 is returned.
  if (i < 0 || i >= GetRecordCount()) return 0;
  out = records_[static_cast<size_t>(i)].get();
  return out != nullptr ? 1 : 0;
}

void CTSResult::ReadCode(const XmlNode& root) {
  code_ = 0;
  long code = 0;
  // The code stays 0 when the attribute is absent or cannot be read as a number.
  if (GetXmlTextInt(root, "/Result/@Code", &code)) code_ = static_cast<int>(code);
}

void CTSResult::ReadError(const XmlNode& root) {
  err_code_.clear();
  desc_.clear();
  XmlNode error = root.SelectSingle("/Result/Error");
  if (!error.IsElement()) return;
  GetXmlText(error, "ErrCode", err_code_);
  GetXmlText(error, "Desc", desc_);
  long client_error = 0;
  if (GetXmlTextInt(error, "ClientError", &client_error)) {
    client_error_ = static_cast<int>(client_error);
  }
}

void CTSResult::ReadData(const XmlNode& root) {
  server_time_.clear();
  // Any exception while reading the time leaves it empty instead of failing the whole document.
  try {
    XmlNode data = root.SelectSingle("/Result/Data");
    if (data.IsElement()) GetXmlText(data, "ServerTime", server_time_);
  } catch (...) {
    server_time_.clear();
  }
}

void CTSResult::ReadInfo(const XmlNode& root) {
  info_.clear();
  XmlNode info = root.SelectSingle("/Result/Data/Info");
  // The Info element is kept as raw XML text, not parsed further.
  if (info.IsElement()) info_ = info.GetXml();
}

void CTSResult::ReadSummary(const XmlNode& root) {
  // The summary is null when the element is absent or fails to load.
  summary_.reset();
  XmlNode element = root.SelectSingle("/Result/Data/Summary");
  if (!element.IsElement()) return;
  try {
    auto summary = std::make_unique<CTSRecord>();
    if (summary->Load(element)) summary_ = std::move(summary);
  } catch (...) {
    // The summary stays null: a typed result treats it as not sent.
  }
}

void CTSResult::ReadRecords(const XmlNode& root) {
  records_.clear();
  XmlNode records = root.SelectSingle("/Result/Data/Records");
  if (!records.IsElement()) return;
  LoadChildren(records, "Record", "CTSResult::ParseRecords() init record failed.",
               "CTSResult::ParseRecords() create record exception.", &records_);
}

CTSResultX::~CTSResultX() = default;

int CTSResultX::Init(int cmd, int subCmd, const char* text) {
  XmlNode root = Load(cmd, subCmd, text, "CTSResultX::Init() LoadXML fail. ");
  if (root.IsNull()) return 0;
  ReadDocument(root);
  // A block list that stops early still leaves a usable document: the blocks read so far
  // and everything of the single-result part.
  ReadOrderBlocks(root);
  return 1;
}

int CTSResultX::ReadOrderBlocks(const XmlNode& root) {
  blocks_.clear();
  try {
    XmlNode blocks = root.SelectSingle("/Result/Data/OrderBlocks");
    // A document without OrderBlocks is complete: no blocks and success.
    if (blocks.IsNull()) return 1;
    XmlNodeList list = blocks.SelectAll("OrderBlock");
    for (size_t i = 0; i < list.Length(); ++i) {
      std::unique_ptr<OrderBlock> block = ReadBlock(list.Item(i));
      // A block missing its id or mk ends the list: the blocks before it are kept and the ones
      // after it are never read.
      if (block == nullptr) return 0;
      blocks_.push_back(std::move(block));
    }
    return 1;
  } catch (...) {
    g_Log(okapa::kLogError).Write("CTSResultX::ParseRecords() Exception.");
    return 0;
  }
}

std::unique_ptr<CTSResultX::OrderBlock> CTSResultX::ReadBlock(const XmlNode& element) {
  XmlNodeList records = element.SelectAll("Record");
  auto block = std::make_unique<OrderBlock>();
  // Both id and mk must be present, whereas a record that fails to load is only logged and skipped
  // below.
  if (!GetXmlAttr(element, "id", block->id) || !GetXmlAttr(element, "mk", block->mk)) {
    return nullptr;
  }
  for (size_t i = 0; i < records.Length(); ++i) {
    auto record = std::make_unique<CTSRecord>();
    if (record->Load(records.Item(i))) {
      block->records.push_back(std::move(record));
    } else {
      g_Log(okapa::kLogError).Write("CTSResultX::ParseRecords() Init record fail.");
    }
  }
  return block;
}

void CTSResultX::GetBlockMarket(int i, int& market) const {
  // "S" gives 1 and "F" gives 2; any other code, or a block index out of range, gives -1.
  market = -1;
  if (i < 0 || i >= GetBlockCount()) return;
  const std::string& mk = blocks_[static_cast<size_t>(i)]->mk;
  if (mk == "S") {
    market = 1;
  } else if (mk == "F") {
    market = 2;
  }
}

int CTSResultX::GetBlockRecordCount(int i) const {
  // -1 for a bad block index makes the range check in GetBlockRecord reject every j, since no j is
  // both at least 0 and below -1.
  if (i < 0 || i >= GetBlockCount()) return -1;
  return static_cast<int>(blocks_[static_cast<size_t>(i)]->records.size());
}

int CTSResultX::GetBlockRecord(int i, int j, CTSRecord*& out) const {
  const int count = GetBlockRecordCount(i);
  // On failure, out is left untouched.
  if (j < 0 || j >= count) return 0;
  out = blocks_[static_cast<size_t>(i)]->records[static_cast<size_t>(j)].get();
  return out != nullptr ? 1 : 0;
}
