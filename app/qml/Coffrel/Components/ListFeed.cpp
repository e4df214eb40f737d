/*
 * Turns a list of variants into model rows in three layers: the held list, the positions in it
 * that pass the filter (counted_), and the half-open range rowsFirst_ to rowsLast_ of those
 * positions that views see as rows. Lists from a source's signal, a followed feed or a script all
 * end in take. A new list or filter rebuilds the lower layers in recount, while a window change
 * only shifts the range in moveWindow. The range changes only between the model's begin and end
 * calls, so rowCount matches what views were told.
 */
#include "app/qml/Coffrel/Components/ListFeed.h"

#include <QDebug>
#include <QMetaMethod>
#include <QThread>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A wiring of a feed that cannot work: the program ends here, naming it.
[[noreturn]] void wiringFault(const QString& text) {
    qFatal("ListFeed: %s", qPrintable(text));
}

// A script's Number() of a text: blank is 0; otherwise a decimal or hexadecimal number, or NaN.
double numberOfText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return 0;
    }
    bool ok = false;
    // "0x1F" gives 31; a bare "0x" or a value beyond 64 bits fails the conversion and gives NaN.
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const qulonglong value = trimmed.mid(2).toULongLong(&ok, 16);
        return ok ? static_cast<double>(value) : std::numeric_limits<double>::quiet_NaN();
    }
    const double value = trimmed.toDouble(&ok);
    if (ok) {
        return value;
    }
    if (trimmed == QLatin1String("Infinity") || trimmed == QLatin1String("+Infinity")) {
        return std::numeric_limits<double>::infinity();
    }
    if (trimmed == QLatin1String("-Infinity")) {
        return -std::numeric_limits<double>::infinity();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

bool isNullish(const QVariant& value) {
    // valueOf gives an invalid variant for a missing key; a null is a valid variant of type
    // Nullptr, so both need a test.
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool isNumberType(int type) {
    switch (type) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return true;
        default:
            return false;
    }
}

// The value under `key` of an item (a map), or nothing.
QVariant valueOf(const QVariant& item, const QString& key) {
    // The type check makes the cast valid, and reading through constData spares a copy of the map
    // for each item.
    if (item.typeId() == QMetaType::QVariantMap) {
        return static_cast<const QVariantMap*>(item.constData())->value(key);
    }
    if (item.typeId() == QMetaType::QVariantHash) {
        return static_cast<const QVariantHash*>(item.constData())->value(key);
    }
    return {};
}

}  // namespace

ListFeed::ListFeed(QObject* parent) : QAbstractListModel(parent) {}

bool ListFeed::truthy(const QVariant& value) {
    if (isNullish(value)) {
        return false;
    }
    const int type = value.typeId();
    if (type == QMetaType::Bool) {
        return value.toBool();
    }
    if (isNumberType(type)) {
        const double number = value.toDouble();
        // NaN differs from 0, so it needs its own test to be falsy.
        return number != 0 && !std::isnan(number);
    }
    if (type == QMetaType::QString) {
        return !static_cast<const QString*>(value.constData())->isEmpty();
    }
    if (type == QMetaType::QObjectStar) {
        return value.value<QObject*>() != nullptr;
    }
    // Maps and lists are truthy even when empty, as a script's objects are.
    return true;
}

bool ListFeed::passes(const QVariant& value, Filter filter) {
    switch (filter) {
        case All:
            return true;
        case KeyTrue:
            return truthy(value);
        case KeyFalse:
            return !truthy(value);
        case KeyZero: {
            if (isNullish(value)) {
                return false;
            }
            const int type = value.typeId();
            if (type == QMetaType::QString) {
                const QString& text = *static_cast<const QString*>(value.constData());
                // "0", "0x0" and a text of blanks pass, since numberOfText reads each as 0; "abc"
                // gives NaN, which equals nothing.
                return !text.isEmpty() && numberOfText(text) == 0;
            }
            if (type == QMetaType::Bool) {
                return !value.toBool();
            }
            if (isNumberType(type)) {
                return value.toDouble() == 0;
            }
            return false;
        }
    }
    return false;
}

void ListFeed::setSource(QObject* source) {
    if (source_ == source) {
        return;
    }
    source_ = source;
    // While QML sets the properties one by one the signal's name may still be missing, so that is
    // no fault here.
    connectSource(false);
    emit sourceChanged();
}

void ListFeed::setSignalName(const QString& name) {
    if (signalName_ == name) {
        return;
    }
    signalName_ = name;
    connectSource(false);
    emit signalNameChanged();
}

void ListFeed::classBegin() {}

void ListFeed::componentComplete() {
    // A feed already wired by its setters is left alone; connecting again would take a followed
    // feed's list a second time.
    if (!connection_) {
        connectSource(true);
    }
}

void ListFeed::connectSource(bool complete) {
    // The old connection goes before any early return, so the feed never hears two sources.
    // Clearing the source keeps the list held.
    QObject::disconnect(connection_);
    connection_ = {};
    if (source_.isNull()) {
        return;
    }
    auto* const following = qobject_cast<ListFeed*>(source_.data());
    const QString name = following != nullptr && signalName_.isEmpty()
                             ? QStringLiteral("listReplaced")
                             : signalName_;
    const QMetaObject* meta = source_->metaObject();
    const QString sourceName = QString::fromLatin1(meta->className());
    if (name.isEmpty()) {
        if (complete) {
            wiringFault(
                QStringLiteral("the source %1 is no feed and no signal is named").arg(sourceName));
        }
        return;
    }
    // The lookup compares the whole signature, so a signal of the right name with another argument
    // type is not found either.
    const QByteArray signature =
        QMetaObject::normalizedSignature(QStringLiteral("%1(QVariantList)").arg(name).toLatin1());
    const int signal = meta->indexOfSignal(signature.constData());
    if (signal < 0) {
        wiringFault(
            QStringLiteral("%1 has no signal %2").arg(sourceName, QString::fromLatin1(signature)));
    }
    // A direct connection runs the slot on the emitting thread. Sharing a thread is therefore
    // required here, and takeFromSource still checks each call, since a worker can emit a signal
    // of an object that lives elsewhere.
    if (source_->thread() != thread()) {
        wiringFault(
            QStringLiteral("the source %1 lives on another thread than the feed").arg(sourceName));
    }
    static const QMetaMethod slot =
        staticMetaObject.method(staticMetaObject.indexOfSlot("takeFromSource(QVariantList)"));
    connection_ =
        QObject::connect(source_.data(), meta->method(signal), this, slot, Qt::DirectConnection);
    Q_ASSERT(connection_);
    // A followed feed may have taken its list before this connection, and no signal would repeat
    // it. Other sources deliver only from their next signal on.
    if (following != nullptr) {
        take(following->list_);
    }
}

void ListFeed::takeFromSource(const QVariantList& list) {
    if (QThread::currentThread() != thread()) {
        // Met while the console works, not as the view starts: the user's work goes on with the
        // list the feed holds. Nothing of the feed is read here, on the wrong thread.
        qCritical(
            "ListFeed: a list of its source came on a thread other than the feed's; "
            "the list is dropped");
        return;
    }
    take(list);
}

void ListFeed::setList(const QVariantList& list) {
    take(list);
}

void ListFeed::take(const QVariantList& list) {
    // The same data, or two empty lists: the list held.
    const bool same = list.isSharedWith(list_) || (list.isEmpty() && list_.isEmpty());
    // Sharing is compared, not contents: an equal list built separately still resets the model.
    // The cached counts are cleared before any signal goes out, so a handler that calls countWhere
    // counts the new list.
    if (!same) {
        list_ = list;
        whereCounts_.clear();
        recount();
        emit listChanged();
        emit listReplaced(list_);
    }
    emit listTaken(!same);
}

void ListFeed::setFilterKey(const QString& key) {
    if (filterKey_ == key) {
        return;
    }
    filterKey_ = key;
    // The rows are rebuilt before the signal, so its handlers read the count of the new filter.
    recount();
    emit filterChanged();
}

void ListFeed::setFilter(Filter filter) {
    if (filter_ == filter) {
        return;
    }
    filter_ = filter;
    recount();
    emit filterChanged();
}

void ListFeed::setWindowStart(int start) {
    start = std::max(0, start);
    if (windowStart_ == start) {
        return;
    }
    windowStart_ = start;
    moveWindow();
    emit windowChanged();
}

void ListFeed::setWindowEnd(int end) {
    // Every negative end is stored as -1, so setting -7 on an open-ended window changes nothing
    // and emits nothing.
    end = std::max(-1, end);
    if (windowEnd_ == end) {
        return;
    }
    windowEnd_ = end;
    moveWindow();
    emit windowChanged();
}

int ListFeed::shownFirst() const {
    return std::min(windowStart_, count());
}

int ListFeed::shownLast() const {
    const int last = windowEnd_ < 0 ? count() : std::min(windowEnd_, count());
    // A window that ends before it starts shows no rows: with 10 counted items, start 8 and end 5
    // give first 8 and last 8.
    return std::max(shownFirst(), last);
}

void ListFeed::recount() {
    const int before = count();
    beginResetModel();
    counted_.clear();
    counted_.reserve(static_cast<std::size_t>(list_.size()));
    for (qsizetype at = 0; at < list_.size(); ++at) {
        const QVariant& item = list_.at(at);
        if (truthy(item) && (filter_ == All || passes(valueOf(item, filterKey_), filter_))) {
            counted_.push_back(static_cast<int>(at));
        }
    }
    // windowStart_ and windowEnd_ keep what was asked, and the clamped range is derived anew: a
    // window from 0 to 50 shows 20 rows of 20 items, and 50 once 80 are counted.
    rowsFirst_ = shownFirst();
    rowsLast_ = shownLast();
    endResetModel();
    if (count() != before) {
        emit countChanged();
    }
}

void ListFeed::moveWindow() {
    const int first = shownFirst();
    const int last = shownLast();
    if (first >= rowsLast_ || last <= rowsFirst_ || rowsFirst_ == rowsLast_) {
        // Nothing shown stays: all at once.
        beginResetModel();
        rowsFirst_ = first;
        rowsLast_ = last;
        endResetModel();
        return;
    }
    // Row numbers count from rowsFirst_, so the front edge moves first and the back edge is
    // measured from its new place. From [10, 30) to [15, 40), rows 0 to 4 are removed, 15 stay,
    // and rows 15 to 24 are inserted. The overlap ensured above keeps the removals within the rows
    // shown.
    if (first > rowsFirst_) {
        beginRemoveRows({}, 0, first - rowsFirst_ - 1);
        rowsFirst_ = first;
        endRemoveRows();
    } else if (first < rowsFirst_) {
        beginInsertRows({}, 0, rowsFirst_ - first - 1);
        rowsFirst_ = first;
        endInsertRows();
    }
    const int shown = rowsLast_ - rowsFirst_;
    if (last < rowsLast_) {
        beginRemoveRows({}, last - rowsFirst_, shown - 1);
        rowsLast_ = last;
        endRemoveRows();
    } else if (last > rowsLast_) {
        beginInsertRows({}, shown, last - rowsFirst_ - 1);
        rowsLast_ = last;
        endInsertRows();
    }
}

QVariantList ListFeed::items(int from, int to) const {
    const int first = std::clamp(from, 0, count());
    // The range counts from the first counted item, not from the window. The end is clamped to no
    // less than first, so items(8, 3) gives an empty list.
    const int last = to < 0 ? count() : std::clamp(to, first, count());
    QVariantList out;
    out.reserve(last - first);
    for (int i = first; i < last; ++i) {
        out.append(list_.at(counted_[static_cast<std::size_t>(i)]));
    }
    return out;
}

int ListFeed::countWhere(const QString& key, Filter filter) const {
    // The filter's number holds no slash, so the last slash ends the key and two different pairs
    // never share an entry, even when a key has slashes of its own.
    const QString cacheKey = key + QLatin1Char('/') + QString::number(filter);
    const auto known = whereCounts_.constFind(cacheKey);
    if (known != whereCounts_.constEnd()) {
        return *known;
    }
    int n = 0;
    for (const QVariant& item : list_) {
        // The feed's own filter plays no part here. Falsy items are left out as in recount, even
        // for KeyFalse, which their missing value would pass.
        if (truthy(item) && passes(valueOf(item, key), filter)) {
            ++n;
        }
    }
    whereCounts_.insert(cacheKey, n);
    return n;
}

int ListFeed::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rowsLast_ - rowsFirst_;
}

QVariant ListFeed::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() < 0 ||
        index.row() >= rowsLast_ - rowsFirst_) {
        return {};
    }
    // Two steps lead from row to item: with rowsFirst_ at 10, row 3 reads counted_[13], which
    // holds the item's position in list_.
    return list_.at(counted_[static_cast<std::size_t>(rowsFirst_ + index.row())]);
}

QHash<int, QByteArray> ListFeed::roleNames() const {
    return {{Qt::UserRole, QByteArrayLiteral("modelData")}};
}
