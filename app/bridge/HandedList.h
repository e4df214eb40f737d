#pragma once
// What the bridge's loaders handed the pages last, so that they can hand the very same value again
// while nothing it was read from changed (UserAssets::ReadStamp). A value handed again is known
// by its shared data: a receiver that holds it already (ListFeed, the memory trims) holds that
// same data and does nothing. The bridge keeps one of each list it hands, and those of a few
// domain pages (VestaBridge::handedPage).
//
// Threading: the GUI thread, as the bridge. Errors: none.

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

// One read's value as handed (a QVariantList, or a QVariantMap for a domain's summary), with the
// stamp taken before that read, the info lines it logged (which a hand again writes again) and
// what the next read may want to know of it without looking into it (`Aside`, if anything).
template <class Value, class Aside = std::monostate>
class Handed {
public:
    // Whether the value held may be handed again for a read whose stamp is now `stamp`.
    bool current(std::uint64_t stamp) const { return held_ && stamp_ == stamp; }
    // The value handed last (empty when none is held).
    const Value& value() const { return value_; }
    const Aside& aside() const { return aside_; }
    const QString& note() const { return note_; }

    // Holds `value`, read under `stamp`, with its aside and the lines its read logged.
    void keep(std::uint64_t stamp, Value value, Aside aside, QString note) {
        value_ = std::move(value);
        aside_ = std::move(aside);
        note_ = std::move(note);
        stamp_ = stamp;
        held_ = true;
    }
    void forget() { *this = Handed(); }

private:
    Value value_;
    Aside aside_;
    QString note_;
    std::uint64_t stamp_ = 0;
    bool held_ = false;
};

// A message as it stands in a message list handed, beside its map: its time and what else its
// map shows (code, texts, type, read status), so that a list read again knows an unchanged
// message without looking into the maps before, which lie all over the heap. The texts are views
// of the map's own texts, not copies nor references counted: a mark is valid only while the list
// it was made for, which holds the map, is held beside it (Handed keeps and drops the two
// together). Two records with the same mark are the same message; marks are compared only among
// the few messages of one time.
struct MessageMark {
    quint64 time = 0;
    QStringView code;
    QStringView content;
    QStringView recipient;
    int type = 0;
    int readStatus = 0;

    // Whether the record `otherCode` ... `otherReadStatus` of time `at` is this message as it
    // stands.
    bool shows(quint64 at, QStringView otherCode, QStringView otherContent,
               QStringView otherRecipient, int otherType, int otherReadStatus) const {
        return time == at && type == otherType && readStatus == otherReadStatus &&
               code == otherCode && recipient == otherRecipient && content == otherContent;
    }
};

// A list read anew beside the one handed before (`before`), item by item in the new order: each
// item is either one of `before`'s, named by its position there (appendBefore), or a new one
// (append). When the new list holds exactly `before`'s items in their order, take() gives
// `before` itself, so that an unchanged list is handed as the one before; until the first item
// that differs, nothing is copied.
class ListRebuild {
public:
    ListRebuild(const QVariantList& before, qsizetype size) : before_(before), size_(size) {}

    void appendBefore(qsizetype at) {
        if (same_ && at == kept_) {
            ++kept_;
            return;
        }
        diverge();
        list_.append(before_.at(at));
    }
    void append(QVariant item) {
        diverge();
        list_.append(std::move(item));
    }
    QVariantList take() {
        if (same_ && kept_ == before_.size()) {
            return before_;
        }
        diverge();
        return std::move(list_);
    }

private:
    void diverge() {
        if (!same_) {
            return;
        }
        same_ = false;
        list_.reserve(size_);
        for (qsizetype at = 0; at < kept_; ++at) {
            list_.append(before_.at(at));
        }
    }

    const QVariantList& before_;
    const qsizetype size_;
    QVariantList list_;
    bool same_ = true;
    qsizetype kept_ = 0;  // while same_: the items so far are before_'s first kept_
};
