/*
 * Records signals without moc by giving each chosen signal a made-up slot number and decoding the
 * calls in qt_metacall. The constructor fills signals_, whose positions define those numbers;
 * qt_metacall turns a number back into its signal and appends an emission under mutex_. The
 * queries read from a locked copy.
 */
#include "tests/support/SignalRecorder.h"

#include <QThread>

namespace coffrel::test {

std::vector<QMetaMethod> OwnMethods(const QMetaObject& meta) {
    std::vector<QMetaMethod> methods;
    // Indexes below methodOffset() belong to base classes.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        methods.push_back(meta.method(i));
    }
    return methods;
}

SignalRecorder::SignalRecorder(const QObject* source, const QMetaObject& own,
                               const QStringList& names, Qt::ConnectionType type)
    : SignalRecorder(source, OwnMethods(own), names, type) {}

SignalRecorder::SignalRecorder(const QObject* source, const std::vector<QMetaMethod>& methods,
                               const QStringList& names, Qt::ConnectionType type) {
    // The recorder's slots follow QObject's own methods: it declares none of its own.
    const int first_slot = QObject::staticMetaObject.methodCount();
    for (const QMetaMethod& method : methods) {
        if (method.methodType() != QMetaMethod::Signal ||
            (!names.isEmpty() && !names.contains(QString::fromLatin1(method.name())))) {
            continue;
        }
        // Numbers count recorded signals only, so skipped methods leave no gap: the third match
        // gets first_slot + 2, which qt_metacall receives as id 2 once QObject's share is
        // subtracted.
        const int slot = first_slot + static_cast<int>(signals_.size());
        signals_.push_back(method);
        QMetaObject::connect(source, method.methodIndex(), this, slot, type);
    }
}

std::vector<SignalRecorder::Emission> SignalRecorder::Emissions() const {
    const QMutexLocker lock(&mutex_);
    return emissions_;
}

void SignalRecorder::Clear() {
    const QMutexLocker lock(&mutex_);
    emissions_.clear();
}

QStringList SignalRecorder::Names() const {
    QStringList names;
    for (const Emission& emission : Emissions()) {
        names << QString::fromLatin1(emission.name);
    }
    return names;
}

QList<QVariantList> SignalRecorder::Of(const char* name) const {
    QList<QVariantList> found;
    for (const Emission& emission : Emissions()) {
        if (emission.name == name) {
            found << emission.args;
        }
    }
    return found;
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void** args) {
    // QObject handles its own methods first and returns the id less their count, negative if the
    // call was its own.
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod) {
        return id;
    }
    const int count = static_cast<int>(signals_.size());
    if (id < count) {
        const QMetaMethod& signal = signals_[static_cast<std::size_t>(id)];
        Emission emission{signal.name(), {}, QThread::currentThread()};
        for (int p = 0; p < signal.parameterCount(); ++p) {
            // args[0] is reserved for the return value, so parameter p is at args[p + 1]. QVariant
            // copies it, as the pointer is valid only during the call.
            emission.args << QVariant(signal.parameterMetaType(p), args[p + 1]);
        }
        const QMutexLocker lock(&mutex_);
        emissions_.push_back(std::move(emission));
    }
    // Follows the qt_metacall convention: negative means handled here, otherwise the rest is an
    // index for a subclass. With 3 signals, id 1 returns -2.
    return id - count;
}

}  // namespace coffrel::test
