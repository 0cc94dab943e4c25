#pragma once
// The simulated broker's check of certificate signatures: an order of an account whose
// certificate requires signing (VerifyCA 1) must carry a CA block whose signed text is this
// request's own and, when the fixture gives the certificate (CertFile), whose signature that
// certificate made. The certificate check (Cmd 1 SubCmd 8) verifies the same way for any
// account. sim/README.md, "Signed orders", describes the rules. Stateless and thread-safe.

#include <string>

#include "sim/fixture.h"

namespace okapa::platform {
class XmlNode;
}

namespace okapa::sim {

// ErrCode of an order refused for its signature (Result Code -1), and the Code of a failed
// certificate check's Row.
constexpr char kErrBadSignature[] = "7007";
constexpr int kBadSignatureCode = 7007;

// Whether requests of cmd/sub_cmd are orders that a signing account must sign: new, modify
// and cancel orders of the three markets and the order-block cancels.
bool IsSignedOrder(int cmd, int sub_cmd);

// Empty when the order request (Request element) may be handled: it is not a signed kind, its
// account does not sign, or every signature it must carry is good (an order-block cancel
// carries one per block). Otherwise the refusal, an error result with kErrBadSignature whose
// Desc says what is wrong (and which block).
std::string CheckOrderSignatures(const Fixture& fixture, int cmd, int sub_cmd,
                                 const platform::XmlNode& request);

// The Info fragment answering a certificate check (P0 the CAKey, P1 the text to sign, and the
// CA block of the request's account): <Info><Data><Row Code='0' Msg='OK'/></Data></Info> when
// the signature is good, Code kBadSignatureCode (9992 for an account that is not in the
// fixture) and the reason otherwise.
std::string SignCheckInfo(const Fixture& fixture, const platform::XmlNode& request);

}  // namespace okapa::sim
