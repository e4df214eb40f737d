#pragma once
// A fake process file system for the device figures: cpuinfo, meminfo, self/status, uptime.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace coffrel::test {

class FakeProc {
public:
    FakeProc() { QDir(dir_.path()).mkpath("self"); }

    QString root() const { return dir_.path(); }
    bool write(const QString& name, const QByteArray& content) {
        QFile file(QDir(dir_.path()).filePath(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }

    // A two-processor machine with every figure present.
    static constexpr qint64 kTotalKiB = 16318612;
    static constexpr qint64 kAvailableKiB = 8123456;
    static constexpr qint64 kResidentKiB = 51200;
    void writeComplete() {
        write("cpuinfo",
              "processor\t: 0\nvendor_id\t: GenuineIntel\n"
              "model name\t:  Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz  \n"
              "cpu MHz\t\t: 2394.454\ncache size\t: 35840 KB\n\n"
              "processor\t: 1\nmodel name\t: other\ncpu MHz\t\t: 1200.000\n");
        write("meminfo",
              "MemTotal:       16318612 kB\nMemFree:         1000000 kB\n"
              "MemAvailable:    8123456 kB\nBuffers:          200000 kB\n");
        write("self/status", "Name:\tcoffrel\nVmPeak:\t  90000 kB\nVmRSS:\t   51200 kB\n");
        write("uptime", "3600.50 7000.25\n");
    }
    // No "cpu MHz", no MemAvailable, no VmRSS, no uptime file.
    void writeSparse() {
        write("cpuinfo", "processor\t: 0\nmodel name\t: ARMv8 Processor\n");
        write("meminfo", "MemTotal:       2048 kB\nMemFree:         1024 kB\n");
        write("self/status", "Name:\tcoffrel\n");
    }

private:
    QTemporaryDir dir_;
};

}  // namespace coffrel::test
