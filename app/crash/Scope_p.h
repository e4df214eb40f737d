#pragma once
// Internal to the reporting layer: the scope every event carries.

#include <QString>

#include "app/crash/Reporting.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace coffrel::crash::detail {

// Release, environment, tags, contexts, user and a ring of the last breadcrumbs.
// Threading: every member may be called from any thread; one mutex guards the state and is
// held only to move pointers and shared values in or out: a breadcrumb is built before the
// lock and the one it replaces is freed after it.
class Scope {
public:
    static constexpr std::size_t kBreadcrumbCapacity = 100;

    Scope();

    void reset(const QString& release, const QString& environment);
    void setTag(const QString& key, const QString& value);
    void removeTag(const QString& key);
    void setContext(const QString& name, Value context);
    void setUser(Value user);
    void removeUser();
    void addBreadcrumb(Breadcrumb breadcrumb);

    std::vector<Breadcrumb> breadcrumbs() const;  // oldest first
    // {"release", "environment", "tags", "contexts", "user" (when set), "breadcrumbs"}.
    Value toValue() const;
    // Adds the scope to an event object: release, environment, tags (the event's own win),
    // contexts, user and {"breadcrumbs": {"values": [...]}}.
    void applyTo(Value& event) const;

private:
    using Slot = std::shared_ptr<const Breadcrumb>;
    struct Snapshot {
        QString release;
        QString environment;
        std::map<QString, QString> tags;
        Value::Object contexts;
        Value user;
        std::vector<Slot> breadcrumbs;
    };
    Snapshot snapshot() const;
    std::vector<Slot> breadcrumbsLocked() const;

    mutable std::mutex mutex_;
    QString release_;
    QString environment_;
    std::map<QString, QString> tags_;
    Value::Object contexts_;
    Value user_;
    std::vector<Slot> ring_;  // kBreadcrumbCapacity slots, empty ones null
    std::size_t next_ = 0;    // slot of the next breadcrumb
    std::size_t count_ = 0;
};

Value breadcrumbValue(const Breadcrumb& breadcrumb);

}  // namespace coffrel::crash::detail
