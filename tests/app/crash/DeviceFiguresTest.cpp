// Device figures from a fake process file system; missing figures are "unknown".

#include <gtest/gtest.h>

#include "FakeProc.h"
#include "app/crash/DeviceFigures.h"

namespace device = coffrel::crash::device;
using coffrel::test::FakeProc;

namespace {

TEST(DeviceFigures, CompleteTreeGivesEveryFigure) {
    FakeProc proc;
    proc.writeComplete();
    EXPECT_EQ(device::processorName(proc.root()), "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    EXPECT_EQ(device::processorMhz(proc.root()), 2394);
    const device::Memory memory = device::systemMemory(proc.root());
    EXPECT_EQ(memory.totalBytes, FakeProc::kTotalKiB * 1024);
    EXPECT_EQ(memory.availableBytes, FakeProc::kAvailableKiB * 1024);
    EXPECT_EQ(device::residentBytes(proc.root()), FakeProc::kResidentKiB * 1024);
    EXPECT_EQ(device::uptimeMs(proc.root()), 3600500);
}

TEST(DeviceFigures, MissingFiguresAreUnknown) {
    FakeProc sparse;
    sparse.writeSparse();
    EXPECT_EQ(device::processorName(sparse.root()), "ARMv8 Processor");
    EXPECT_EQ(device::processorMhz(sparse.root()), 0);
    EXPECT_EQ(device::systemMemory(sparse.root()).totalBytes, 2048 * 1024);
    EXPECT_EQ(device::systemMemory(sparse.root()).availableBytes, 0);
    EXPECT_EQ(device::residentBytes(sparse.root()), 0);
    EXPECT_EQ(device::uptimeMs(sparse.root()), -1);

    FakeProc empty;  // no files at all
    EXPECT_EQ(device::processorName(empty.root()), "");
    EXPECT_EQ(device::systemMemory(empty.root()).totalBytes, 0);
}

struct GarbledCase {
    const char* name;
    const char* meminfo;
    const char* uptime;
};

class GarbledFigures : public ::testing::TestWithParam<GarbledCase> {};

TEST_P(GarbledFigures, AreUnknownRatherThanWrong) {
    FakeProc proc;
    proc.write("meminfo", GetParam().meminfo);
    proc.write("uptime", GetParam().uptime);
    EXPECT_EQ(device::systemMemory(proc.root()).totalBytes, 0);
    EXPECT_EQ(device::uptimeMs(proc.root()), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GarbledFigures,
    ::testing::Values(GarbledCase{"empty", "", ""},
                      GarbledCase{"other_unit", "MemTotal: 16 MB\n", "abc 1\n"},
                      GarbledCase{"negative", "MemTotal: -5 kB\n", "-3.0 1\n"},
                      GarbledCase{"overflow", "MemTotal: 99999999999999999999 kB\n", "nan 1\n"},
                      GarbledCase{"prefix_only", "MemTotalX: 5 kB\n", "inf 1\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceFigures, RealProcessFileSystemIsReadable) {
    EXPECT_FALSE(device::systemMemory("/proc").totalBytes <= 0);
    EXPECT_GT(device::residentBytes("/proc"), 0);
    EXPECT_GT(device::uptimeMs("/proc"), 0);
}

}  // namespace
