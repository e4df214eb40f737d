/*
 * Turns the crash files that earlier runs left in a folder into envelopes holding fatal events.
 * Control starts in loadCrashReports, which takes the files in name order, reads each under a
 * shared lock and hands the bytes to parseCrashReport. The resulting CrashReport goes to
 * crashEventPayload, which asks crashStack for the call stack and loadedImages for the mapped
 * files, then splices the scope's JSON text into the finished event. Nothing mutable is shared
 * between calls, so the only lasting effects are log lines and the removal of files without a
 * usable report.
 */
#include "app/crash/CrashReport_p.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/crash/Envelope_p.h"
#include "app/crash/Reporting.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

namespace coffrel::crash::detail {
namespace {

// The prefix is required and must be lower case: "0x1f" gives 31, while "1f" and a bare "0x" give
// nullopt. A value of more than 64 bits fails the conversion and gives nullopt too, so it is never
// cut down to a wrong address.
std::optional<std::uint64_t> parseHex(const QByteArray& text) {
    if (!text.startsWith("0x") || text.size() < 3) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = text.mid(2).toULongLong(&ok, 16);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// Lower case without padding, the form parseHex reads: 255 becomes "0xff" and 0 becomes "0x0".
QString hex(std::uint64_t value) {
    return QStringLiteral("0x") + QString::number(value, 16);
}

// One JSON object with at least one member, and only members a scope gives: anything else
// could overwrite the event's own. Its members go into the event as they are written, so the
// text must be JSON to the letter: Qt's reader also takes control characters inside strings,
// "1." and unknown escapes, which would spoil the whole event for the collector.
bool isScopeObject(const QByteArray& text) {
    if (!nlohmann::json::accept(text.cbegin(), text.cend())) {
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().isEmpty()) {
        return false;
    }
    // Keys that crashEventPayload writes itself, such as "event_id" or "exception", must stay out
    // of this list: the members are spliced in as text, so a shared key would appear twice in the
    // event.
    static const QStringList allowed = {"release",  "environment", "tags",
                                        "contexts", "user",        "breadcrumbs"};
    const QStringList keys = doc.object().keys();
    return std::all_of(keys.cbegin(), keys.cend(),
                       [](const QString& key) { return allowed.contains(key); });
}

// Sizes up to 2147483647 stay integers; a 3 GiB image (3221225472) would overflow the 32-bit type
// and goes in as a double, which holds whole numbers exactly up to 2^53.
Value sizeValue(std::uint64_t size) {
    return size <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
               ? Value(static_cast<std::int32_t>(size))
               : Value(static_cast<double>(size));
}

void warn(const char* what, const QString& name) {
    // Must live until the function returns: qWarning() hands its message on at the end of the
    // statement below, while the guard still stands.
    ReportingGuard guard;  // the layer's own line never becomes a breadcrumb
    qWarning() << "[Config] Sentry crash report" << what << name;
}

}  // namespace

// The zero padding makes the order of names the order of times, which loadCrashReports relies on
// to go oldest first. For example 999 becomes "0000000000999-<id>.crash", which sorts before
// "1714557600123-<id>.crash"; without padding it would sort after it.
QString crashFileName(qint64 msecsSinceEpoch, const QByteArray& eventId) {
    return QStringLiteral("%1-%2%3")
        .arg(msecsSinceEpoch, 13, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(eventId), QLatin1String(kCrashSuffix));
}

// Reads line by line with two states, inside the maps block or outside it. Only the magic line and
// one valid signal line are required; every other field keeps its default when its line is absent,
// so a file cut after the signal still gives a report.
std::optional<CrashReport> parseCrashReport(const QByteArray& content) {
    CrashReport report;
    bool hasSignal = false;
    bool inMaps = false;
    qsizetype pos = 0;
    bool first = true;
    while (pos < content.size()) {
        const qsizetype end = content.indexOf('\n', pos);
        // A cut number can still look valid: "frame 0x7f12" may be the start of a longer address.
        // Without its line end the line is therefore dropped, not parsed.
        if (end < 0) {
            break;  // cut inside this line
        }
        const QByteArray line = content.mid(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != kCrashMagic) {
                return std::nullopt;
            }
            first = false;
            continue;
        }
        // Lines of the block are kept as they are and not matched against the keys below. Only the
        // empty line leads back to key lines; if the file is cut before it, the lines gathered so
        // far stay in the report.
        if (inMaps) {
            if (line.isEmpty()) {
                inMaps = false;
            } else {
                report.maps += line;
                report.maps += '\n';
            }
            continue;
        }
        // Splits at the first space only, so that the JSON after "scope" keeps its own blanks.
        // "signal 11" gives "signal" and "11"; "end" gives the whole line as key and an empty
        // value.
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = space < 0 ? line : line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        bool ok = false;
        if (key == "signal") {
            const int signal = value.toInt(&ok);
            // A bad number does not clear a signal read earlier, and does not count as one either.
            if (ok && signal > 0) {
                report.signal = signal;
                hasSignal = true;
            }
        } else if (key == "code") {
            // Negative codes are kept, unlike for signal and time, where only positive numbers
            // count.
            const int code = value.toInt(&ok);
            report.code = ok ? code : 0;
        } else if (key == "address") {
            report.address = parseHex(value).value_or(0);
        } else if (key == "pc") {
            // Stays empty when unreadable instead of turning into 0 as the address does:
            // crashStack treats a missing pc differently from a known one.
            report.pc = parseHex(value);
        } else if (key == "time") {
            const qint64 ms = value.toLongLong(&ok);
            report.timeMs = ok && ms > 0 ? ms : 0;
        } else if (key == "maps") {
            inMaps = true;
        } else if (key == "scope") {
            // Blanks around the object are no part of it.
            const QByteArray scope = value.trimmed();
            // A refused scope costs only the scope; the crash itself is still reported.
            if (isScopeObject(scope)) {
                report.scope = scope;
            }
        } else if (key == "frame") {
            if (const auto frame = parseHex(value)) {
                report.frames.push_back(*frame);
            }
        } else if (key == "end") {
            // The sole place that marks the report as whole. Anything after this line is ignored.
            report.complete = true;
            break;
        }
        // Unknown lines are skipped: a later version may write more.
    }
    if (!hasSignal) {
        return std::nullopt;
    }
    return report;
}

// Folds all mappings of one path into a single extent. For example 1000-3000 at offset 0 "r--p"
// and 3000-8000 at offset 2000 "r-xp" of the same file give address 0x1000 and size 0x7000. Lines
// that don't parse are skipped one by one.
std::vector<LoadedImage> loadedImages(const QByteArray& maps) {
    struct Extent {
        std::uint64_t base = 0;
        bool hasBase = false;
        std::uint64_t end = 0;
        bool executable = false;
    };
    std::map<QString, Extent> files;
    qsizetype pos = 0;
    while (pos < maps.size()) {
        qsizetype end = maps.indexOf('\n', pos);
        if (end < 0) {
            end = maps.size();
        }
        const QByteArray line = maps.mid(pos, end - pos);
        pos = end + 1;
        // "<start>-<end> <perms> <offset> <dev> <inode> <path>": the path may hold spaces.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6) {
            continue;
        }
        // The path is cut from the raw line, not from the fields: simplified() folds runs of
        // blanks, which would change a path that contains them. The columns before the path hold
        // no slash.
        const qsizetype pathAt = line.indexOf('/');
        if (pathAt < 0) {
            continue;  // anonymous, [heap], [stack], [vdso] and the like
        }
        const QList<QByteArray> range = fields[0].split('-');
        bool okStart = false;
        bool okEnd = false;
        bool okOffset = false;
        // value() gives an empty array for a missing part, so a range without "-" fails the check
        // below instead of reading past the list.
        const qulonglong start = range.value(0).toULongLong(&okStart, 16);
        const qulonglong stop = range.value(1).toULongLong(&okEnd, 16);
        const qulonglong offset = fields[2].toULongLong(&okOffset, 16);
        if (range.size() != 2 || !okStart || !okEnd || !okOffset || stop <= start) {
            continue;
        }
        // Creates the entry on first sight, so it must come after the checks above.
        Extent& extent = files[QString::fromUtf8(line.mid(pathAt))];
        // Only a mapping of the file's very start tells where the image was loaded. When there are
        // several, the lowest wins.
        if (offset == 0 && (!extent.hasBase || start < extent.base)) {
            extent.base = start;
            extent.hasBase = true;
        }
        extent.end = std::max<std::uint64_t>(extent.end, stop);
        extent.executable = extent.executable || fields[1].contains('x');
    }
    std::vector<LoadedImage> images;
    for (const auto& [file, extent] : files) {
        // Files mapped only as data are left out, as are those whose start was not mapped, since
        // their load address is unknown.
        if (extent.executable && extent.hasBase && extent.end > extent.base) {
            images.push_back(LoadedImage{file, extent.base, extent.end - extent.base});
        }
    }
    // The map iterates by path, so the order by address has to be made here.
    std::sort(images.begin(), images.end(),
              [](const LoadedImage& a, const LoadedImage& b) { return a.address < b.address; });
    return images;
}

std::vector<std::uint64_t> crashStack(const CrashReport& report) {
    std::vector<std::uint64_t> innermostFirst;
    // With frames h1, h2, pc, c1, c2 the search finds pc, drops h1 and h2, and the reversal at the
    // end gives c2, c1, pc.
    if (report.pc) {
        // The unwinder passes the handler's frames and the signal trampoline before it
        // reaches the interrupted instruction itself.
        const auto at = std::find(report.frames.begin(), report.frames.end(), *report.pc);
        if (at != report.frames.end()) {
            innermostFirst.assign(at, report.frames.end());
        } else {
            innermostFirst.push_back(*report.pc);  // the unwinder did not get past the handler
        }
    } else {
        // Without a pc nothing tells the handler's frames from the program's, so all are kept. The
        // result is empty if there are none.
        innermostFirst = report.frames;
    }
    return {innermostFirst.rbegin(), innermostFirst.rend()};
}

QString signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return QStringLiteral("SIGSEGV");
        case SIGBUS:
            return QStringLiteral("SIGBUS");
        case SIGILL:
            return QStringLiteral("SIGILL");
        case SIGFPE:
            return QStringLiteral("SIGFPE");
        case SIGABRT:
            return QStringLiteral("SIGABRT");
        default:
            return QStringLiteral("signal %1").arg(signal);
    }
}

// Builds the event as a Value tree first and adds the scope last, as text, because its members
// must not pass through Value.
QByteArray crashEventPayload(const CrashReport& report, const QByteArray& eventId,
                             qint64 fallbackTimeMs) {
    Value payload;
    payload.insert(QStringLiteral("event_id"), QString::fromLatin1(eventId));
    payload.insert(
        QStringLiteral("timestamp"),
        QString::fromLatin1(formatTimestamp(report.timeMs > 0 ? report.timeMs : fallbackTimeMs)));
    payload.insert(QStringLiteral("platform"), QStringLiteral("native"));
    payload.insert(QStringLiteral("level"), levelName(Level::Fatal));

    Value exception;
    exception.insert(QStringLiteral("type"), signalName(report.signal));
    exception.insert(
        QStringLiteral("value"),
        QStringLiteral("code %1, fault address %2").arg(report.code).arg(hex(report.address)));
    Value mechanism;
    mechanism.insert(QStringLiteral("type"), QStringLiteral("signalhandler"));
    mechanism.insert(QStringLiteral("handled"), false);
    exception.insert(QStringLiteral("mechanism"), mechanism);
    // With no address at all the "stacktrace" member is left out, not sent as an empty list.
    const std::vector<std::uint64_t> stack = crashStack(report);
    if (!stack.empty()) {
        Value::List frames;
        frames.reserve(stack.size());
        for (const std::uint64_t address : stack) {
            Value frame;
            frame.insert(QStringLiteral("instruction_addr"), hex(address));
            frames.push_back(std::move(frame));
        }
        Value stacktrace;
        stacktrace.insert(QStringLiteral("frames"), Value(std::move(frames)));
        exception.insert(QStringLiteral("stacktrace"), stacktrace);
    }
    Value exceptions;
    exceptions.insert(QStringLiteral("values"), Value(Value::List{exception}));
    payload.insert(QStringLiteral("exception"), exceptions);

    // The frames hold absolute addresses of a process that is gone; the load addresses let them be
    // related to a file. Address 0x1500 in an image at 0x1000 is offset 0x500.
    const std::vector<LoadedImage> images = loadedImages(report.maps);
    if (!images.empty()) {
        Value::List list;
        list.reserve(images.size());
        for (const LoadedImage& image : images) {
            Value entry;
            entry.insert(QStringLiteral("type"), QStringLiteral("elf"));
            entry.insert(QStringLiteral("code_file"), image.file);
            entry.insert(QStringLiteral("image_addr"), hex(image.address));
            entry.insert(QStringLiteral("image_size"), sizeValue(image.size));
            list.push_back(std::move(entry));
        }
        Value debugMeta;
        debugMeta.insert(QStringLiteral("images"), Value(std::move(list)));
        payload.insert(QStringLiteral("debug_meta"), debugMeta);
    }
    Value sdk;
    sdk.insert(QStringLiteral("name"), kClientName);
    sdk.insert(QStringLiteral("version"), kClientVersion);
    payload.insert(QStringLiteral("sdk"), sdk);

    QByteArray json = payload.toJson();
    // The scope was written as JSON by the crashed run: its members go in as they are, so
    // that its numbers keep the types they were sent with.
    const QByteArrayView members =
        report.scope.size() > 2 ? QByteArrayView(report.scope).sliced(1, report.scope.size() - 2)
                                : QByteArrayView();
    // Swaps the closing brace for a comma and the scope's members: {"level":"fatal"} with
    // {"tags":{}} becomes {"level":"fatal","tags":{}}. The event always has members of its own, so
    // the comma has something before it; the blank check makes sure that something follows it.
    if (!members.trimmed().isEmpty()) {
        json.chop(1);
        json += ',';
        json += members;
        json += '}';
    }
    return json;
}

std::deque<Envelope> loadCrashReports(const QString& crashDir, std::size_t limit) {
    // Accepts the id form that newEventId makes. A file with another name is still reported, but
    // gets a fresh id on each load.
    static const QRegularExpression idInName(QStringLiteral("^\\d+-([0-9a-f]{32})\\.crash$"));
    const QDir dir(crashDir);
    const QStringList names =
        dir.entryList({QStringLiteral("*") + QLatin1String(kCrashSuffix)}, QDir::Files, QDir::Name);
    std::deque<Envelope> out;
    for (const QString& name : names) {
        // Counts finished envelopes, not files looked at, so skipped and dropped files do not use
        // up the limit.
        if (out.size() >= limit) {
            break;
        }
        const QString path = dir.filePath(name);
        // O_NOFOLLOW refuses a symbolic link in place of the file, and O_NONBLOCK keeps the open
        // from hanging on a pipe that has no writer.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        // A run that is still alive holds its file locked: this run's own, or another
        // process's with the same database folder.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            ::close(fd);
            // The file stays on disk, so a later call can load it once the lock is gone.
            continue;
        }
        QFile file;
        QByteArray content;
        // On success the QFile owns the descriptor, and close() ends both it and the lock. After a
        // failed open the descriptor is still ours and is closed by hand.
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            content = file.read(kMaxCrashFileBytes);
            file.close();
        } else {
            ::close(fd);
        }
        const std::optional<CrashReport> report = parseCrashReport(content);
        if (!report) {
            warn(content.isEmpty() ? "empty, dropped:" : "unreadable, dropped:", name);
            // Removed so that the same file is not warned about again at every start.
            QFile::remove(path);
            continue;
        }
        if (!report->complete) {
            warn("cut short, sent as far as it goes:", name);
        }
        const QRegularExpressionMatch match = idInName.match(name);
        // The id comes from the name, so that a report sent again keeps its event id.
        const QByteArray eventId = match.hasMatch() ? match.captured(1).toLatin1() : newEventId();
        // Used for the event's time only if the report has no time line of its own.
        const qint64 modified = QFileInfo(path).lastModified().toMSecsSinceEpoch();
        // The envelope and the payload must carry the same event id, so both take this one
        // variable.
        out.push_back(Envelope{
            eventId, envelopeItem("event", crashEventPayload(*report, eventId, modified)), path});
    }
    return out;
}

}  // namespace coffrel::crash::detail
