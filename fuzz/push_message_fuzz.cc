// Message data pushed by a message server (control-character messages: header fields, one
// 0x05, body fields), as the transport delivers it to the trade service object: parsed into a
// report record and written. No hub is attached, so the record goes nowhere further.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ts_object.h"
#include "fuzz_input.h"
#include "support/no_destructor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No transport is loaded: the object only reads what it is given.
  static okapa::NoDestructor<CTSObject> object(nullptr, nullptr, "fuzz");
  const std::string text = okapa::fuzz::CText(data, size);
  object->OnMsgData("MSG-S1", "GRP-S-1", text.c_str());
  return 0;
}
