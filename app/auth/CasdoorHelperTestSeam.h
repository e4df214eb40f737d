#pragma once
// Test-only seam of CasdoorHelper. The program never includes this header.
// Threading: the GUI thread, like CasdoorHelper.

// Sets the interval of the sign-in watchdog (30000 ms in the program). Call it while no sign-in
// is in flight: a running watchdog would start over with the new interval.
void setCasdoorLoginWatchdogIntervalForTesting(int ms);
