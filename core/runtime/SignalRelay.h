#pragma once
// Relays of one object's signals as another object's signals of the same signature: the way an
// owner re-emits what the objects it holds report (the operation runner's results become the
// session's, the session's the facade's).
//
// Each signal of the source is connected to the target's signal of the same signature, signal to
// signal, automatic type: the target re-emits in the source's emission when both live on the
// emitting thread, and a queued copy of the arguments on its own thread otherwise (the parameter
// types must be known to Qt's meta-type system, as the SDK's are). Connections go in declaration
// order, so for one signal a relay made earlier runs before one made later. They last as long as
// both objects. Threading: call on any thread; nothing is emitted by the call.

#include <QMetaObject>
#include <QObject>

namespace vesta {

// Connects every signal that the class `own` declares itself (its own meta-methods, not those of
// its bases), in declaration order, to the signal of `to` with the same signature. A signal that
// `to` does not declare, and a method that is not a signal, is left alone. `from` must be an
// object of the class `own` or of a subclass. Returns the number of signals relayed.
int RelayOwnSignals(const QObject* from, const QMetaObject& own, const QObject* to);

// The same for the class `From` itself, whatever subclass `from` is of.
template <class From>
int RelayOwnSignals(const From* from, const QObject* to) {
    return RelayOwnSignals(from, From::staticMetaObject, to);
}

}  // namespace vesta
