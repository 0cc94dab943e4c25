// A request document as the library sends it to the broker simulator, answered by an engine
// on the built-in fixture. Each input gets a fresh engine, so that orders placed by earlier
// inputs do not pile up.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "sim/engine.h"
#include "sim/fixture.h"

namespace {

const okapa::sim::Fixture& BuiltinFixture() {
  static const okapa::sim::Fixture fixture = [] {
    okapa::sim::Fixture parsed;
    std::string error;
    if (!okapa::sim::ParseFixture(okapa::sim::BuiltinFixtureText(), &parsed, &error)) {
      __builtin_trap();
    }
    return parsed;
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  okapa::sim::Engine engine(BuiltinFixture());
  const std::string answer = engine.Answer(okapa::fuzz::CText(data, size));
  if (answer.empty()) __builtin_trap();  // every request is answered
  return 0;
}
