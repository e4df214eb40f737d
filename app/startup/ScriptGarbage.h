#pragma once
// How the console keeps the script engine's heap from growing with the lists it shows.
//
// Ownership: ScriptGarbageAfterLongLists is a child of its engine.
// Threading: on the thread of the engine (the GUI thread).

#include <QJSEngine>
#include <QObject>
#include <QVariantList>
#include <tuple>

// A list of many rows reaches the views as script values, and each load of it turns the one
// before into garbage. The script engine collects only once its heap has grown to about twice
// what it kept at its last collection, and gives a block of that heap back only when nothing in
// it is left, which the views' long-lived values seldom allow: so the heap keeps the size of its
// largest moment. Left to itself, the engine's collections come at moments when both lists, or
// the garbage of several, are alive, and the heap grows with each sign-in. Collecting once the
// views have taken a long list, when the one before has just become garbage, gives the next list
// that room and sets the engine's next collection at twice the lower figure.
class ScriptGarbageAfterLongLists : public QObject {
    Q_OBJECT
public:
    // Below this many rows a list costs the collection (which visits everything the engine
    // keeps) more than it could save.
    static constexpr qsizetype kLongListRows = 200;

    explicit ScriptGarbageAfterLongLists(QJSEngine& engine);

    // Watches `listSignal` of `sender`, whose last argument is the list: after a long one, once
    // the signal's receivers have all run, the engine collects, once for a burst of lists. A list
    // handed again (the very list the signal brought last time) made no garbage: nothing then.
    template <class Sender, class... Args>
    void watch(Sender* sender, void (Sender::*listSignal)(Args...)) {
        QObject::connect(
            sender, listSignal, this,
            [this, last = static_cast<const void*>(nullptr)](const Args&... args) mutable {
                const QVariantList& list =
                    std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...));
                if (handedAgain(list, &last)) {
                    return;
                }
                listArrived(list.size());
            });
    }

    // Whether `list` is the one last seen under `last` (known by its shared data, which a list
    // handed again keeps); notes it as the last one.
    static bool handedAgain(const QVariantList& list, const void** last) {
        const void* data = list.isEmpty() ? nullptr : list.constData();
        const bool again = data != nullptr && data == *last;
        *last = data;
        return again;
    }

    int collections() const { return collections_; }

private:
    void listArrived(qsizetype rows);

    QJSEngine& engine_;
    bool pending_ = false;
    int collections_ = 0;
};
