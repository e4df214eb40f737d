// The console's words for the transfer library's failure texts: every text the library reports
// is shown as an entry of the console's own, in English and, through the compiled catalogue that
// LanguageManager installs, in Chinese; a detail after a text stays as it came; a text of anyone
// else is shown as it is. Each text of the table is one the library's sources really hold, and
// every Chinese text of the library is in the table or known not to be a failure, so a text
// changed or added there fails here instead of reaching the user untranslated. Through the
// bridge: the views get the entry, the log keeps the library's words.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <ostream>

#include "FakeFileTransfer.h"
#include "app/bridge/FileTransferBridge.h"
#include "app/bridge/TransferFailureTexts.h"
#include "app/i18n/LanguageManager.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/TestHome.h"

namespace coffrel::test {
namespace {

// One failure of the library: its text (and the detail it adds after ": ", if any), and what
// each console shows.
struct Row {
    const char* text;
    const char* detail;  // nullptr: the text alone
    const char* english;
    const char* chinese;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.text << (row.detail ? std::string(": ") + row.detail : std::string());
}

QString libraryText(const Row& row) {
    QString text = QString::fromUtf8(row.text);
    if (row.detail) {
        text += QStringLiteral(": ") + QString::fromUtf8(row.detail);
    }
    return text;
}

// Every failure text of the library, with details of the kinds it adds: a file's or Qt's error
// text, a path, a message of the WebRTC layer, a reason of its own.
const Row kRows[] = {
    {"传输已取消", nullptr, "Transfer cancelled", "传输已取消"},
    {"等待对方取件超时", nullptr, "Timed out waiting for the recipient to pick up the file",
     "等待对方取件超时"},
    {"取件码不存在或已过期", nullptr, "The pickup code does not exist or has expired",
     "取件码不存在或已过期"},
    {"该取件码已有人在取件", nullptr,
     "Someone is already picking up the file with this pickup code", "该取件码已有人在取件"},
    {"与发送方建立连接超时", nullptr, "Timed out connecting to the sender", "与发送方建立连接超时"},
    {"传输完成", nullptr, "Transfer complete", "传输完成"},
    {"接收完成", nullptr, "Receiving complete", "接收完成"},
    {"连接信令服务超时", nullptr, "Timed out connecting to the signalling service",
     "连接信令服务超时"},
    {"无法连接文件传输服务", nullptr, "Cannot connect to the file transfer service",
     "无法连接文件传输服务"},
    {"无法连接文件传输服务", "Connection refused",
     "Cannot connect to the file transfer service: Connection refused",
     "无法连接文件传输服务：Connection refused"},
    {"信令服务返回了无法解析的应答", nullptr,
     "The signalling service sent a reply that cannot be read", "信令服务返回了无法解析的应答"},
    {"信令服务未返回取件码", nullptr, "The signalling service returned no pickup code",
     "信令服务未返回取件码"},
    {"创建传输房间失败", nullptr, "Failed to create the transfer room", "创建传输房间失败"},
    {"无法连接信令服务", nullptr, "Cannot connect to the signalling service", "无法连接信令服务"},
    {"无法连接信令服务", "The remote host closed the connection",
     "Cannot connect to the signalling service: The remote host closed the connection",
     "无法连接信令服务：The remote host closed the connection"},
    {"信令连接被服务端关闭", nullptr, "The server closed the signalling connection",
     "信令连接被服务端关闭"},
    {"信令服务拒绝了连接", nullptr, "The signalling service refused the connection",
     "信令服务拒绝了连接"},
    {"对方已断开连接", nullptr, "The other party has disconnected", "对方已断开连接"},
    {"P2P 连接已断开", nullptr, "The P2P connection was lost", "P2P 连接已断开"},
    {"P2P 连接建立失败（可能需要 TURN 中继）", nullptr,
     "The P2P connection could not be established (a TURN relay may be needed)",
     "P2P 连接建立失败（可能需要 TURN 中继）"},
    {"数据通道已被对方关闭", nullptr, "The other party closed the data channel",
     "数据通道已被对方关闭"},
    {"数据通道错误", nullptr, "Data channel error", "数据通道错误"},
    {"处理对方的连接描述失败", "unparsable session description",
     "Failed to process the other party's connection description: unparsable session "
     "description",
     "处理对方的连接描述失败：unparsable session description"},
    {"发送失败", "send refused", "Sending failed: send refused", "发送失败：send refused"},
    {"对方未发起下载请求", nullptr, "The recipient did not request the download",
     "对方未发起下载请求"},
    {"传输失败", nullptr, "Transfer failed", "传输失败"},
    {"无法读取待发送文件", "Permission denied", "Cannot read the file to send: Permission denied",
     "无法读取待发送文件：Permission denied"},
    {"数据通道已关闭", nullptr, "The data channel is closed", "数据通道已关闭"},
    {"对方长时间未接收数据，传输中止", nullptr,
     "The recipient has taken no data for a long time; the transfer was stopped",
     "对方长时间未接收数据，传输中止"},
    {"等待对方确认超时，传输中止", nullptr,
     "Timed out waiting for the recipient to confirm; the transfer was stopped",
     "等待对方确认超时，传输中止"},
    {"多个数据块校验失败，传输中止", nullptr,
     "Several data chunks failed their check; the transfer was stopped",
     "多个数据块校验失败，传输中止"},
    {"读取文件分块失败", nullptr, "Failed to read a chunk of the file", "读取文件分块失败"},
    {"对方声明的文件大小不合法", nullptr, "The file size the sender announced is not valid",
     "对方声明的文件大小不合法"},
    {"无法创建保存目录", "/home/用户/下载", "Cannot create the save directory: /home/用户/下载",
     "无法创建保存目录：/home/用户/下载"},
    {"无法写入保存目录", "Read-only file system",
     "Cannot write to the save directory: Read-only file system",
     "无法写入保存目录：Read-only file system"},
    {"写入文件失败", "No space left on device", "Failed to write the file: No space left on device",
     "写入文件失败：No space left on device"},
    {"对方已结束传输，但数据不完整", nullptr,
     "The sender ended the transfer, but the data is incomplete", "对方已结束传输，但数据不完整"},
    {"无法生成最终文件", "/tmp/r/report(1).pdf",
     "Cannot create the final file: /tmp/r/report(1).pdf",
     "无法生成最终文件：/tmp/r/report(1).pdf"},
    {"对方长时间未开始发送文件", nullptr,
     "The sender has not started sending the file for a long time", "对方长时间未开始发送文件"},
    {"传输长时间无进展，已中止", nullptr,
     "The transfer made no progress for a long time and was stopped", "传输长时间无进展，已中止"},
};

// Chinese texts of the library that are no failure: the stage texts and a log line's start.
const char* const kNoFailureTexts[] = {"正在申请取件码", "等待对方连接", "正在建立点对点连接",
                                       "正在传输",       "已完成",       "忽略无效 ICE 候选: "};

// The console's language through a LanguageManager in a private home, as start-up makes it.
class ConsoleLanguage {
public:
    ConsoleLanguage() {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.root());
        manager_ = std::make_unique<LanguageManager>();
        manager_->initialize();
    }
    bool valid() const { return home_.isValid(); }
    void use(const char* code) { manager_->switchLanguage(QLatin1String(code)); }
    QString current() const { return manager_->currentLanguage(); }

private:
    TestHome home_;
    std::unique_ptr<LanguageManager> manager_;
};

class TransferFailureTexts : public ::testing::TestWithParam<Row> {};

TEST_P(TransferFailureTexts, AreTheConsolesEntriesInEitherLanguage) {
    const Row& row = GetParam();
    ConsoleLanguage language;
    ASSERT_TRUE(language.valid());
    language.use("en");
    ASSERT_EQ(language.current(), QStringLiteral("en"));
    EXPECT_EQ(transferFailureText(libraryText(row)), QString::fromUtf8(row.english));
    language.use("zh_cn");
    ASSERT_EQ(language.current(), QStringLiteral("zh_cn"));
    EXPECT_EQ(transferFailureText(libraryText(row)), QString::fromUtf8(row.chinese));
    language.use("en");
    EXPECT_EQ(transferFailureText(libraryText(row)), QString::fromUtf8(row.english));
}

INSTANTIATE_TEST_SUITE_P(Library, TransferFailureTexts, ::testing::ValuesIn(kRows));

// The rows above name every entry of the table, and each entry's forms (alone, with a detail).
TEST(TransferFailureTable, EveryEntryHasItsRows) {
    QSet<QString> tableForms;
    for (const TransferFailureEntry& entry : transferFailureTable()) {
        const QString text = QString::fromUtf8(entry.libraryText);
        ASSERT_TRUE(entry.text || entry.textWithDetail) << entry.libraryText;
        if (entry.text) {
            tableForms << text;
        }
        if (entry.textWithDetail) {
            EXPECT_TRUE(QString::fromLatin1(entry.textWithDetail).contains(QLatin1String("%1")))
                << entry.textWithDetail;
            tableForms << text + QStringLiteral(": …");
        }
    }
    QSet<QString> rowForms;
    for (const Row& row : kRows) {
        rowForms << QString::fromUtf8(row.text) + (row.detail ? QStringLiteral(": …") : QString());
    }
    const auto listed = [](const QSet<QString>& forms) {
        QStringList list = forms.values();
        list.sort();
        return list.join(QStringLiteral(" | ")).toStdString();
    };
    EXPECT_TRUE((tableForms - rowForms).isEmpty()) << "no row: " << listed(tableForms - rowForms);
    EXPECT_TRUE((rowForms - tableForms).isEmpty()) << "no entry: " << listed(rowForms - tableForms);
    EXPECT_EQ(tableForms.size(), static_cast<qsizetype>(std::size(kRows))) << "a form has two rows";
}

// Every source and header of the library, as text.
QStringList librarySources() {
    QStringList texts;
    QDirIterator it(QStringLiteral(COFFREL_TRANSFER_SOURCE_DIR),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            texts << QString::fromUtf8(file.readAll());
        }
    }
    return texts;
}

bool anyHolds(const QStringList& sources, const QString& fragment) {
    for (const QString& source : sources) {
        if (source.contains(fragment)) {
            return true;
        }
    }
    return false;
}

// A text the library words differently now would never match: the table's key must be a string
// literal of the library, whole when it stands alone, followed by ": " when it takes a detail
// inside the literal.
TEST(TransferFailureTable, EachTextIsALiteralOfTheLibrary) {
    const QStringList sources = librarySources();
    ASSERT_GT(sources.size(), 10) << "the library's sources were not found";
    for (const TransferFailureEntry& entry : transferFailureTable()) {
        const QString text = QString::fromUtf8(entry.libraryText);
        if (entry.text) {
            EXPECT_TRUE(anyHolds(sources, QLatin1Char('"') + text + QLatin1Char('"')))
                << entry.libraryText;
        } else {
            EXPECT_TRUE(anyHolds(sources, QLatin1Char('"') + text + QStringLiteral(": \"")))
                << entry.libraryText;
        }
    }
}

// The other way round: each Chinese string literal of the library's code (comments aside) is a
// failure text of the table or one of the few that are no failure.
TEST(TransferFailureTable, EveryChineseTextOfTheLibraryIsKnown) {
    QSet<QString> known;
    for (const TransferFailureEntry& entry : transferFailureTable()) {
        known << QString::fromUtf8(entry.libraryText);
    }
    for (const char* text : kNoFailureTexts) {
        known << QString::fromUtf8(text);
    }
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    int found = 0;
    for (const QString& source : librarySources()) {
        for (const QString& line : source.split(QLatin1Char('\n'))) {
            if (line.trimmed().startsWith(QLatin1String("//"))) {
                continue;
            }
            auto matches = literal.globalMatch(line);
            while (matches.hasNext()) {
                QString text = matches.next().captured(1);
                if (!text.contains(han)) {
                    continue;
                }
                ++found;
                if (!known.contains(text) && text.endsWith(QLatin1String(": "))) {
                    text.chop(2);
                }
                EXPECT_TRUE(known.contains(text)) << "no entry for \"" << text.toStdString() << '"';
            }
        }
    }
    EXPECT_GE(found, static_cast<int>(std::size(kRows)) - 2);
}

// Texts the library does not word this way, or not at all: the service's or the peer's own
// message, a data channel's error, near misses of the table's texts.
TEST(TransferFailureTable, OtherTextsAreShownAsTheyAre) {
    const char* const texts[] = {
        "",
        "房间已满，请稍后再试",
        "对方已断开",
        "transport closed by peer",
        "传输已取消。",
        " 传输已取消",
        "传输已取消: 无详情",      // a text that never takes a detail
        "发送失败",                // a text that always takes one
        "无法连接文件传输服务:x",  // the detail without its separator
        "写入文件失败 No space",
    };
    ConsoleLanguage language;
    ASSERT_TRUE(language.valid());
    for (const char* code : {"en", "zh_cn"}) {
        language.use(code);
        for (const char* raw : texts) {
            const QString text = QString::fromUtf8(raw);
            EXPECT_EQ(transferFailureText(text), text) << code << " " << raw;
        }
    }
}

// A send that ended before it had a pickup code says why in plain words, by kind of failure:
// the room service's silence, its absence or error status (with Qt's text as a detail or
// without), an answer without a code (its refusal in its own words among them), the cancellation.
TEST(TransferNotStartedReason, EachKindOfFailureBeforeTheCodeHasItsReason) {
    const char* const late =
        "The file transfer service did not answer in time. Please try again later.";
    const char* const lateZh = "文件传输服务未及时响应。请稍后重试。";
    const char* const away =
        "The file transfer service is not available at the moment. Please check the network "
        "connection or try again later.";
    const char* const awayZh = "文件传输服务暂时不可用。请检查网络连接或稍后重试。";
    const char* const noCode =
        "The file transfer service did not issue a pickup code. Please try again later.";
    const char* const noCodeZh = "文件传输服务未能提供取件码。请稍后重试。";
    const struct {
        const char* library;
        const char* english;
        const char* chinese;
    } rows[] = {
        {"连接信令服务超时", late, lateZh},
        {"无法连接文件传输服务", away, awayZh},
        {"无法连接文件传输服务: Error transferring http://127.0.0.1:18083/api/create-room - "
         "server replied: Service Unavailable",
         away, awayZh},
        {"无法连接文件传输服务: reply too large", away, awayZh},
        {"信令服务返回了无法解析的应答", noCode, noCodeZh},
        {"信令服务未返回取件码", noCode, noCodeZh},
        {"创建传输房间失败", noCode, noCodeZh},
        {"房间太多", noCode, noCodeZh},
        // A text that only begins like a known one is the service's own.
        {"连接信令服务超时了吗", noCode, noCodeZh},
        {"传输已取消", "The transfer was cancelled before it started.", "传输在开始前已取消。"},
    };
    ConsoleLanguage language;
    ASSERT_TRUE(language.valid());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.library);
        const QString library = QString::fromUtf8(row.library);
        language.use("en");
        EXPECT_EQ(transferNotStartedReason(library), QString::fromUtf8(row.english));
        language.use("zh_cn");
        ASSERT_EQ(language.current(), QStringLiteral("zh_cn"));
        EXPECT_EQ(transferNotStartedReason(library), QString::fromUtf8(row.chinese));
    }
    language.use("en");
}

// The detail comes through whatever it holds: markers, separators of its own, nothing at all.
TEST(TransferFailureTable, ADetailIsKeptAsItCame) {
    const struct {
        const char* detail;
        const char* english;
    } rows[] = {
        {"", "Failed to write the file: "},
        {"100% of %1 and %2", "Failed to write the file: 100% of %1 and %2"},
        {"/mnt/a: b/c.part: gone", "Failed to write the file: /mnt/a: b/c.part: gone"},
        {"磁盘已满", "Failed to write the file: 磁盘已满"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(
            transferFailureText(QStringLiteral("写入文件失败: ") + QString::fromUtf8(row.detail)),
            QString::fromUtf8(row.english))
            << row.detail;
    }
}

// The bridge hands the views the entry in the console's language at the time of the failure,
// and logs the library's own words.
TEST(TransferFailureBridge, TheViewsGetTheEntryAndTheLogTheLibrarysText) {
    FakeSends::reset();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.sealed"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write("sealed"), 6);
    out.close();

    const struct {
        const char* language;
        const char* library;
        const char* shown;
    } rows[] = {
        {"en", "P2P 连接建立失败（可能需要 TURN 中继）",
         "The P2P connection could not be established (a TURN relay may be needed)"},
        {"en", "无法读取待发送文件: Permission denied",
         "Cannot read the file to send: Permission denied"},
        {"zh_cn", "无法读取待发送文件: Permission denied", "无法读取待发送文件：Permission denied"},
        {"zh_cn", "对方已断开", "对方已断开"},
    };
    ConsoleLanguage language;
    ASSERT_TRUE(language.valid());
    LogCapture capture;
    FileTransferBridge bridge;
    QSignalSpy failed(&bridge, &FileTransferBridge::transferFailed);
    QStringList logged;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.library);
        language.use(row.language);
        bridge.sendFile(path);
        const std::shared_ptr<FakeSend> send = FakeSends::next();
        ASSERT_NE(send, nullptr);
        vesta::transfer::Result result;
        result.error = row.library;
        send->finish(result);
        ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000));
        EXPECT_EQ(failed.takeFirst().at(0).toString(), QString::fromUtf8(row.shown));
        logged << QStringLiteral("[FileTransferBridge] transfer failed: ") +
                      QString::fromUtf8(row.library);
    }
    QStringList lines;
    for (const QString& text : capture.texts()) {
        if (text.startsWith(QLatin1String("[FileTransferBridge] transfer failed"))) {
            lines << text;
        }
    }
    EXPECT_EQ(lines, logged);
}

}  // namespace
}  // namespace coffrel::test
