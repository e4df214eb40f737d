// "CoreNameRule": the core's own rule for security domain names (vesta::ops::ValidateDomainName),
// so that the security domain form's tests can run both rules over one table of names and
// check that the page refuses exactly what the core would refuse.
//
// Threading: GUI thread. Ownership: one per engine, parented to it.

#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>

#include "common/Notification.h"
#include "core/ops/InputRules.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace {

class CoreNameRule : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // {accepted, reason} for `name` as the core sees it: the console bridge trims the name
    // (QString::trimmed) before the operation's rule, which does not trim. The reason is
    // "length", "characters" or, when accepted, "".
    Q_INVOKABLE QVariantMap check(const QString& name) const {
        vesta::Notification error;
        const bool accepted = vesta::ops::ValidateDomainName(name.trimmed(), &error);
        QString reason;
        if (!accepted) {
            switch (error.Code()) {
                case vesta::Notification::kDomainNameLengthInvalid:
                    reason = QStringLiteral("length");
                    break;
                case vesta::Notification::kDomainNameCharsInvalid:
                    reason = QStringLiteral("characters");
                    break;
                default:
                    reason = QStringLiteral("other");
                    break;
            }
        }
        return {{QStringLiteral("accepted"), accepted}, {QStringLiteral("reason"), reason}};
    }
};

const coffrel::test::ContextObjectRegistration rule(QStringLiteral("CoreNameRule"),
                                                    [](QQmlEngine* engine) -> QObject* {
                                                        return new CoreNameRule(engine);
                                                    });

}  // namespace

#include "CoreNameRule.moc"
