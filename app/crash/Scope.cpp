/*
 * Keeps the data that reports share: release, environment, tags, contexts, user and the latest
 * breadcrumbs in a ring of fixed size. Changes are made under one mutex; while a mirror is
 * attached they are also copied there as finished JSON, because a crash handler can neither lock
 * nor allocate. Breadcrumbs are copied slot by slot, the rest as one text, the head, which is
 * rebuilt after a change. Readers copy the state under the lock and build their values from the
 * copy afterwards.
 */
#include "app/crash/Scope_p.h"

#include "app/crash/Envelope_p.h"
#include "app/crash/ScopeMirror_p.h"

#include <cstring>
#include <limits>
#include <utility>

namespace coffrel::crash::detail {

Scope::Scope() : ring_(kBreadcrumbCapacity) {}

namespace {

// breadcrumbValue(breadcrumb).toJson(), written by hand: this runs for every breadcrumb while
// the crash handler is installed. Plain-ASCII texts without data (most log lines) are written
// straight into a block of their exact size.
Text breadcrumbText(const Breadcrumb& breadcrumb) {
    static constexpr char kTimestamp[] = "{\"timestamp\":\"";
    static constexpr char kType[] = "\",\"type\":";
    static constexpr char kCategory[] = ",\"category\":";
    static constexpr char kLevel[] = ",\"level\":";
    static constexpr char kMessage[] = ",\"message\":";
    constexpr qsizetype kTimestampSize = 24;
    const bool hasData =
        breadcrumb.data.type() == Value::Type::Object && breadcrumb.data.size() > 0;
    const QStringView texts[] = {breadcrumb.type, breadcrumb.category, breadcrumb.level,
                                 breadcrumb.message};
    qsizetype sizes[4] = {};
    bool ascii = !hasData;
    for (int i = 0; ascii && i < 4; ++i) {
        sizes[i] = asciiJsonStringSize(texts[i]);
        ascii = sizes[i] >= 0;
    }
    if (ascii) {
        // sizeof counts a literal's ending zero, hence each - 1. The fixed parts take 14 + 24 + 9
        // + 12 + 9 + 11 = 79 bytes; the texts "default", "", "info" and "ok" add 9 + 2 + 6 + 4 =
        // 21 with their quotes, and the closing brace makes it 101.
        const std::size_t size =
            sizeof kTimestamp - 1 + kTimestampSize + sizeof kType - 1 + sizeof kCategory - 1 +
            sizeof kLevel - 1 + sizeof kMessage - 1 +
            static_cast<std::size_t>(sizes[0] + sizes[1] + sizes[2] + sizes[3]) + 1;
        Text text = makeText(size);
        char* out = text->data();
        auto put = [&out](const char* literal, std::size_t n) {
            std::memcpy(out, literal, n);
            out += n;
        };
        put(kTimestamp, sizeof kTimestamp - 1);
        // Breadcrumbs come in bursts within one millisecond: the thread keeps its last text.
        thread_local qint64 stampMs = std::numeric_limits<qint64>::min();
        thread_local QByteArray stamp;
        if (breadcrumb.timestampMs != stampMs) {
            stamp = formatTimestamp(breadcrumb.timestampMs);
            stampMs = breadcrumb.timestampMs;
        }
        // Copies 24 bytes without asking for the size, so it relies on formatTimestamp returning
        // that length.
        put(stamp.constData(), kTimestampSize);
        put(kType, sizeof kType - 1);
        out = writeAsciiJsonString(out, texts[0], sizes[0]);
        put(kCategory, sizeof kCategory - 1);
        out = writeAsciiJsonString(out, texts[1], sizes[1]);
        put(kLevel, sizeof kLevel - 1);
        out = writeAsciiJsonString(out, texts[2], sizes[2]);
        put(kMessage, sizeof kMessage - 1);
        out = writeAsciiJsonString(out, texts[3], sizes[3]);
        *out = '}';
        return text;
    }
    // The slow path, for data or texts the exact count cannot handle: the size is unknown
    // beforehand, so the JSON grows in a buffer kept per thread and is copied into its block at
    // the end.
    thread_local QByteArray json;
    json.resize(0);  // keeps its capacity
    json += kTimestamp;
    appendTimestamp(json, breadcrumb.timestampMs);
    json += kType;
    appendJsonString(json, texts[0]);
    json += kCategory;
    appendJsonString(json, texts[1]);
    json += kLevel;
    appendJsonString(json, texts[2]);
    json += kMessage;
    appendJsonString(json, texts[3]);
    if (hasData) {
        json += ",\"data\":";
        breadcrumb.data.writeJson(json);
    }
    json += '}';
    return makeText(json);
}

}  // namespace

void Scope::reset(const QString& release, const QString& environment) {
    // Allocated before the lock. After the swap it holds the old breadcrumbs, which are freed at
    // the end of the function, outside the lock.
    std::vector<Slot> fresh(kBreadcrumbCapacity);
    {
        std::lock_guard lock(mutex_);
        release_ = release;
        environment_ = environment;
        tags_.clear();
        contexts_.clear();
        user_ = Value();
        ring_.swap(fresh);
        next_ = 0;
        count_ = 0;
        // Emptied under the same lock as the ring, so no breadcrumb of another thread can come
        // between the two.
        if (ScopeMirror* mirror = mirror_.load()) {
            mirror->clear();
        }
    }
    publishHead();
}

void Scope::setTag(const QString& key, const QString& value) {
    {
        std::lock_guard lock(mutex_);
        tags_[key] = value;
    }
    // Called after the unlock because publishHead takes mutex_ itself; the other setters do the
    // same.
    publishHead();
}

void Scope::removeTag(const QString& key) {
    {
        std::lock_guard lock(mutex_);
        tags_.erase(key);
    }
    publishHead();
}

void Scope::setContext(const QString& name, Value context) {
    {
        std::lock_guard lock(mutex_);
        std::swap(contexts_[name], context);  // the old context is released after the unlock
    }
    publishHead();
}

void Scope::setUser(Value user) {
    {
        std::lock_guard lock(mutex_);
        std::swap(user_, user);
    }
    publishHead();
}

void Scope::removeUser() {
    Value old;
    {
        std::lock_guard lock(mutex_);
        std::swap(user_, old);
    }
    publishHead();
}

void Scope::addBreadcrumb(Breadcrumb breadcrumb) {
    if (breadcrumb.timestampMs == 0) {
        breadcrumb.timestampMs = nowMs();
    }
    Slot slot = std::make_shared<const Breadcrumb>(std::move(breadcrumb));
    // The costly part is done before the lock; if the mirror is detached meanwhile, the text is
    // simply thrown away.
    Text text = mirror_.load() != nullptr ? breadcrumbText(*slot) : Text();
    Text replaced;
    {
        std::lock_guard lock(mutex_);
        if (ScopeMirror* mirror = mirror_.load()) {
            if (!text) {
                text = breadcrumbText(*slot);  // attached since the check above
            }
            // Numbered under the lock, because the mirror sorts by this: in a ring of 4, five
            // breadcrumbs leave the orders 5, 2, 3, 4 in the slots, and the slot alone would not
            // tell which is oldest.
            text->order = ++order_;
            replaced = mirror->setBreadcrumb(next_, std::move(text));
        }
        ring_[next_].swap(slot);
        next_ = (next_ + 1) % kBreadcrumbCapacity;
        if (count_ < kBreadcrumbCapacity) {
            ++count_;
        }
    }
    // `slot` and `replaced` now hold what dropped out of the ring: freed outside the lock.
}

// Attaches a mirror and fills it, or detaches with null. Passing the mirror already attached only
// publishes the head again.
void Scope::setMirror(ScopeMirror* mirror) {
    ScopeMirror* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        old = mirror_.exchange(mirror);
        if (mirror != nullptr && mirror != old) {
            // Rare (once per start): the texts are built under the lock so that the mirror
            // shows the ring as it is, in its order.
            mirror->clear();
            // Counts back from the next slot to write; the capacity is added first because the
            // subtraction is unsigned. In a ring of 4 after five breadcrumbs next_ is 1 and count_
            // is 4, so (1 + 4 - 4) % 4 = 1 and the slots are read as 1, 2, 3, 0.
            const std::size_t first = (next_ + kBreadcrumbCapacity - count_) % kBreadcrumbCapacity;
            for (std::size_t i = 0; i < count_; ++i) {
                const std::size_t at = (first + i) % kBreadcrumbCapacity;
                Text text = breadcrumbText(*ring_[at]);
                text->order = ++order_;
                // Same index as in the ring, so a later addBreadcrumb replaces the matching text.
                mirror->setBreadcrumb(at, std::move(text));
            }
        }
    }
    if (old != nullptr && old != mirror) {
        old->clear();
    }
    publishHead();
}

void Scope::publishHead() {
    ScopeMirror* mirror = nullptr;
    std::uint64_t version = 0;
    QString release;
    QString environment;
    std::map<QString, QString> tags;
    Value::Object contexts;
    Value user;
    {
        std::lock_guard lock(mutex_);
        mirror = mirror_.load();
        if (mirror == nullptr) {
            return;
        }
        // Taken together with the copies: if one thread gets 7 and another 8, and 8 arrives first,
        // setHead ignores the late 7. Scope::reset does not set the counter back, as the mirror
        // would take lower numbers for old heads.
        version = ++headVersion_;
        release = release_;
        environment = environment_;
        tags = tags_;
        contexts = contexts_;
        user = user_;
    }
    // Serialised outside the lock; the version keeps a slower writer from showing an older
    // head over a newer one.
    mirror->setHead(version, scopeHeadMembers(release, environment, tags, contexts, user));
}

// The caller holds mutex_. Only pointers are copied, oldest first.
std::vector<Scope::Slot> Scope::breadcrumbsLocked() const {
    std::vector<Slot> out;
    out.reserve(count_);
    const std::size_t first = (next_ + kBreadcrumbCapacity - count_) % kBreadcrumbCapacity;
    for (std::size_t i = 0; i < count_; ++i) {
        out.push_back(ring_[(first + i) % kBreadcrumbCapacity]);
    }
    return out;
}

// The breadcrumbs themselves are copied after the unlock; the held pointers keep alive those that
// leave the ring meanwhile.
std::vector<Breadcrumb> Scope::breadcrumbs() const {
    std::vector<Slot> held;
    {
        std::lock_guard lock(mutex_);
        held = breadcrumbsLocked();
    }
    std::vector<Breadcrumb> out;
    out.reserve(held.size());
    for (const Slot& slot : held) {
        out.push_back(*slot);
    }
    return out;
}

Scope::Snapshot Scope::snapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{release_, environment_, tags_, contexts_, user_, breadcrumbsLocked()};
}

// Describes the same members as breadcrumbText, which serves the mirror; a member added to one
// belongs in the other too.
Value breadcrumbValue(const Breadcrumb& breadcrumb) {
    Value out;
    out.insert(QStringLiteral("timestamp"),
               QString::fromLatin1(formatTimestamp(breadcrumb.timestampMs)));
    out.insert(QStringLiteral("type"), breadcrumb.type);
    out.insert(QStringLiteral("category"), breadcrumb.category);
    out.insert(QStringLiteral("level"), breadcrumb.level);
    out.insert(QStringLiteral("message"), breadcrumb.message);
    if (breadcrumb.data.type() == Value::Type::Object && breadcrumb.data.size() > 0) {
        out.insert(QStringLiteral("data"), breadcrumb.data);
    }
    return out;
}

namespace {

Value tagsValue(const std::map<QString, QString>& tags) {
    Value::Object out;
    for (const auto& [key, value] : tags) {
        out.emplace(key, value);
    }
    return Value(std::move(out));
}

Value breadcrumbList(const std::vector<std::shared_ptr<const Breadcrumb>>& breadcrumbs) {
    Value::List list;
    list.reserve(breadcrumbs.size());
    for (const auto& b : breadcrumbs) {
        list.push_back(breadcrumbValue(*b));
    }
    return Value(std::move(list));
}

}  // namespace

// Leaves out empty tags and contexts and a Null user. Release and environment are written even
// when empty, so the result is never empty, and ScopeMirror::writeTo can put a comma straight
// after it before the breadcrumbs.
QByteArray scopeHeadMembers(const QString& release, const QString& environment,
                            const std::map<QString, QString>& tags, const Value::Object& contexts,
                            const Value& user) {
    Value members;
    members.insert(QStringLiteral("release"), release);
    members.insert(QStringLiteral("environment"), environment);
    if (!tags.empty()) {
        members.insert(QStringLiteral("tags"), tagsValue(tags));
    }
    if (!contexts.empty()) {
        members.insert(QStringLiteral("contexts"), Value(contexts));
    }
    if (!user.isNull()) {
        members.insert(QStringLiteral("user"), user);
    }
    const QByteArray json = members.toJson();
    return json.mid(1, json.size() - 2);  // "{...}" without its braces
}

// Unlike applyTo, this keeps empty tags, contexts and breadcrumbs as empty members, and gives the
// breadcrumbs as a plain list.
Value Scope::toValue() const {
    const Snapshot s = snapshot();
    Value out;
    out.insert(QStringLiteral("release"), s.release);
    out.insert(QStringLiteral("environment"), s.environment);
    out.insert(QStringLiteral("tags"), tagsValue(s.tags));
    out.insert(QStringLiteral("contexts"), Value(s.contexts));
    if (!s.user.isNull()) {
        out.insert(QStringLiteral("user"), s.user);
    }
    out.insert(QStringLiteral("breadcrumbs"), breadcrumbList(s.breadcrumbs));
    return out;
}

void Scope::applyTo(Value& event) const {
    const Snapshot s = snapshot();
    event.insert(QStringLiteral("release"), s.release);
    event.insert(QStringLiteral("environment"), s.environment);
    std::map<QString, QString> tags = s.tags;
    // The event wins over the scope: scope tags a=1, b=2 and event tag b=3 give a=1, b=3.
    for (const auto& [key, value] : event.value(QStringLiteral("tags")).object()) {
        tags[key] = value.toString();
    }
    if (!tags.empty()) {
        event.insert(QStringLiteral("tags"), tagsValue(tags));
    }
    if (!s.contexts.empty()) {
        event.insert(QStringLiteral("contexts"), Value(s.contexts));
    }
    if (!s.user.isNull()) {
        event.insert(QStringLiteral("user"), s.user);
    }
    if (!s.breadcrumbs.empty()) {
        // The list goes under "values", the same shape ScopeMirror::writeTo gives a crash report.
        Value values;
        values.insert(QStringLiteral("values"), breadcrumbList(s.breadcrumbs));
        event.insert(QStringLiteral("breadcrumbs"), values);
    }
}

}  // namespace coffrel::crash::detail
