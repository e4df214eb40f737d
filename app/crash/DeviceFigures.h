#pragma once
// Device and process figures for crash reports, read from the kernel's process file system.
// Linux: DeviceFigures_linux.cpp reads <procRoot>/cpuinfo, meminfo, self/status and uptime;
// procRoot is "/proc" in the program and a fake tree in tests.
// Threading: no shared state; any thread. Errors: a figure that cannot be read is returned as
// its "unknown" value (empty, 0 or -1), never as an error.

#include <QString>

namespace coffrel::crash::device {

QString processorName(const QString& procRoot);  // first "model name", trimmed; "" when unknown
int processorMhz(const QString& procRoot);       // first "cpu MHz", rounded; 0 when unknown

struct Memory {
    qint64 totalBytes = 0;      // MemTotal; 0 when unknown
    qint64 availableBytes = 0;  // MemAvailable; 0 when unknown
};
Memory systemMemory(const QString& procRoot);

qint64 residentBytes(const QString& procRoot);  // VmRSS of this process; 0 when unknown
qint64 uptimeMs(const QString& procRoot);       // time since boot; -1 when unknown

}  // namespace coffrel::crash::device
