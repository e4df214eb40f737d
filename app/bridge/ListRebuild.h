#pragma once
// Threading: the GUI thread, as the bridge. Errors: none.

#include <QVariant>
#include <QVariantList>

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
