#pragma once
// Internal to the reporting layer: the crash file that the crash handler writes, and the
// fatal event that the next start makes of it.
//
// A crash file is named "<13-digit milliseconds>-<32-hex event id>.crash" and lives in the
// folder "crashes" of the database folder. It stays empty until a crash; then it holds lines
// (each ended by "\n"):
//   coffrel-crash 1
//   signal <n>            code <n>          address 0x<hex>      pc 0x<hex>      time <ms>
//   maps                  the lines of /proc/self/maps, then one empty line
//   scope <JSON object>   the scope's event members ("release", ..., "breadcrumbs")
//   frame 0x<hex>         one per raw return address, innermost first
//   end
// A file cut anywhere keeps what was written before the cut; lines without their "\n" are
// not read.
// Threading: every function may be called from any thread. Errors: see each function.

#include <QByteArray>
#include <QString>

#include "app/crash/Transport_p.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace coffrel::crash::detail {

inline constexpr char kCrashFolder[] = "crashes";
inline constexpr char kCrashSuffix[] = ".crash";
inline constexpr char kCrashMagic[] = "coffrel-crash 1";
// A larger file is read only this far (as a cut one).
inline constexpr qint64 kMaxCrashFileBytes = 16 * 1024 * 1024;

QString crashFileName(qint64 msecsSinceEpoch, const QByteArray& eventId);

struct CrashReport {
    int signal = 0;
    int code = 0;
    std::uint64_t address = 0;
    std::optional<std::uint64_t> pc;
    qint64 timeMs = 0;                  // 0: not written
    std::vector<std::uint64_t> frames;  // raw return addresses, innermost first
    QByteArray maps;
    QByteArray scope;  // a JSON object of scope members only (at least one), or empty
    bool complete = false;
};

// nullopt when the content holds no signal (empty, not a crash file, or cut before it).
std::optional<CrashReport> parseCrashReport(const QByteArray& content);

struct LoadedImage {
    QString file;
    std::uint64_t address = 0;  // where its first mapping (file offset 0) starts
    std::uint64_t size = 0;     // up to the end of its last mapping
};
// The files mapped with execute permission, by load address.
std::vector<LoadedImage> loadedImages(const QByteArray& maps);

// The stack as the event format wants it: the oldest caller first, the crashing instruction
// last. The handler's own frames (those before the crashing instruction) are left out.
std::vector<std::uint64_t> crashStack(const CrashReport& report);

// "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", else "signal <n>".
QString signalName(int signal);

// The "fatal" event of one crash. fallbackTimeMs stands in for a missing time line.
QByteArray crashEventPayload(const CrashReport& report, const QByteArray& eventId,
                             qint64 fallbackTimeMs);

// One envelope per crash file of an earlier run in crashDir, oldest first, each with the
// crash file as its outboxFile (removed once the collector has its final answer). Files of a
// run that is still alive (locked) and this run's are skipped; a file without a usable
// report is removed with a warning. At most `limit` envelopes: the rest wait on disk.
std::deque<Envelope> loadCrashReports(const QString& crashDir, std::size_t limit);

}  // namespace coffrel::crash::detail
