#pragma once
// The COM apartments the library's threads work in, where the platform has them (Windows);
// elsewhere every call succeeds and does nothing.

namespace okapa::platform {

// Joins the calling thread to a single-threaded apartment of its own. Returns 0 or a
// positive code when the thread is in an apartment (also when it already was), a negative
// code on failure. Every successful call is matched by one LeaveApartment on the same thread.
int EnterSingleThreadedApartment();
void LeaveApartment();

// Keeps the process's multithreaded apartment in being from start-up to shut-down, whichever
// threads those run on: a thread outside any apartment (a caller's, one of the library's) uses
// COM as a member of it meanwhile, and no caller's thread is joined to anything. Holds are
// counted, and each successful HoldProcessApartment is matched by one
// ReleaseProcessApartment, from any thread; the last one ends the apartment's hold (it waits
// for a helper thread). False when the hold cannot be made. Thread-safe.
bool HoldProcessApartment();
void ReleaseProcessApartment();
// Whether a hold is in force: the library is started and its threads may run.
bool ProcessApartmentHeld();

}  // namespace okapa::platform
