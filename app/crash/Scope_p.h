#pragma once
// Internal to the reporting layer: the scope every event carries.

#include <QString>

#include "app/crash/Reporting.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace coffrel::crash::detail {

class ScopeMirror;

// Release, environment, tags, contexts, user and a ring of the last breadcrumbs.
// Threading: every member may be called from any thread; one mutex guards the state and is
// held only to move pointers and shared values in or out: a breadcrumb is built before the
// lock and the one it replaces is freed after it.
// With a mirror attached, every change is also written to the mirror as JSON text (a
// breadcrumb as its own block, built before the lock), so that a crash handler finds the
// scope of the moment ready to be written out.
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

    // Attaches a mirror (nullptr: none) and fills it with the current scope. The mirror must
    // outlive its attachment; a detached mirror is emptied.
    void setMirror(ScopeMirror* mirror);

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
    void publishHead();  // after a change of the members other than the breadcrumbs

    mutable std::mutex mutex_;
    QString release_;
    QString environment_;
    std::map<QString, QString> tags_;
    Value::Object contexts_;
    Value user_;
    std::vector<Slot> ring_;  // kBreadcrumbCapacity slots, empty ones null
    std::size_t next_ = 0;    // slot of the next breadcrumb
    std::size_t count_ = 0;
    std::atomic<ScopeMirror*> mirror_{nullptr};  // changed under mutex_
    std::uint64_t order_ = 0;                    // of the breadcrumbs in the mirror
    std::uint64_t headVersion_ = 0;
};

Value breadcrumbValue(const Breadcrumb& breadcrumb);
// The members of an event that the scope gives, as applyTo adds them, without breadcrumbs:
// "release", "environment", and "tags", "contexts" and "user" when there are any. The JSON
// text of those members without the enclosing braces.
QByteArray scopeHeadMembers(const QString& release, const QString& environment,
                            const std::map<QString, QString>& tags, const Value::Object& contexts,
                            const Value& user);

}  // namespace coffrel::crash::detail
