// The installer download against the stand-in: a fresh download, resume from a partial file
// (206, a server that ignores the range, 416 with a complete file), a complete file already on
// disk, pause and resume, a broken connection, speed and remaining-time texts, and the progress
// throttle.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMetaObject>

#include <vector>

#include "UpdateTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

// Runs an update manager against a local server and judges a download by the bytes on disk, the
// logged requests, the recorded signals, the log lines and the saved state. A server-backed test
// calls prepare first, because the installer path exists only once the version check has run. It
// may then write a partial file at that path, start the download, and read the results through the
// spies and the two helpers of the fixture. Sizes and chunk timings are chosen so that a transfer
// ends quickly or stays open long enough to be interrupted. The last test needs no server and
// feeds the progress slot directly.
constexpr char kName[] = "CoffrelSetup-1.2.0.exe";
// Its last segment must stay equal to kName, since prepare compares the installer path with the
// update folder plus kName.
const QString kPath = QStringLiteral("/download/CoffrelSetup-1.2.0.exe");

class UpdateDownload : public UpdateTest {
protected:
    // The stand-in serves `options` at kPath; the version reply offers it with `sizeWin`; the
    // check has run, so the installer path is known.
    void prepare(const QJsonObject& options, const QString& sizeWin) {
        // The file is registered and the version offered before the check runs, because the check
        // reads the offer. ASSERT macros return without a value, so this helper has to stay void.
        addDownload(kPath, options);
        offerUpdate(standinAddress(kPath), sizeWin);
        makeManager();
        ASSERT_TRUE(check(false));
        ASSERT_EQ(m_manager->installerPath(), updateFolder() + QLatin1Char('/') + kName);
    }

    std::vector<double> progressValues() const {
        std::vector<double> values;
        // A spy records each signal as a list of arguments; the share, from 0 to 1, is the first
        // one.
        for (const QList<QVariant>& args : m_spies->progress) {
            values.push_back(args[0].toDouble());
        }
        return values;
    }

    QList<QJsonObject> gets() {
        QList<QJsonObject> out;
        for (const QJsonValue& v : downloadRequests()) {
            out << v.toObject();
        }
        return out;
    }
};

TEST_F(UpdateDownload, AFreshDownloadBecomesThePendingInstall) {
    // The "B" matters: a size text without a unit counts as megabytes, so "300000" alone would
    // expect a far larger file.
    prepare(QJsonObject{{"size", 300000}}, "300000B");
    const QString path = m_manager->installerPath();
    ASSERT_TRUE(download());

    EXPECT_EQ(readAll(path), filePattern(0, 300000));
    // One change into downloading and one out of it.
    EXPECT_EQ(m_spies->downloading.count(), 2);
    EXPECT_EQ(m_spies->finished.count(), 1);
    EXPECT_EQ(m_spies->downloadFailed.count(), 0);
    // ASSERT rather than EXPECT, because the next line indexes the first entry and must not run on
    // an empty spy.
    ASSERT_EQ(m_spies->reminder.count(), 1);
    EXPECT_EQ(m_spies->reminder[0][0].toString(), path);
    EXPECT_TRUE(m_manager->hasPendingInstall());
    EXPECT_EQ(m_spies->pending.count(), 1);
    EXPECT_DOUBLE_EQ(m_manager->downloadProgress(), 1.0);
    ASSERT_FALSE(progressValues().empty());
    EXPECT_DOUBLE_EQ(progressValues().back(), 1.0);

    const QJsonObject state = readState();
    EXPECT_EQ(state["hasPending"].toBool(), true);
    EXPECT_EQ(state["filePath"].toString(), path);
    EXPECT_EQ(state["version"].toString(), "1.2.0");

    const QList<QJsonObject> requests = gets();
    ASSERT_EQ(requests.size(), 1);
    // The key is lowercase, as in the resume tests that do find it. Another spelling would let
    // this check pass without testing anything.
    EXPECT_FALSE(requests[0]["headers"].toObject().contains("range"));

    const QString finished =
        QStringLiteral("[UpdateDownload] finished => file=%1, size=300000").arg(path);
    const QString marked = QStringLiteral("[PendingInstall] marked => file=%1").arg(path);
    // Both messages are compared as whole texts, path and size included, and must be logged at
    // info level. One of each gives 2.
    int seen = 0;
    for (const LogCapture::Line& line : m_logs->lines()) {
        if (line.text == finished || line.text == marked) {
            EXPECT_EQ(line.type, QtInfoMsg) << line.text.toStdString();
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2) << m_logs->texts().join('\n').toStdString();
}

TEST_F(UpdateDownload, A206AnswerResumesFromTheBytesOnDisk) {
    // The 90 missing bytes arrive in 9 chunks 0.05 s apart, about 0.45 s in all, which leaves room
    // for several progress reports although Qt spaces them by 100 ms.
    prepare(QJsonObject{{"size", 100}, {"trickle", QJsonObject{{"chunk", 10}, {"interval", 0.05}}}},
            "100B");
    const QString path = m_manager->installerPath();
    // These are the true first 10 bytes of the served pattern, so the resumed file can match the
    // whole pattern only if the new bytes are appended at offset 10.
    ASSERT_TRUE(writeAll(path, filePattern(0, 10)));
    ASSERT_TRUE(download());

    const QList<QJsonObject> requests = gets();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["headers"].toObject()["range"].toString(), "bytes=10-");
    EXPECT_EQ(readAll(path), filePattern(0, 100));
    const std::vector<double> values = progressValues();
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_GE(values[i], 0.1) << "step " << i;  // counted from the 10 bytes on disk
        if (i > 0) {
            EXPECT_GE(values[i], values[i - 1]);
        }
    }
    EXPECT_DOUBLE_EQ(values.back(), 1.0);
    EXPECT_EQ(m_spies->finished.count(), 1);
}

TEST_F(UpdateDownload, A200ThatIgnoresTheRangeRestartsTheFileOnce) {
    prepare(QJsonObject{{"size", 100},
                        {"ignore_range", true},
                        {"trickle", QJsonObject{{"chunk", 25}, {"interval", 0.05}}}},
            "100B");
    const QString path = m_manager->installerPath();
    // Filler instead of pattern bytes, so leftovers show up in the comparison below. Appending the
    // full answer would give 110 bytes instead of 100.
    ASSERT_TRUE(writeAll(path, QByteArray(10, 'X')));
    ASSERT_TRUE(download());

    const QList<QJsonObject> requests = gets();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["headers"].toObject()["range"].toString(), "bytes=10-");
    EXPECT_EQ(readAll(path), filePattern(0, 100));  // not appended to the 10 bytes
    const std::vector<double> values = progressValues();
    ASSERT_FALSE(values.empty());
    // Exactly one 0.0, and it comes first: the share drops to zero when the restart is noticed. A
    // second zero would mean the file was started over again. Comparing doubles exactly is fine
    // here, as zero is stored without rounding.
    EXPECT_EQ(std::count(values.begin(), values.end(), 0.0), 1);
    EXPECT_DOUBLE_EQ(values.front(), 0.0);
    EXPECT_DOUBLE_EQ(values.back(), 1.0);
    EXPECT_EQ(m_spies->finished.count(), 1);
    EXPECT_EQ(m_spies->downloadFailed.count(), 0);
}

TEST_F(UpdateDownload, A416WithACompleteFileFinishesAsAlreadyComplete) {
    // No size in the version reply: the server's total decides.
    prepare(QJsonObject{{"size", 100}}, "");
    const QString path = m_manager->installerPath();
    ASSERT_TRUE(writeAll(path, filePattern(0, 100)));
    ASSERT_TRUE(download());

    const QList<QJsonObject> requests = gets();
    ASSERT_EQ(requests.size(), 1);
    // With no expected size the client can't tell that the file is whole, so it asks for
    // everything from byte 100. The last byte is number 99, so the server answers 416, and its
    // total of 100 equals the size on disk.
    EXPECT_EQ(requests[0]["headers"].toObject()["range"].toString(), "bytes=100-");
    EXPECT_EQ(readAll(path), filePattern(0, 100));
    EXPECT_EQ(m_spies->finished.count(), 1);
    EXPECT_EQ(m_spies->downloadFailed.count(), 0);
    EXPECT_TRUE(m_manager->hasPendingInstall());
    EXPECT_EQ(m_logs->count(QStringLiteral(
                                "[UpdateDownload] finished (already complete) => file=%1, size=100")
                                .arg(path)),
              1);
}

TEST_F(UpdateDownload, AFileOfTheExpectedSizeGoesStraightToInstallation) {
    // Same file as in the 416 test, but the version reply now names the size, so the file is
    // recognised before any request is sent.
    prepare(QJsonObject{{"size", 100}}, "100B");
    const QString path = m_manager->installerPath();
    ASSERT_TRUE(writeAll(path, filePattern(0, 100)));
    // Started directly instead of through download(), since no transfer begins and the downloading
    // signal stays silent.
    m_manager->startDownload();
    Settle();

    EXPECT_TRUE(gets().isEmpty());
    EXPECT_EQ(m_spies->downloading.count(), 0);
    ASSERT_EQ(m_spies->progress.count(), 1);
    EXPECT_DOUBLE_EQ(m_spies->progress[0][0].toDouble(), 1.0);
    ASSERT_FALSE(m_launches->empty());
    EXPECT_EQ(m_launches->front().kind, LaunchCall::Start);
    EXPECT_EQ(m_launches->front().path, path);
    ASSERT_EQ(m_spies->checkFailed.count(), 1);  // the double refused to start it
}

TEST_F(UpdateDownload, PauseKeepsThePartialFileAndTheNextStartResumesIt) {
    // 200000 bytes in chunks of 4096 take 49 chunks, about 2.4 s. The wait below ends near the
    // fifth chunk (20480 bytes, a share of 0.1024), so the pause lands well inside the transfer.
    prepare(QJsonObject{{"size", 200000},
                        {"trickle", QJsonObject{{"chunk", 4096}, {"interval", 0.05}}}},
            "200000B");
    const QString path = m_manager->installerPath();
    m_manager->startDownload();
    ASSERT_TRUE(m_manager->isDownloading());
    ASSERT_TRUE(WaitFor([&] { return m_manager->downloadProgress() >= 0.1; }));
    m_manager->pauseDownload();
    EXPECT_FALSE(m_manager->isDownloading());
    Settle();
    // Four chunk intervals of extra time, so that a late error or finish signal from the stopped
    // transfer would be counted below.
    QTest::qWait(200);

    EXPECT_EQ(m_spies->downloadFailed.count(), 0);
    EXPECT_EQ(m_spies->finished.count(), 0);
    EXPECT_EQ(m_spies->downloading.count(), 2);
    // How much arrived depends on timing, so the size is read from disk; the next request must
    // then ask for exactly this offset.
    const qint64 kept = QFileInfo(path).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 200000);
    EXPECT_EQ(readAll(path), filePattern(0, kept));
    EXPECT_FALSE(m_manager->hasPendingInstall());

    addDownload(kPath, QJsonObject{{"size", 200000}});  // now at full speed
    ASSERT_TRUE(download());
    const QList<QJsonObject> requests = gets();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1]["headers"].toObject()["range"].toString(),
              QStringLiteral("bytes=%1-").arg(kept));
    EXPECT_EQ(readAll(path), filePattern(0, 200000));
    EXPECT_EQ(m_spies->finished.count(), 1);
    EXPECT_EQ(m_spies->downloadFailed.count(), 0);
    EXPECT_TRUE(m_manager->hasPendingInstall());
}

TEST_F(UpdateDownload, ABrokenConnectionFailsAndKeepsWhatArrivedForTheNextStart) {
    prepare(QJsonObject{{"size", 1000}, {"truncate_at", 300}}, "1000B");
    const QString path = m_manager->installerPath();
    // download() returning true means only that the download ended. Whether it failed or finished
    // is read from the spies.
    ASSERT_TRUE(download());
    ASSERT_EQ(m_spies->downloadFailed.count(), 1);
    EXPECT_TRUE(m_spies->downloadFailed[0][0].toString().startsWith("Download error: "));
    EXPECT_EQ(readAll(path), filePattern(0, 300));
    EXPECT_FALSE(m_manager->hasPendingInstall());

    addDownload(kPath, QJsonObject{{"size", 1000}});
    ASSERT_TRUE(download());
    // The request log still holds the first attempt, so the resumed one is the last entry.
    EXPECT_EQ(gets().last()["headers"].toObject()["range"].toString(), "bytes=300-");
    EXPECT_EQ(readAll(path), filePattern(0, 1000));
    EXPECT_TRUE(m_manager->hasPendingInstall());
}

// A full disk: the installer path leads to /dev/full, where every write fails.
TEST_F(UpdateDownload, AWriteErrorFailsTheDownloadWithItsReason) {
    // "1MB" is exactly 1048576 bytes, the size served, so a size mismatch can't be the cause of
    // the failure.
    prepare(QJsonObject{{"size", 1048576}}, "1MB");
    const QString path = m_manager->installerPath();
    // A symbolic link, so the installer path itself looks ordinary and the failure comes from the
    // device behind it. This ties the test to Linux.
    ASSERT_TRUE(QFile::link("/dev/full", path));
    ASSERT_TRUE(download());
    ASSERT_EQ(m_spies->downloadFailed.count(), 1);
    EXPECT_TRUE(m_spies->downloadFailed[0][0].toString().startsWith(
        "Download error: cannot write the installer file: "))
        << m_spies->downloadFailed[0][0].toString().toStdString();
    EXPECT_EQ(m_spies->finished.count(), 0);
    EXPECT_FALSE(m_manager->hasPendingInstall());
}

TEST_F(UpdateDownload, SpeedAndRemainingTimeFollowWhatArrivesEachSecond) {
    struct Run {
        int chunk;
        int chunks;
        const char* speed;
    };
    // Chunks 1.5 s apart: a one-second tick sees at most one of them.
    for (const Run& run : {Run{2048, 5, "2.0 KB/s"}, Run{1023, 3, "1023 B/s"}}) {
        SCOPED_TRACE(run.speed);
        // 2048 x 5 = 10240 bytes and 1023 x 3 = 3069 bytes. One chunk in a one-second tick is then
        // the speed itself: 2.0 KB/s, or 1023 B/s just below the change of unit.
        const int size = run.chunk * run.chunks;
        prepare(QJsonObject{{"size", size},
                            {"trickle", QJsonObject{{"chunk", run.chunk}, {"interval", 1.5}}}},
                QStringLiteral("%1B").arg(size));
        // Both runs use the same installer path. Without this the second run would meet the 10240
        // finished bytes of the first.
        QFile::remove(m_manager->installerPath());
        // Declared before the receiver, so it is destroyed after it: the connection is cut before
        // the list it writes to goes away.
        QList<std::pair<QString, QString>> texts;
        QObject receiver;  // the recording ends with this run
        QObject::connect(m_manager, &UpdateManager::downloadProgressChanged, &receiver, [&] {
            texts.append({m_manager->downloadSpeed(), m_manager->downloadEta()});
        });
        ASSERT_TRUE(download());

        // At one chunk per second, what is left takes at most n seconds and shrinks as chunks
        // arrive. (Qt holds back a progress report that follows the previous one within
        // 100 ms, so a tick may still see the share before its chunk.)
        int withSpeed = 0;
        // After the first of 5 chunks, 8192 bytes are left at 2048 per second, which is 4 seconds
        // and within the starting limit of 5.
        int lastSeconds = run.chunks;
        for (const auto& [speed, eta] : texts) {
            if (speed == QLatin1String(run.speed)) {
                ++withSpeed;
                ASSERT_TRUE(eta.startsWith("00:00:")) << eta.toStdString();
                const int seconds = eta.mid(6).toInt();
                EXPECT_LE(seconds, lastSeconds) << eta.toStdString();
                lastSeconds = seconds;
            } else if (speed == QLatin1String("0 B/s")) {
                // With chunks 1.5 s apart some ticks see no data. A speed of zero gives no
                // estimate, so the text must be empty.
                EXPECT_EQ(eta, "");
            }
        }
        // Without this the loop could pass having seen no tick with a speed.
        EXPECT_GE(withSpeed, 1);
        // One in each run, so makeManager has to bring fresh spies along with the new manager.
        EXPECT_EQ(m_spies->finished.count(), 1);
    }
}

// onDownloadProgress is a private slot; driven here without a download (no offset, no
// Content-Range), it is the plain share received / total.
TEST_F(UpdateDownload, ProgressIsSignalledOnlyForAMoveAboveOneThousandthOrAtTheEnd) {
    struct Step {
        qint64 received, total;
        bool signalled;
    };
    // The rows share one manager and their order matters. A row is measured against the last
    // signalled share, not the last one reported: 1050 and 1100 are both compared with 0.01, and
    // 1102 passes because 0.01102 - 0.01 is more than 0.001. Measured against the silent 1100 it
    // would be a move of only 0.00002.
    const Step steps[] = {
        {1000, 100000, true},    // 0.01
        {1050, 100000, false},   // +0.0005
        {1100, 100000, false},   // +0.001 (not more)
        {1102, 100000, true},    // +0.00102
        {1100, 100000, false},   // back by 0.00002
        {100000, 100000, true},  // the end
        {100000, 100000, true},  // the end again
        {0, 0, true},            // a total below 1 counts as 1: 0
        {5, 0, true},            // capped at 1
    };
    UpdateManager* m = makeManager();
    for (const Step& s : steps) {
        const qsizetype before = m_spies->progress.count();
        // Invoking by name reaches the private slot. The call returns false if the name or the
        // argument types no longer match, so renaming the slot fails here.
        ASSERT_TRUE(QMetaObject::invokeMethod(m, "onDownloadProgress", Q_ARG(qint64, s.received),
                                              Q_ARG(qint64, s.total)));
        EXPECT_EQ(m_spies->progress.count() - before, s.signalled ? 1 : 0)
            << s.received << "/" << s.total;
    }
    // Left by the last row: 5 / 1, capped at 1.
    EXPECT_DOUBLE_EQ(m->downloadProgress(), 1.0);
}

}  // namespace
}  // namespace coffrel::test
