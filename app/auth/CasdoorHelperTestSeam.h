#pragma once
// Test-only seam of CasdoorHelper. The program never includes this header.
// Threading: the GUI thread, like CasdoorHelper.

// Sets the interval of the sign-in watchdog (30000 ms in the program). A watchdog that is
// running keeps its old deadline; the new interval applies from the next accepted code.
void setCasdoorLoginWatchdogIntervalForTesting(int ms);
