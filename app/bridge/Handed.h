#pragma once
// What the bridge's loaders handed the pages last, so that they can hand the very same value again
// while nothing it was read from changed (UserAssets::ReadStamp). A value handed again is known
// by its shared data: a receiver that holds it already (ListFeed, the memory trims) holds that
// same data and does nothing. The bridge keeps one of each list it hands, and those of a few
// domain pages (VestaBridge::handedPage).
//
// Threading: the GUI thread, as the bridge. Errors: none.

#include <QString>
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
