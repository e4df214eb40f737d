#pragma once
// ListFeed: the QML type "ListFeed" of Coffrel.Components, through which a view takes a long list
// of maps (the bridge's domain or message list) without turning it into script values. The feed
// holds the list as it came (a QVariantList of maps, shared, not copied), counts the items that
// pass its filter, and shows a window of the counted items as its model rows, each under the role
// "modelData" (the item's map, which becomes a script value only for a delegate that reads it).
// Scripts get the counted items they ask for (items) and counts (count, countWhere).
//
// The list comes from a signal, connected natively: `source` and `signalName` name a signal whose
// one argument is a QVariantList (a handler in script would turn every map of the list into a
// script object first); or from another feed (`source` a ListFeed, no signal name), whose list it
// shares; or from a script (`list`). A list that is the very list the feed holds (the bridge hands
// its last list again while nothing changed) changes nothing: no reset, no count; listTaken still
// follows, with `changed` false.
//
// The signal is looked up in the source's meta-object as soon as both are known, and a wiring that
// cannot work ends the program there and then, naming it: a name that is no such signal of the
// source (renamed, misspelt), a source that lives on another thread, and (once QML has set all of
// a feed's properties) a source that is no feed with no signal named. So a wrong name fails as the
// view that holds the feed starts, in every test that shows it, instead of leaving a list that
// never comes. A list that arrives later on a thread other than the feed's (the source emitted
// it from a worker) does not end the console in the middle of the user's work: it is logged as
// critical and dropped, and the feed keeps the list it held.
//
// Filtering follows the script's truth rules on the value under `filterKey`: KeyTrue keeps an item
// whose value is truthy, KeyFalse one whose value is falsy (a missing key is falsy), KeyZero one
// whose value is neither missing, null nor an empty text and reads as the number 0 (as a script's
// Number() reads it). Falsy items (not a map: null, missing) are never counted.
//
// Threading: GUI thread, the source's too. Ownership: as any QML object; it holds no reference to
// its source.

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <vector>

class ListFeed : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString signalName READ signalName WRITE setSignalName NOTIFY signalNameChanged)
    // Written by a script: the script's array, converted once. Read: the whole list converted, for
    // tests; views use the model and items().
    Q_PROPERTY(QVariantList list READ list WRITE setList NOTIFY listChanged)
    Q_PROPERTY(QString filterKey READ filterKey WRITE setFilterKey NOTIFY filterChanged)
    Q_PROPERTY(Filter filter READ filter WRITE setFilter NOTIFY filterChanged)
    // The number of counted items (those that pass the filter).
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The model's rows: the counted items from windowStart up to windowEnd (-1: to the end).
    Q_PROPERTY(int windowStart READ windowStart WRITE setWindowStart NOTIFY windowChanged)
    Q_PROPERTY(int windowEnd READ windowEnd WRITE setWindowEnd NOTIFY windowChanged)

public:
    enum Filter { All, KeyTrue, KeyFalse, KeyZero };
    Q_ENUM(Filter)

    explicit ListFeed(QObject* parent = nullptr);

    QObject* source() const { return source_; }
    void setSource(QObject* source);
    QString signalName() const { return signalName_; }
    void setSignalName(const QString& name);
    QVariantList list() const { return list_; }
    void setList(const QVariantList& list);
    QString filterKey() const { return filterKey_; }
    void setFilterKey(const QString& key);
    Filter filter() const { return filter_; }
    void setFilter(Filter filter);
    int count() const { return static_cast<int>(counted_.size()); }
    int windowStart() const { return windowStart_; }
    void setWindowStart(int start);
    int windowEnd() const { return windowEnd_; }
    void setWindowEnd(int end);

    // The counted items from `from` up to `to` (-1: to the end), clipped to the counted ones.
    Q_INVOKABLE QVariantList items(int from = 0, int to = -1) const;
    // How many items of the whole list pass `filter` on `key` (kept until the list changes).
    Q_INVOKABLE int countWhere(const QString& key, Filter filter) const;

    // Takes `list` (the native way in): nothing changes when it is the list held.
    void take(const QVariantList& list);

    // QML's creation: once all properties are set, a source left without a signal is a fault.
    void classBegin() override;
    void componentComplete() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Whether `value` passes `filter` (on an item's value under the filter key).
    static bool passes(const QVariant& value, Filter filter);
    // A script's truth of a value.
    static bool truthy(const QVariant& value);

signals:
    void sourceChanged();
    void signalNameChanged();
    void listChanged();
    void filterChanged();
    void countChanged();
    void windowChanged();
    // After each list taken; `changed` false when it was the list held already.
    void listTaken(bool changed);
    // The list replaced (a following feed takes it from here).
    void listReplaced(const QVariantList& list);

private slots:
    // The source's signal, connected directly: on the feed's thread only (a list from another
    // thread is dropped).
    void takeFromSource(const QVariantList& list);

private:
    // Connects the source's signal (see above). `complete`: the feed's properties are all set, so
    // a source that is no feed with no signal named is a fault too.
    void connectSource(bool complete);
    // The counted items again, the model reset.
    void recount();
    // The window's rows as they are shown: [first, last) of the counted items.
    int shownFirst() const;
    int shownLast() const;
    // Moves the shown rows to the window set, inserting and removing at the edges.
    void moveWindow();

    QPointer<QObject> source_;
    QString signalName_;
    QMetaObject::Connection connection_;
    QVariantList list_;
    QString filterKey_;
    Filter filter_ = All;
    std::vector<int> counted_;  // positions in list_ of the counted items
    int windowStart_ = 0;
    int windowEnd_ = -1;
    int rowsFirst_ = 0;  // the rows the model shows now
    int rowsLast_ = 0;
    mutable QHash<QString, int> whereCounts_;  // "key/filter" -> count, for the list held
};
