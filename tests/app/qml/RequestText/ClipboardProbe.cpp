// The clipboard as the platform holds it, for views that copy: "ClipboardProbe.text()" reads it
// and "ClipboardProbe.setText(text)" replaces it, with no text control in between that could
// change line breaks or separators on the way.

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace {

class ClipboardProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString text() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void setText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
};

const coffrel::test::ContextObjectRegistration probe(QStringLiteral("ClipboardProbe"),
                                                     [](QQmlEngine* engine) {
                                                         return new ClipboardProbe(engine);
                                                     });

}  // namespace

#include "ClipboardProbe.moc"
