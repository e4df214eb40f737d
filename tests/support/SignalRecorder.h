#pragma once
// A recorder of one object's signals, in arrival order, built on the meta-object: it connects to
// every signal that a class declares itself (its own meta-methods, in declaration order) or that
// a list of meta-methods holds, or to those of them named, and keeps each emission's name,
// arguments and the thread it arrived on.
// Threading: the recorder belongs to the thread that creates it (the test's main thread). With
// the automatic type it records there: a signal emitted on another thread arrives queued, with
// its arguments copied through Qt's meta types, as any receiver on the main thread would get it.
// With the direct type it records on the emitting thread, which each emission then names.

#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <vector>

class QThread;

namespace coffrel::test {

// The methods that `meta`'s class declares itself, not those of its bases, in declaration order.
std::vector<QMetaMethod> OwnMethods(const QMetaObject& meta);

class SignalRecorder : public QObject {
public:
    struct Emission {
        QByteArray name;    // the signal's name, without its parameters
        QVariantList args;  // in parameter order
        QThread* thread;    // the thread the recorder received it on
    };

    // Records every signal the class `own` declares itself (`source` is of that class or of a
    // subclass); with `names`, only those of these names.
    SignalRecorder(const QObject* source, const QMetaObject& own, const QStringList& names = {},
                   Qt::ConnectionType type = Qt::AutoConnection);
    // Records the signals among `methods` (meta-methods of `source`'s class or of its bases).
    SignalRecorder(const QObject* source, const std::vector<QMetaMethod>& methods,
                   const QStringList& names = {}, Qt::ConnectionType type = Qt::AutoConnection);

    // A copy of what was recorded so far, in arrival order.
    std::vector<Emission> Emissions() const;
    // The names of the emissions, in arrival order.
    QStringList Names() const;
    // The arguments of each emission of the signal `name`, in arrival order.
    QList<QVariantList> Of(const char* name) const;
    int Count(const char* name) const { return static_cast<int>(Of(name).size()); }
    void Clear();

    // Receives the connected signals (as QSignalSpy does): slot `id` is the `id`-th signal.
    int qt_metacall(QMetaObject::Call call, int id, void** args) override;

private:
    std::vector<QMetaMethod> signals_;
    mutable QMutex mutex_;  // guards emissions_ (direct connections record on any thread)
    std::vector<Emission> emissions_;
};

}  // namespace coffrel::test
