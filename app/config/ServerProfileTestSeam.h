#pragma once
// Test-only seam: lets a test program point the console at stand-ins on free ports.
// The program never includes this header.
//
// Typical use, once per process before anything asks for the active profile (in the test
// program's main, or in a suite set-up guarded by a static):
//
//     ServerProfile p = builtInServerProfile(/*test=*/true);
//     const QByteArray api = QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1();
//     p.apiBaseUrl = api.constData();
//     ASSERT_TRUE(installServerProfileForTesting(p));
//
// Threading: any thread; the install must happen before the first currentServerProfile() call.

#include "app/config/ServerProfile.h"

// Makes a copy of `profile` (every text copied; the caller's buffers may go afterwards) the
// active profile of this process and the record serverProfileById() returns for its id.
// Returns false and changes nothing once the active profile has been chosen, unless the active
// profile already has exactly these values (so installing the same record twice is harmless).
[[nodiscard]] bool installServerProfileForTesting(const ServerProfile& profile);

// The record the build settings give for "test" (test = true) or "prod", whatever is
// installed: the starting point for a record to install.
const ServerProfile& builtInServerProfile(bool test);

// Makes `url` the customer-service chat base URL that builtInSettings() (and so
// AppConfig::customerServiceUrl()) returns from now on; the other built-in values stay. The text
// is copied. Records returned before keep their old values. May be called again at any time.
void installCustomerServiceUrlForTesting(const char* url);
