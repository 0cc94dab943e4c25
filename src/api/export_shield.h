#pragma once
// Keeps exceptions inside the library: an export runs its body through one of these and
// answers its failure result when the body throws.

namespace okapa {

template <typename Body>
auto Shielded(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

template <typename Body>
void ShieldedVoid(Body body) {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace okapa
