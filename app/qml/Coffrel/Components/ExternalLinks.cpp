/*
 * Passes each address to the process-wide DesktopLinks and relays its two failure signals, so a
 * failure reaches every instance, whichever one asked.
 */
#include "app/qml/Coffrel/Components/ExternalLinks.h"

#include "app/config/DesktopLinks.h"

ExternalLinks::ExternalLinks(QObject* parent) : QObject(parent) {
    connect(&DesktopLinks::instance(), &DesktopLinks::openFailed, this, &ExternalLinks::openFailed);
    connect(&DesktopLinks::instance(), &DesktopLinks::folderOpenFailed, this,
            &ExternalLinks::folderOpenFailed);
}

bool ExternalLinks::open(const QString& address) {
    return DesktopLinks::instance().open(address);
}
