#pragma once
// InterfaceTexts: the QML singleton "InterfaceTexts" of Coffrel.Pages. LanguageManager installs
// its catalogues application-wide, but a QML engine evaluates qsTr texts again only when it is
// told to; the settings page tells its engine right after a language switch, so that every
// visible text follows at once.
//
// Threading: GUI thread (called from QML). Ownership: one instance per engine, owned by it.

#include <QtQml/qqmlregistration.h>
#include <QObject>

class InterfaceTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Re-evaluates every translated text of the engine this singleton belongs to.
    Q_INVOKABLE void retranslate() const;
};
