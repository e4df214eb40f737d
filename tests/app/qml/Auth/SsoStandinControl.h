#pragma once
// What other context objects of a program that compiles in SsoStandinControl.cpp need of it.

namespace coffrel::test {

// Starts the single-sign-on and service stand-ins and installs the profile that points the
// console at them, once per process (later calls return at once); stops the process on failure.
// Call it before anything reads the active server profile (PathManager, AppConfig,
// ArrearsManager...), whatever the order in which a program's context objects are made.
void startSsoStandins();

}  // namespace coffrel::test
