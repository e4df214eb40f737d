#pragma once

#include <QDir>
#include <QObject>
#include <QString>

#include "app/bridge/VestaBridge.h"

namespace coffrel::test {

// The console bridge as start-up makes it: the meta database and the user databases under
// "vesta" of the per-server data root, the service's address from the profile, the database
// key from the secrets service; initialised before it is handed out.
inline VestaBridge* makeStartupLikeBridge(const QString& serverDataRoot, QObject* parent) {
    const QString dataRoot = serverDataRoot + QStringLiteral("/vesta");
    if (!QDir().mkpath(dataRoot)) {
        qFatal("no data folder %s", qPrintable(dataRoot));
    }
    auto* made = new VestaBridge(dataRoot + QStringLiteral("/meta.db"), dataRoot, QString(),
                                 QString(), parent);
    made->initialize();
    return made;
}

}  // namespace coffrel::test
