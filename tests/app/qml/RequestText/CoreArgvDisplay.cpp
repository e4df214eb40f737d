// "CoreArgvDisplay": the core's own writing of a command line for an approver
// (vesta::FormatArgvWhitelistDisplay), so that the command-line tests can take argument lists
// through it and check that the dialog and the card draw back exactly those arguments.
//
// Threading: GUI thread. Ownership: one per engine, parented to it.

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include "core/storage/InstanceApply.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace {

class CoreArgvDisplay : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // "argv[<mode>]: <the arguments as the core quotes them>" for `argv` and `match_mode`
    // (0 exact, 1 prefix).
    Q_INVOKABLE QString format(const QStringList& argv, int match_mode) const {
        vesta::ArgvWhitelistSpec whitelist;
        whitelist.argv = argv;
        whitelist.match_mode = match_mode;
        return vesta::FormatArgvWhitelistDisplay(whitelist);
    }
};

const coffrel::test::ContextObjectRegistration display(QStringLiteral("CoreArgvDisplay"),
                                                       [](QQmlEngine* engine) -> QObject* {
                                                           return new CoreArgvDisplay(engine);
                                                       });

}  // namespace

#include "CoreArgvDisplay.moc"
