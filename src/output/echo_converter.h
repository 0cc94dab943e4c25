#pragma once
// The echo converters: when a caller chose echo type 3, an order is signed as a compact
// legacy line built from its parameters instead of the request's own text to sign. One line
// per parameter set, "|" between lines; a line is "KEL", the market letter ("S" stock, "F"
// futures/options, "G" Hong Kong), the order's fields, the broker's time stamp and this
// machine's address, all joined by "_".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCQuorApp;
class CTSParamSet;
struct CTSAccountEntry;

namespace okapa {

// What a line takes from outside the request: the broker's clock and this machine's
// address, both known to the transport component, and the milliseconds of the local clock.
// An empty serverTime or localAddress stands for a missing transport: its token is empty.
struct EchoSources {
  std::function<int64_t()> serverTime;        // seconds since 1970-01-01 00:00 UTC
  std::function<std::string()> localAddress;  // the transport's address text
  std::function<int()> localMillis;           // 0...999; the system clock's when empty
};

// The sources of a transport object, which must outlive their use; none for a null one.
EchoSources TransportEchoSources(CCQuorApp* transport);

namespace echo {
struct LineKind;
}  // namespace echo

}  // namespace okapa

// One conversion, on the signing thread's stack. It reads the parameter sets it was given
// (they must outlive it) and calls the sources; nothing else.
class CEchoConverter {
 public:
  CEchoConverter(int echoType, okapa::EchoSources sources);

  // Takes the parameter sets to convert, in order: the request's one set or the sets of one
  // order block. A null entry is a set without lists, refused when it is converted. 1; 0
  // (nothing taken) unless the echo type is 3.
  int Load(const std::vector<const CTSParamSet*>& sets);

  // Appends the line of every loaded set to out for the command cmd/subCmd, written for
  // account (its ID with every '-' removed; its Type chooses the market of an order block).
  // 1 when every set gave its line. 0 when the echo type is not 3, the account is null, the
  // command has no line (or an order block's account Type is not 1, 2 or 3), or a set is
  // null or holds fewer values than its line reads; out then keeps the lines of the sets
  // before the failing one. The extra values that the order-block cancel requests do not
  // carry are read as empty texts.
  int MakeEchoText(int cmd, int subCmd, std::string& out, const CTSAccountEntry* account) const;

 private:
  int Convert(const okapa::echo::LineKind& kind, const CTSAccountEntry& account,
              std::string& out) const;
  // The broker's time "YYYYMMDDhhmmss" in the local zone followed by the local clock's
  // milliseconds "mmm"; empty without a transport.
  std::string TimeStamp() const;
  // The transport's address text up to its first blank; empty without a transport.
  std::string LocalAddress() const;

  int echo_type_;
  okapa::EchoSources sources_;
  std::vector<const CTSParamSet*> sets_;
};

namespace okapa {

// The converter the library registers with SetEchoTextFn (an EchoTextFn): one
// CEchoConverter over sets, with the transport that the source given to
// SetEchoTransportSource answers at that moment. Throws only std::bad_alloc.
int MakeEchoLines(int echoType, int cmd, int subCmd, const std::vector<const CTSParamSet*>& sets,
                  const CTSAccountEntry* account, std::string& out);

// Where MakeEchoLines finds the transport: source answers the trade service object's
// transport while the library is started and null otherwise. An empty source (the initial
// state) means there is no transport. Thread-safe.
void SetEchoTransportSource(std::function<CCQuorApp*()> source);

}  // namespace okapa
