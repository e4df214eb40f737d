#pragma once
// Stands in for LanguageManager on the settings page: English always, its choice locked or not,
// and a switch that changes nothing.
//
// Threading: GUI thread.

#include <QObject>
#include <QString>

namespace coffrel::test {

class FixedLanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage CONSTANT)
    Q_PROPERTY(bool languageLocked READ languageLocked CONSTANT)

public:
    explicit FixedLanguageManager(bool locked, QObject* parent = nullptr)
        : QObject(parent), m_locked(locked) {}

    QString currentLanguage() const { return QStringLiteral("en"); }
    bool languageLocked() const { return m_locked; }
    Q_INVOKABLE void switchLanguage(const QString&) {}

private:
    bool m_locked;
};

}  // namespace coffrel::test
