#pragma once
// How the console keeps the script engine's heap from growing with the lists it shows.
//
// Ownership: ScriptGarbageAfterLongLists is a child of its engine.
// Threading: on the thread of the engine (the GUI thread).

#include <QJSEngine>
#include <QObject>
#include <QVariantList>
#include <cstddef>
#include <tuple>
#include <vector>

// The list a signal brought last, held by reference (its data shared, nothing copied), to know a
// list handed again: the very same list shares that data, and while it is held no other list can
// come to lie where it lies.
class LastList {
public:
    // Whether `list` is the one held (an empty list never is); holds `list` from now on.
    bool handedAgain(const QVariantList& list) {
        const bool again = !list.isEmpty() && list.isSharedWith(last_);
        last_ = list;
        return again;
    }
    void forget() { last_ = QVariantList(); }

private:
    QVariantList last_;
};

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
    // The last long list of each signal is held for that (LastList) until forgetLists.
    template <class Sender, class... Args>
    void watch(Sender* sender, void (Sender::*listSignal)(Args...)) {
        lasts_.emplace_back();
        const std::size_t at = lasts_.size() - 1;
        QObject::connect(sender, listSignal, this, [this, at](const Args&... args) {
            const QVariantList& list =
                std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...));
            if (list.size() < kLongListRows) {
                lasts_[at].forget();  // a short list makes too little garbage to collect after
                return;
            }
            if (!lasts_[at].handedAgain(list)) {
                listArrived();
            }
        });
    }
    // Lets go of the lists held (the session that handed them is gone).
    void forgetLists();

    int collections() const { return collections_; }

private:
    void listArrived();

    QJSEngine& engine_;
    std::vector<LastList> lasts_;  // one per signal watched
    bool pending_ = false;
    int collections_ = 0;
};
