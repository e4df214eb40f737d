// A context object registered the way test programs publish their fakes.

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace {

// A fixed greeting with no setter: a view that reads "published" through the name proves that the
// registration below reached its engine.
class RunnerProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString greeting READ greeting CONSTANT)
public:
    using QObject::QObject;
    QString greeting() const { return QStringLiteral("published"); }
};

const coffrel::test::ContextObjectRegistration probe(QStringLiteral("RunnerProbe"),
                                                     [](QQmlEngine* engine) {
                                                         // The engine becomes the QObject parent, so the
                                                         // probe is deleted with it and needs no other owner.
                                                         return new RunnerProbe(engine);
                                                     });

}  // namespace

#include "RunnerProbe.moc"
