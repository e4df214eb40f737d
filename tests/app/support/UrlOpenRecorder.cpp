/*
 * Puts itself in place of the desktop's handlers for three schemes while it lives; Qt finds the
 * slot by its name as text, so renaming openUrl would still compile.
 */
#include "tests/app/support/UrlOpenRecorder.h"

#include <QDesktopServices>

namespace coffrel::test {

namespace {
constexpr const char* kSchemes[] = {"file", "http", "https"};
}

UrlOpenRecorder::UrlOpenRecorder(QObject* parent) : QObject(parent) {
    for (const char* scheme : kSchemes) {
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
    }
}

UrlOpenRecorder::~UrlOpenRecorder() {
    for (const char* scheme : kSchemes) {
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
}

void UrlOpenRecorder::openUrl(const QUrl& url) {
    m_opened.append(url);
}

}  // namespace coffrel::test
