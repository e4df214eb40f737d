#pragma once
// Test-only seams of VestaBridge. The program never includes this header.
//
//     setVestaSessionKeyTimeoutForTesting(std::chrono::milliseconds(1500));
//     setVestaSyncIntervalForTesting(std::chrono::milliseconds(50));
//     VestaBridge bridge(...);
//
// Threading: the GUI thread, while no bridge is inside setCurrentUser.

#include <QList>
#include <QStringList>
#include <chrono>

// The time limit of the key request of every session a bridge creates from now on (forwarded
// through UserAssets::SetCredentialTimeout); zero or less: the session's own default (30 s).
void setVestaSessionKeyTimeoutForTesting(std::chrono::milliseconds timeout);

// The sync timer's interval of bridges constructed from now on; zero or less: 15000 ms.
void setVestaSyncIntervalForTesting(std::chrono::milliseconds interval);

// The texts the loaders give these times (formatTimestamp inside one load), in order.
QStringList vestaLoadTimeTextsForTesting(const QList<quint64>& values);

class VestaBridge;
// Forgets the lists and maps the bridge handed out, so that its next loads read and build them
// anew whatever the tables' stamps (for a benchmark of the reads, or a database changed behind
// the session's back).
void vestaForgetHandedListsForTesting(VestaBridge& bridge);
