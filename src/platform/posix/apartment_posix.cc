#include "platform/apartment.h"

namespace okapa::platform {

int EnterSingleThreadedApartment() { return 0; }
int EnterMultiThreadedApartment() { return 0; }
void LeaveApartment() {}

}  // namespace okapa::platform
