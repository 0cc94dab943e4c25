#pragma once
// The built-in fixed key text of the URL parameter cipher: the secret the library shares with
// the broker's server that decrypts the getBID.aspx parameter. The library's settings start
// from it, and the broker simulator, which stands in for that server, decrypts with it. A
// header of its own, with nothing else in it, so that both take the one text.

namespace okapa {

inline constexpr char kDefaultUrlCipherKey[] = "5E1B7C3A-92D4-4F60-A8c1-3B7E0D95F2A6";

}  // namespace okapa
