/*
 * Apartments do nothing on POSIX; only a process-wide hold count is kept, so holds and releases
 * must pair.
 */
#include <atomic>

#include "platform/apartment.h"

namespace okapa::platform {
namespace {

std::atomic<int> g_holds{0};

}  // namespace

int EnterSingleThreadedApartment() { return 0; }
void LeaveApartment() {}

bool HoldProcessApartment() {
  ++g_holds;
  return true;
}
void ReleaseProcessApartment() { --g_holds; }
bool ProcessApartmentHeld() { return g_holds.load() > 0; }

}  // namespace okapa::platform
