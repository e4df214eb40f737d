#pragma once
// What other context objects of a program that compiles in MainWindowFixture.cpp need of it.

namespace coffrel::test {

// Starts the stand-ins and installs their profile (startSsoStandins), then makes the private
// home in which the window's objects keep their data, once per process (later calls return at
// once). Call it before making an object that reads the profile or the data root, whatever the
// order in which the program makes its context objects.
void prepareMainWindowFixture();

}  // namespace coffrel::test
