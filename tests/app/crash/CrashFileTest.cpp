// The crash file as the next start reads it, and the scope mirror the handler writes out.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include "app/crash/CrashReport_p.h"
#include "app/crash/ScopeMirror_p.h"
#include "app/crash/Scope_p.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace crash = coffrel::crash;
using crash::Value;
using crash::detail::CrashReport;

namespace {

TEST(CrashFile, LoadedImagesAreTheExecutableFilesFromTheirFirstMappingToTheirLast) {
    const QByteArray maps =
        "55d0c0a00000-55d0c0a10000 r--p 00000000 fd:01 100 /usr/bin/prog\n"
        "55d0c0a10000-55d0c0a40000 r-xp 00010000 fd:01 100 /usr/bin/prog\n"
        "55d0c0a40000-55d0c0a48000 r--p 00040000 fd:01 100 /usr/bin/prog\n"
        "55d0c0a48000-55d0c0a4a000 rw-p 00048000 fd:01 100 /usr/bin/prog\n"
        "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0          [heap]\n"
        "7f0000000000-7f0000100000 r--p 00000000 fd:01 200 /usr/share/fonts/a font.ttf\n"
        "7f1000000000-7f1000028000 r--p 00000000 fd:01 300 /usr/lib/libc.so.6\n"
        "7f1000028000-7f10001bd000 r-xp 00028000 fd:01 300 /usr/lib/libc.so.6\n"
        "7f1000215000-7f1000219000 rw-p 00214000 fd:01 300 /usr/lib/libc.so.6\n"
        "7f1100000000-7f1100010000 rw-p 00000000 00:00 0\n"
        "7f2000000000-7f2000001000 r-xp 00000000 fd:01 400 /opt/my app/plug in.so\n"
        "7f3000001000-7f3000002000 r-xp 00001000 fd:01 500 /usr/lib/no-offset-zero.so\n"
        "not a maps line\n"
        "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0          [vdso]\n"
        "7ffe00000000-7ffe00001000 r-xp 00000000 fd:01 600 /usr/lib/cut-at-the-end.so";
    struct Expected {
        const char* file;
        std::uint64_t address;
        std::uint64_t size;
    };
    const std::vector<Expected> expected = {
        {"/usr/bin/prog", 0x55d0c0a00000, 0x4a000},
        {"/usr/lib/libc.so.6", 0x7f1000000000, 0x219000},
        {"/opt/my app/plug in.so", 0x7f2000000000, 0x1000},
        {"/usr/lib/cut-at-the-end.so", 0x7ffe00000000, 0x1000},
    };
    const auto images = crash::detail::loadedImages(maps);
    ASSERT_EQ(images.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(images[i].file, expected[i].file);
        EXPECT_EQ(images[i].address, expected[i].address) << expected[i].file;
        EXPECT_EQ(images[i].size, expected[i].size) << expected[i].file;
    }
}

struct StackCase {
    const char* name;
    std::optional<std::uint64_t> pc;
    std::vector<std::uint64_t> raw;  // innermost first, as backtrace gives them
    std::vector<std::uint64_t> stack;
};

void PrintTo(const StackCase& row, std::ostream* out) {
    *out << row.name;
}

class CrashStack : public ::testing::TestWithParam<StackCase> {};

TEST_P(CrashStack, IsOldestFirstAndEndsWithTheInterruptedInstruction) {
    CrashReport report;
    report.pc = GetParam().pc;
    report.frames = GetParam().raw;
    EXPECT_EQ(crash::detail::crashStack(report), GetParam().stack);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CrashStack,
    ::testing::Values(
        // The handler, the signal trampoline, then the interrupted code and its callers.
        StackCase{
            "handler_frames_left_out", 0x30, {0x10, 0x20, 0x30, 0x40, 0x50}, {0x50, 0x40, 0x30}},
        StackCase{"unwinder_stopped_in_the_handler", 0x30, {0x10, 0x20}, {0x30}},
        StackCase{"no_frames", 0x30, {}, {0x30}},
        StackCase{"no_pc", std::nullopt, {0x10, 0x20}, {0x20, 0x10}}),
    [](const auto& row) { return std::string(row.param.name); });

struct ParseCase {
    const char* name;
    QByteArray content;
    bool usable;
    std::size_t frames;
    bool scope;
    bool complete;
};

void PrintTo(const ParseCase& row, std::ostream* out) {
    *out << row.name;
}

class ParseCrashFile : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCrashFile, ReadsWhatWasWrittenUpToTheLastWholeLine) {
    const ParseCase& row = GetParam();
    const auto report = crash::detail::parseCrashReport(row.content);
    ASSERT_EQ(report.has_value(), row.usable);
    if (!report) {
        return;
    }
    EXPECT_EQ(report->signal, 11);
    EXPECT_EQ(report->code, -6);
    EXPECT_EQ(report->address, 0xdeadu);
    EXPECT_EQ(report->pc, std::optional<std::uint64_t>(0x1234));
    EXPECT_EQ(report->timeMs, 1714557600123);
    EXPECT_EQ(report->maps, "1000-2000 r-xp 00000000 fd:01 1 /bin/x\n");
    EXPECT_EQ(report->frames.size(), row.frames);
    EXPECT_EQ(!report->scope.isEmpty(), row.scope);
    EXPECT_EQ(report->complete, row.complete);
}

const QByteArray kHead =
    "coffrel-crash 1\nsignal 11\ncode -6\naddress 0xdead\npc 0x1234\ntime 1714557600123\n"
    "maps\n1000-2000 r-xp 00000000 fd:01 1 /bin/x\n\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseCrashFile,
    ::testing::Values(
        ParseCase{"complete", kHead + "scope {\"release\":\"r\"}\nframe 0x1\nframe 0x1234\nend\n",
                  true, 2, true, true},
        ParseCase{"cut_inside_a_frame", kHead + "scope {\"release\":\"r\"}\nframe 0x1\nframe 0x12",
                  true, 1, true, false},
        ParseCase{"unknown_lines_skipped",
                  kHead + "later 1\nscope {\"release\":\"r\"}\nframe 0x1\nend\n", true, 1, true,
                  true},
        ParseCase{"scope_cut", kHead + "scope {\"release\":\"r\"\n", true, 0, false, false},
        ParseCase{"scope_with_a_member_of_its_own",
                  kHead + "scope {\"release\":\"r\",\"event_id\":\"x\"}\nend\n", true, 0, false,
                  true},
        ParseCase{"no_signal", "coffrel-crash 1\ncode 1\n", false, 0, false, false},
        ParseCase{"another_format", "signal 11\n", false, 0, false, false},
        ParseCase{"empty", "", false, 0, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

QByteArray mirrorText(const crash::detail::ScopeMirror& mirror) {
    QTemporaryFile file;
    if (!file.open()) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    mirror.writeTo(static_cast<int>(file.handle()));
    file.seek(0);
    return file.readAll();
}

QJsonObject eventWithScope(const crash::detail::Scope& scope) {
    Value event = Value(Value::Object{});
    scope.applyTo(event);
    return QJsonDocument::fromJson(event.toJson()).object();
}

TEST(ScopeMirror, HoldsTheScopeAsAnEventWouldCarryItAfterEveryChange) {
    crash::detail::Scope scope;
    crash::detail::ScopeMirror mirror;
    scope.reset("coffrel-client@1.1.4", "test");
    for (int i = 0; i < 3; ++i) {
        crash::Breadcrumb b;
        b.message = QStringLiteral("before %1").arg(i);
        scope.addBreadcrumb(b);
    }
    scope.setMirror(&mirror);  // what is there already is shown at once
    EXPECT_EQ(QJsonDocument::fromJson(mirrorText(mirror)).object(), eventWithScope(scope));

    scope.setTag("language", "de_DE");
    scope.setUser(Value(Value::Object{{"id", "u-1"}}));
    scope.setContext("runtime", Value(Value::Object{{"name", "Qt"}}));
    for (int i = 0; i < 150; ++i) {
        crash::Breadcrumb b;
        b.category = "test";
        b.level = "info";
        b.message = QString::number(i);
        b.data = Value(Value::Object{{"i", i}, {"big", 3000000000.0}});
        scope.addBreadcrumb(b);
    }
    // Texts that need escapes, and some that are not ASCII, written the same way as well.
    for (const QString& message :
         {QStringLiteral("quote \" back\\slash\ttab\x01"), QString::fromUtf8("界 \"é\"\n")}) {
        crash::Breadcrumb b;
        b.category = QString::fromUtf8("catégorie");
        b.level = "warning";
        b.message = message;
        scope.addBreadcrumb(b);
    }
    const QByteArray text = mirrorText(mirror);
    const QJsonObject written = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(written, eventWithScope(scope));
    EXPECT_EQ(written["breadcrumbs"]["values"].toArray().size(), 100);
    EXPECT_EQ(written["breadcrumbs"]["values"][0]["message"].toString(), "52");
    EXPECT_EQ(written["breadcrumbs"]["values"][99]["message"].toString(),
              QString::fromUtf8("界 \"é\"\n"));
    EXPECT_TRUE(text.contains("\"big\":3e+09")) << "doubles stay doubles";

    scope.removeUser();
    scope.removeTag("language");
    const QJsonObject after = QJsonDocument::fromJson(mirrorText(mirror)).object();
    EXPECT_FALSE(after.contains("user"));
    EXPECT_FALSE(after.contains("tags"));
    EXPECT_EQ(after, eventWithScope(scope));

    scope.reset("coffrel-client@1.1.5", "production");
    const QJsonObject fresh = QJsonDocument::fromJson(mirrorText(mirror)).object();
    EXPECT_EQ(fresh,
              (QJsonObject{{"release", "coffrel-client@1.1.5"}, {"environment", "production"}}));

    scope.setMirror(nullptr);
    EXPECT_TRUE(mirrorText(mirror).isEmpty()) << "a detached mirror shows nothing";
}

}  // namespace
