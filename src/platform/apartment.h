#pragma once
// The COM apartment of the calling thread, where the platform has one (Windows); elsewhere
// entering and leaving succeed and do nothing.

namespace okapa::platform {

// Joins the calling thread to a single-threaded apartment of its own. Returns 0 or a
// positive code when the thread is in an apartment (also when it already was), a negative
// code on failure. Every successful call is matched by one LeaveApartment on the same thread.
int EnterSingleThreadedApartment();
// Joins the calling thread to the process's multithreaded apartment, with the same result
// and balancing rule.
int EnterMultiThreadedApartment();
void LeaveApartment();

}  // namespace okapa::platform
