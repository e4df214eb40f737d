/*
 * Reads figures about the processor, memory and uptime from text files below procRoot. Each public
 * function reads its file afresh through readAll, picks one value with field or kibField and
 * checks its range before converting it. Nothing is cached, so repeated calls see current values,
 * and a file that cannot be opened ends as empty text and then as the unknown value.
 */
#include "app/crash/DeviceFigures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cmath>
#include <limits>

namespace coffrel::crash::device {
namespace {

// The largest KiB count whose byte count still fits a qint64.
constexpr qint64 kMaxKiB = std::numeric_limits<qint64>::max() / 1024;

// The whole file; procfs files report a size of 0, so read to the end.
QByteArray readAll(const QString& procRoot, const QString& name) {
    QFile file(QDir(procRoot).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The value of the first "<key><separator> value" line whose key matches (blanks trimmed).
QByteArray field(const QByteArray& text, const QByteArray& key, char separator) {
    // The first match wins, which matters for cpuinfo, where the same keys repeat for each
    // processor.
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype at = line.indexOf(separator);
        if (at > 0 && line.left(at).trimmed() == key) {
            return line.mid(at + 1).trimmed();
        }
    }
    return {};
}

// "16318612 kB" -> bytes; 0 for anything else.
qint64 kibField(const QByteArray& text, const QByteArray& key) {
    // Exactly two parts are required, so a missing key or another unit gives 0. "16318612 kB"
    // gives 16710258688.
    const QList<QByteArray> parts = field(text, key, ':').simplified().split(' ');
    if (parts.size() != 2 || parts.at(1) != "kB") {
        return 0;
    }
    bool ok = false;
    const qint64 kib = parts.at(0).toLongLong(&ok);
    return ok && kib > 0 && kib <= kMaxKiB ? kib * 1024 : 0;
}

}  // namespace

QString processorName(const QString& procRoot) {
    return QString::fromUtf8(
        field(readAll(procRoot, QStringLiteral("cpuinfo")), "model name", ':'));
}

int processorMhz(const QString& procRoot) {
    bool ok = false;
    const double mhz =
        field(readAll(procRoot, QStringLiteral("cpuinfo")), "cpu MHz", ':').toDouble(&ok);
    // The upper bound keeps the rounded value within int.
    if (!ok || !std::isfinite(mhz) || mhz <= 0 || mhz > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(std::lround(mhz));
}

Memory systemMemory(const QString& procRoot) {
    const QByteArray text = readAll(procRoot, QStringLiteral("meminfo"));
    return Memory{kibField(text, "MemTotal"), kibField(text, "MemAvailable")};
}

qint64 residentBytes(const QString& procRoot) {
    return kibField(readAll(procRoot, QStringLiteral("self/status")), "VmRSS");
}

qint64 uptimeMs(const QString& procRoot) {
    const QByteArray text = readAll(procRoot, QStringLiteral("uptime")).simplified();
    bool ok = false;
    // The first number is the uptime: "1.5 0.7" gives 1500. The bound of 1e12 seconds keeps the
    // product far inside qint64.
    const double seconds = text.left(text.indexOf(' ')).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 1e12) {
        return -1;
    }
    return static_cast<qint64>(seconds * 1000.0);
}

}  // namespace coffrel::crash::device
