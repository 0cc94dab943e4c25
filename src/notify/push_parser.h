#pragma once
// Pushed order and match reports turned into one output record: instant data (a two-character
// kind and a fixed-width payload) and control-character messages (numbered fields). Either way
// the record starts with the account's AID (F0) and the kind (F1), and is written without the
// result header. Pushed data comes from the network: every cut is bounded by the data's own
// length, whatever the data holds.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "output/output_envelope.h"

// Field number -> value (trimmed) of a control-character message; the first occurrence of a
// number wins.
using PushFieldMap = std::map<uint32_t, std::string>;

// One pushed message on the stack of the thread that delivered it.
class CPushParser : public COutputEnvelope {
 public:
  // Builds the record of instant data (bytes, NULs allowed). 1; 0 for data shorter than the
  // kind, an unknown kind or a payload shorter than its kind needs. Kinds "03" and "04" count
  // the reported order against the account's stock or futures limit.
  int ParseInstantData(const std::string& data, const std::string& aid);
  // Builds the record of a message body. 1; 0 for no map, an empty map or an unknown kind.
  int ParseMessageBody(const PushFieldMap* body, const std::string& kind, const std::string& aid);
  // The header fields (before the first 0x05) of a message; null when there is no 0x05 after
  // the first byte.
  static std::unique_ptr<PushFieldMap> ParseMessageHeader(const std::string& text);
  // The body fields (after the one 0x05) of a message; null without exactly one 0x05 after
  // the first byte, or with an empty body.
  static std::unique_ptr<PushFieldMap> ParseMessageFields(const std::string& text);

  // The record as text, without the result header.
  void WriteRecord(std::string& out) { WriteRecordsOnly(out); }
  const std::string& GetAID() const { return m_strAID; }

 private:
  void Start(const std::string& aid, const std::string& kind);
  void Add(const std::string& text) { AddField(0, text); }

  std::string m_strAID;
};
