/*
 * Turns loosely typed QML values into typed signal emissions and stored results on a target
 * object, using its meta-object to look up names and parameter types. CallRecorder is the shared
 * state: the target writes calls to it and reads results from it, while the script does the
 * reverse. emitSignal runs findMethod, then convert for each argument, then the invocation, and
 * stops at the first problem. Problems end in fail, which raises a JS error but returns normally,
 * so each caller has to return by itself.
 */
#include "ObjectScript.h"

#include <QMetaObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace coffrel::test {

namespace {

using Param = std::pair<QString, QVariant>;

// The largest parameter count makeNotificationValue spells out; no template has more than three.
constexpr std::size_t kMaxNotificationParams = 8;

// The notification takes a braced list, whose length is fixed at compile time, so the index pack
// spells it out: two indices give {params[0], params[1]}. With an empty pack params is not used at
// all, hence the attribute.
template <std::size_t... I>
vesta::Notification notificationOf(vesta::Notification::NotificationCode code,
                                   vesta::Notification::NotificationType type,
                                   [[maybe_unused]] const std::vector<Param>& params,
                                   std::index_sequence<I...>) {
    return vesta::Notification(code, type, {params[I]...});
}

// Bridges the run-time size to a compile-time one by trying each N in turn. For two parameters, N
// = 0 and N = 1 compare false, N = 2 builds the value and yields true, and the || fold skips the
// rest. Nine parameters match no N, so made stays empty and the function throws.
template <std::size_t... N>
vesta::Notification notificationOfCount(vesta::Notification::NotificationCode code,
                                        vesta::Notification::NotificationType type,
                                        const std::vector<Param>& params,
                                        std::index_sequence<N...>) {
    std::optional<vesta::Notification> made;
    ((params.size() == N &&
      (made = notificationOf(code, type, params, std::make_index_sequence<N>{}), true)) ||
     ...);
    if (!made) {
        throw std::runtime_error("a notification takes at most 8 parameters here");
    }
    return *made;
}

// JS undefined arrives as an invalid QVariant and JS null as one holding nullptr_t, so both have
// to be tested.
bool isNullish(const QVariant& value) {
    return !value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

}  // namespace

// The call is stored before the signal goes out, so a directly connected slot that reads calls()
// already finds it there.
void CallRecorder::record(const QString& method, const QVariantList& args) {
    calls_.append(QVariantMap{{QStringLiteral("method"), method}, {QStringLiteral("args"), args}});
    emit recorded(method, args);
}

vesta::Notification makeNotificationValue(int code, int type, const QVariantMap& params) {
    // Checked while still an int, so that no other number is cast to the enum below.
    if (type != vesta::Notification::kError && type != vesta::Notification::kWarning &&
        type != vesta::Notification::kInfo) {
        throw std::runtime_error("a notification type is 0 (error), 1 (warning) or 2 (info), not " +
                                 std::to_string(type));
    }
    std::vector<Param> list;
    // QVariantMap iterates by key, so the parameters are listed in key order and not in the order
    // the script wrote them.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        list.emplace_back(it.key(), it.value());
    }
    // The + 1 makes the sequence run from 0 to 8, which covers both no parameters and the full
    // eight.
    return notificationOfCount(static_cast<vesta::Notification::NotificationCode>(code),
                               static_cast<vesta::Notification::NotificationType>(type), list,
                               std::make_index_sequence<kMaxNotificationParams + 1>{});
}

ObjectScript::ObjectScript(QObject* target, CallRecorder* recorder, QQmlEngine* engine)
    : QObject(engine), target_(target), recorder_(recorder), engine_(engine) {
    // A signal connected to a signal: each recorded call is passed on to QML as called, with no
    // slot between.
    connect(recorder_, &CallRecorder::recorded, this, &ObjectScript::called);
}

ObjectScript* ObjectScript::forContextObject(QQmlEngine* engine, const QString& targetName,
                                             const QString& scriptName) {
    // An unknown name or a property that is no QObject gives null here, which the recorder check
    // below catches too, so target is valid after it. Only direct children count, so a recorder
    // deeper in the tree is not picked up.
    auto* target = engine->rootContext()->contextProperty(targetName).value<QObject*>();
    auto* recorder = target == nullptr
                         ? nullptr
                         : target->findChild<CallRecorder*>(QString(), Qt::FindDirectChildrenOnly);
    if (recorder == nullptr) {
        qFatal("%s: no scripted context object \"%s\" before it", qPrintable(scriptName),
               qPrintable(targetName));
    }
    auto* script = new ObjectScript(target, recorder, engine);
    script->setObjectName(scriptName);
    return script;
}

QVariantList ObjectScript::calls() const {
    return recorder_->calls();
}

QVariantList ObjectScript::callsTo(const QString& method) const {
    // A misspelt name would otherwise give an empty list, which a test could take for "was not
    // called".
    if (findMethod(method, QMetaMethod::Method) < 0) {
        fail(QStringLiteral("%1 has no invokable %2")
                 .arg(QLatin1String(target_->metaObject()->className()), method));
        return {};
    }
    QVariantList matching;
    for (const QVariant& call : recorder_->calls()) {
        const QVariantMap entry = call.toMap();
        if (entry.value(QStringLiteral("method")).toString() == method) {
            // The QVariant wrapper keeps one entry per call. Appending the bare list would join
            // its elements: calls with (a, b) and (c) would give [a, b, c] instead of [[a, b],
            // [c]].
            matching.append(QVariant(entry.value(QStringLiteral("args")).toList()));
        }
    }
    return matching;
}

void ObjectScript::clearCalls() {
    recorder_->clearCalls();
}

void ObjectScript::setResult(const QString& method, const QVariant& value) {
    const int index = findMethod(method, QMetaMethod::Method);
    // The index is tested first because -1 names no method. A void method is refused since it has
    // no value to return.
    if (index < 0 ||
        target_->metaObject()->method(index).returnMetaType() == QMetaType::fromType<void>()) {
        fail(QStringLiteral("%1 has no invokable %2 with a result")
                 .arg(QLatin1String(target_->metaObject()->className()), method));
        return;
    }
    recorder_->setResult(method, value);
}

void ObjectScript::reset() {
    recorder_->clearCalls();
    recorder_->clearResults();
}

void ObjectScript::emitSignal(const QString& name, const QVariantList& args) {
    const int index = findMethod(name, QMetaMethod::Signal);
    if (index < 0) {
        fail(QStringLiteral("%1 has no signal %2")
                 .arg(QLatin1String(target_->metaObject()->className()), name));
        return;
    }
    const QMetaMethod signal = target_->metaObject()->method(index);
    if (args.size() != signal.parameterCount()) {
        fail(QStringLiteral("%1 takes %2 arguments, not %3")
                 .arg(QLatin1String(signal.methodSignature()))
                 .arg(signal.parameterCount())
                 .arg(args.size()));
        return;
    }
    constexpr int kSlots = 10;  // what QMetaMethod::invoke takes
    // QGenericArgument holds only pointers, so the converted values and the type names must stay
    // alive and in place until invoke returns. Slots beyond the signal's parameter count stay
    // default-constructed, and invoke takes them as absent.
    std::array<QVariant, kSlots> values;
    std::array<QByteArray, kSlots> typeNames;
    std::array<QGenericArgument, kSlots> arguments;
    for (int i = 0; i < signal.parameterCount(); ++i) {
        QString error;
        // All arguments are converted before the signal is invoked, so a bad second argument means
        // nothing is emitted.
        if (!convert(args.at(i), signal.parameterMetaType(i), &values[i], &error)) {
            fail(QStringLiteral("%1, argument %2 (%3): %4")
                     .arg(QLatin1String(signal.methodSignature()))
                     .arg(i + 1)
                     .arg(QString::fromUtf8(signal.parameterNames().value(i)), error));
            return;
        }
        typeNames[i] = signal.parameterTypeName(i);
        // invoke needs the address of an object of the parameter's type. For a QVariant parameter
        // that is the QVariant itself, for other types the data inside it.
        const void* data = signal.parameterMetaType(i) == QMetaType::fromType<QVariant>()
                               ? static_cast<const void*>(&values[i])
                               : values[i].constData();
        arguments[i] = QGenericArgument(typeNames[i].constData(), data);
    }
    // With a direct connection the signal is emitted before this call returns, so a test can check
    // the effects of directly connected slots on its next line.
    if (!signal.invoke(target_, Qt::DirectConnection, arguments[0], arguments[1], arguments[2],
                       arguments[3], arguments[4], arguments[5], arguments[6], arguments[7],
                       arguments[8], arguments[9])) {
        fail(
            QStringLiteral("%1 could not be emitted").arg(QLatin1String(signal.methodSignature())));
    }
}

QVariant ObjectScript::makeNotification(int code, int type, const QVariantMap& params) {
    try {
        return QVariant::fromValue(makeNotificationValue(code, type, params));
    } catch (const std::exception& e) {
        // The exception must not travel on into the QML engine, so it becomes a JS error here.
        fail(QStringLiteral("makeNotification: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

QVariant ObjectScript::notificationFields(const QVariant& value) const {
    if (value.metaType() != QMetaType::fromType<vesta::Notification>()) {
        return QVariant::fromValue(nullptr);
    }
    const auto notification = value.value<vesta::Notification>();
    QVariantMap params;
    for (auto it = notification.Params().cbegin(); it != notification.Params().cend(); ++it) {
        params.insert(it.key(), it.value());
    }
    // The enums are cast to int so that QML can compare them with plain numbers.
    return QVariantMap{{QStringLiteral("code"), static_cast<int>(notification.Code())},
                       {QStringLiteral("type"), static_cast<int>(notification.Type())},
                       {QStringLiteral("params"), params}};
}

int ObjectScript::findMethod(const QString& name, QMetaMethod::MethodType type) const {
    const QMetaObject* meta = target_->metaObject();
    const QByteArray wanted = name.toLatin1();
    // Starting at methodOffset leaves out inherited members, so "destroyed" or "deleteLater" is
    // not found. Only the name is compared, so among overloads the lowest index wins.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == type && method.name() == wanted) {
            return i;
        }
    }
    return -1;
}

// The order of the cases matters: a QVariant parameter is handled before the null test, so that
// null reaches it unchanged and is not replaced by a default. On failure *error is set and *out
// keeps its old value.
bool ObjectScript::convert(const QVariant& value, QMetaType type, QVariant* out,
                           QString* error) const {
    if (value.metaType() == type) {
        *out = value;
        return true;
    }
    if (type == QMetaType::fromType<vesta::Notification>()) {
        if (value.metaType() != QMetaType::fromType<QVariantMap>()) {
            *error = QStringLiteral(
                "a notification is a value of makeNotification or an object "
                "{code, type, params}");
            return false;
        }
        const QVariantMap fields = value.toMap();
        bool codeOk = false;
        const int code = fields.value(QStringLiteral("code")).toInt(&codeOk);
        // A missing code fails here as well, because an invalid QVariant does not convert to int.
        // With {code: 7} the type becomes kError and the parameters are empty.
        if (!codeOk) {
            *error = QStringLiteral("the notification has no numeric code");
            return false;
        }
        const QVariant typeField = fields.value(QStringLiteral("type"));
        const int noticeType = isNullish(typeField) ? static_cast<int>(vesta::Notification::kError)
                                                    : typeField.toInt();
        try {
            *out = QVariant::fromValue(makeNotificationValue(
                code, noticeType, fields.value(QStringLiteral("params")).toMap()));
        } catch (const std::exception& e) {
            *error = QString::fromUtf8(e.what());
            return false;
        }
        return true;
    }
    if (type == QMetaType::fromType<QVariant>()) {
        *out = value;
        return true;
    }
    if (isNullish(value)) {
        *out = QVariant(type);
        return true;
    }
    // convert changes its object in place, even on failure, so it works on a copy and value can
    // still name its type in the message.
    QVariant converted = value;
    if (!converted.convert(type)) {
        *error = QStringLiteral("%1 does not convert to %2")
                     .arg(QLatin1String(value.metaType().name()), QLatin1String(type.name()));
        return false;
    }
    *out = converted;
    return true;
}

void ObjectScript::fail(const QString& message) const {
    if (engine_ != nullptr) {
        // The object name tells which script failed, as in "CasdoorHelperScript:
        // coffrel::test::ScriptedCasdoorHelper has no signal x".
        engine_->throwError(QStringLiteral("%1: %2").arg(objectName(), message));
    } else {
        qWarning("%s", qPrintable(message));
    }
}

}  // namespace coffrel::test
