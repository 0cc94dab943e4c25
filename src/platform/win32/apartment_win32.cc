#include <windows.h>
#include <objbase.h>

#include "platform/apartment.h"

namespace okapa::platform {

int EnterSingleThreadedApartment() {
  // S_FALSE (already initialised) counts as success and is balanced like S_OK.
  return static_cast<int>(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

int EnterMultiThreadedApartment() {
  return static_cast<int>(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void LeaveApartment() { CoUninitialize(); }

}  // namespace okapa::platform
