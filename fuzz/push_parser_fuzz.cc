// Pushed data as the message servers might send it, whatever its length or bytes: instant
// data (the first input byte chooses a kind, or none) and control-character messages.

#include <cstddef>
#include <cstdint>
#include <string>

#include "notify/push_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kKinds[] = {"02", "03", "04", "06", ""};
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  CPushParser instant;
  if (instant.ParseInstantData(kKinds[data[0] % 5] + rest, "AID")) {
    std::string record;
    instant.WriteRecord(record);
  }

  std::unique_ptr<PushFieldMap> header = CPushParser::ParseMessageHeader(rest);
  std::unique_ptr<PushFieldMap> body = CPushParser::ParseMessageFields(rest);
  if (header && body) {
    const auto kind = header->find(5);
    CPushParser message;
    if (message.ParseMessageBody(body.get(), kind == header->end() ? "" : kind->second, "AID")) {
      std::string record;
      message.WriteRecord(record);
    }
  }
  return 0;
}
