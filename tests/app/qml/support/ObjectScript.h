#pragma once
// The script behind a scripted stand-in of a native context object (the console bridge, the
// single-sign-on client): the stand-in records each call of its invokables in a CallRecorder,
// and an ObjectScript, published beside it as a second context object, lets a QML test or a
// gallery scene read those calls, set what the invokables return and emit any of the stand-in's
// signals.
//
// QML face of ObjectScript (every name below is an invokable):
//   calls()                      [{method, args}] of every call, oldest first
//   callsTo(method)              [args] of the calls of `method`, oldest first
//   clearCalls()                 forgets the calls
//   setResult(method, value)     what `method` returns from now on (methods with a result only)
//   reset()                      forgets the calls and the results
//   emitSignal(name, args)       emits the signal `name` with `args` (a JS array), each value
//                                converted to the signal's parameter type
//   makeNotification(code, type = 0, params = {})
//                                a vesta::Notification value, as the bridge's signals carry it
//   notificationFields(value)    {code, type, params} of a notification value; null otherwise
// and the signal called(method, args) after every recorded call.
//
// Conversions of emitSignal: a value of the parameter's own type is passed unchanged; undefined
// and null give the type's default; a vesta::Notification parameter takes a value of
// makeNotification or a JS object {code, type, params} (type 0, kError, and no parameters when
// left out); anything else goes through QVariant's conversion. A signal that does not exist, a
// wrong number of arguments, a value that does not convert and a notification whose template
// misses a parameter throw a JS error, so a misspelt scene or test fails instead of passing.
//
// Threading: GUI thread. Ownership: the stand-in owns its recorder; the script belongs to its
// engine and must not outlive the stand-in (both are parented to the same engine). A stand-in
// keeps its recorder as a child, where forContextObject finds it.

#include <QHash>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "common/Notification.h"

class QQmlEngine;

namespace coffrel::test {

// The calls a scripted stand-in received and the results a script set for it.
class CallRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void record(const QString& method, const QVariantList& args);
    // [{method, args}], oldest first.
    QVariantList calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    bool hasResult(const QString& method) const { return results_.contains(method); }
    QVariant result(const QString& method) const { return results_.value(method); }
    void setResult(const QString& method, const QVariant& value) { results_.insert(method, value); }
    void clearResults() { results_.clear(); }

signals:
    void recorded(const QString& method, const QVariantList& args);

private:
    QVariantList calls_;
    QHash<QString, QVariant> results_;
};

// A notification with any number of parameters (the class itself only takes a braced list).
// Throws std::runtime_error as its constructor does; also when there are more than 8 parameters.
vesta::Notification makeNotificationValue(int code, int type, const QVariantMap& params);

class ObjectScript : public QObject {
    Q_OBJECT
public:
    // `target` is the stand-in whose signals are emitted, `recorder` its call log; `engine`
    // receives the JS errors.
    ObjectScript(QObject* target, CallRecorder* recorder, QQmlEngine* engine);

    // The script of the context object `targetName` that `engine` publishes already (a
    // stand-in whose recorder is its child), named `scriptName` in JS errors. Stops the
    // program when there is no such object: a registration out of order.
    static ObjectScript* forContextObject(QQmlEngine* engine, const QString& targetName,
                                          const QString& scriptName);

    Q_INVOKABLE QVariantList calls() const;
    Q_INVOKABLE QVariantList callsTo(const QString& method) const;
    Q_INVOKABLE void clearCalls();
    Q_INVOKABLE void setResult(const QString& method, const QVariant& value);
    Q_INVOKABLE void reset();
    Q_INVOKABLE void emitSignal(const QString& name, const QVariantList& args = {});
    Q_INVOKABLE QVariant makeNotification(int code, int type = vesta::Notification::kError,
                                          const QVariantMap& params = {});
    Q_INVOKABLE QVariant notificationFields(const QVariant& value) const;

signals:
    void called(const QString& method, const QVariantList& args);

private:
    // Index of the target's own method of `type` named `name`, or -1.
    int findMethod(const QString& name, QMetaMethod::MethodType type) const;
    bool convert(const QVariant& value, QMetaType type, QVariant* out, QString* error) const;
    void fail(const QString& message) const;

    QObject* target_;
    CallRecorder* recorder_;
    QQmlEngine* engine_;
};

}  // namespace coffrel::test
