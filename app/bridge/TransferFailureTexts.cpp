/*
 * Translates the transfer library's failure texts by matching them against two constant tables.
 * The general lookup carries a trailing detail over into the translated sentence and hands back an
 * unmatched text as it came, whereas the lookup for sends that never started drops the detail and
 * ends in a general reason. Both demand either the whole library text or that text followed by the
 * separator, so a longer sentence that merely begins the same way does not match. The tables hold
 * English source strings marked for extraction, and translation takes place at each call.
 */
#include "app/bridge/TransferFailureTexts.h"

#include <QCoreApplication>
#include <QLatin1String>
#include <QStringView>

namespace {

// Grouped by where the library reports them: the transfer's own roads, the room service client,
// the signalling client, the peer session, the file sender and the file receiver.
constexpr TransferFailureEntry kEntries[] = {
    {kTransferCancelledText, QT_TRANSLATE_NOOP("FileTransferBridge", "Transfer cancelled"),
     nullptr},
    {"等待对方取件超时",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "Timed out waiting for the recipient to pick up the file"),
     nullptr},
    {"取件码不存在或已过期",
     QT_TRANSLATE_NOOP("FileTransferBridge", "The pickup code does not exist or has expired"),
     nullptr},
    {"该取件码已有人在取件",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "Someone is already picking up the file with this pickup code"),
     nullptr},
    {"与发送方建立连接超时",
     QT_TRANSLATE_NOOP("FileTransferBridge", "Timed out connecting to the sender"), nullptr},
    // What a peer tells the other side at the end of its transfer.
    {"传输完成", QT_TRANSLATE_NOOP("FileTransferBridge", "Transfer complete"), nullptr},
    {"接收完成", QT_TRANSLATE_NOOP("FileTransferBridge", "Receiving complete"), nullptr},

    {"连接信令服务超时",
     QT_TRANSLATE_NOOP("FileTransferBridge", "Timed out connecting to the signalling service"),
     nullptr},
    {"无法连接文件传输服务",
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot connect to the file transfer service"),
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot connect to the file transfer service: %1")},
    {"信令服务返回了无法解析的应答",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The signalling service sent a reply that cannot be read"),
     nullptr},
    {"信令服务未返回取件码",
     QT_TRANSLATE_NOOP("FileTransferBridge", "The signalling service returned no pickup code"),
     nullptr},
    {"创建传输房间失败",
     QT_TRANSLATE_NOOP("FileTransferBridge", "Failed to create the transfer room"), nullptr},

    // A socket error while opening, with Qt's text as the detail.
    {"无法连接信令服务",
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot connect to the signalling service"),
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot connect to the signalling service: %1")},
    {"信令连接被服务端关闭",
     QT_TRANSLATE_NOOP("FileTransferBridge", "The server closed the signalling connection"),
     nullptr},
    {"信令服务拒绝了连接",
     QT_TRANSLATE_NOOP("FileTransferBridge", "The signalling service refused the connection"),
     nullptr},
    {"对方已断开连接", QT_TRANSLATE_NOOP("FileTransferBridge", "The other party has disconnected"),
     nullptr},

    {"P2P 连接已断开", QT_TRANSLATE_NOOP("FileTransferBridge", "The P2P connection was lost"),
     nullptr},
    {"P2P 连接建立失败（可能需要 TURN 中继）",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The P2P connection could not be established (a TURN relay may be "
                       "needed)"),
     nullptr},
    {"数据通道已被对方关闭",
     QT_TRANSLATE_NOOP("FileTransferBridge", "The other party closed the data channel"), nullptr},
    {"数据通道错误", QT_TRANSLATE_NOOP("FileTransferBridge", "Data channel error"), nullptr},
    {"处理对方的连接描述失败", nullptr,
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "Failed to process the other party's connection description: %1")},
    {"发送失败", nullptr, QT_TRANSLATE_NOOP("FileTransferBridge", "Sending failed: %1")},

    {"对方未发起下载请求",
     QT_TRANSLATE_NOOP("FileTransferBridge", "The recipient did not request the download"),
     nullptr},
    {"传输失败", QT_TRANSLATE_NOOP("FileTransferBridge", "Transfer failed"), nullptr},
    {"无法读取待发送文件", nullptr,
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot read the file to send: %1")},
    {"数据通道已关闭", QT_TRANSLATE_NOOP("FileTransferBridge", "The data channel is closed"),
     nullptr},
    {"对方长时间未接收数据，传输中止",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The recipient has taken no data for a long time; the transfer was "
                       "stopped"),
     nullptr},
    {"等待对方确认超时，传输中止",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "Timed out waiting for the recipient to confirm; the transfer was stopped"),
     nullptr},
    {"多个数据块校验失败，传输中止",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "Several data chunks failed their check; the transfer was stopped"),
     nullptr},
    {"读取文件分块失败",
     QT_TRANSLATE_NOOP("FileTransferBridge", "Failed to read a chunk of the file"), nullptr},

    {"对方声明的文件大小不合法",
     QT_TRANSLATE_NOOP("FileTransferBridge", "The file size the sender announced is not valid"),
     nullptr},
    {"无法创建保存目录", nullptr,
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot create the save directory: %1")},
    {"无法写入保存目录", nullptr,
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot write to the save directory: %1")},
    {"写入文件失败", nullptr,
     QT_TRANSLATE_NOOP("FileTransferBridge", "Failed to write the file: %1")},
    {"对方已结束传输，但数据不完整",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The sender ended the transfer, but the data is incomplete"),
     nullptr},
    {"无法生成最终文件", nullptr,
     QT_TRANSLATE_NOOP("FileTransferBridge", "Cannot create the final file: %1")},
    {"对方长时间未开始发送文件",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The sender has not started sending the file for a long time"),
     nullptr},
    {"传输长时间无进展，已中止",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The transfer made no progress for a long time and was stopped"),
     nullptr},
};

// Between a text and its detail.
constexpr QLatin1String kDetailSeparator(": ");

// What a send that has no pickup code yet can end with: the room service's failures and the
// cancellation, each with its reason in plain words.
struct NotStartedEntry {
    // Matched with or without a detail, so one entry covers both forms and no second wording is
    // needed.
    const char* libraryText;
    // Holds no "%1": the detail of a network failure is not passed on to the user here.
    const char* reason;
};

// These library texts also stand in kEntries with another wording. The two written out as literals
// must be kept equal in both tables, because a text that no longer matches here raises no error
// and simply gets kNoCodeReason.
constexpr NotStartedEntry kNotStarted[] = {
    {"连接信令服务超时",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The file transfer service did not answer in time. Please try again "
                       "later.")},
    // A network failure or an HTTP error status, with Qt's text as the detail.
    {"无法连接文件传输服务",
     QT_TRANSLATE_NOOP("FileTransferBridge",
                       "The file transfer service is not available at the moment. Please check "
                       "the network connection or try again later.")},
    {kTransferCancelledText,
     QT_TRANSLATE_NOOP("FileTransferBridge", "The transfer was cancelled before it started.")},
};

// The service answered without a code: a reply it cannot read, no code, or its refusal in its
// own words.
const char* const kNoCodeReason = QT_TRANSLATE_NOOP(
    "FileTransferBridge",
    "The file transfer service did not issue a pickup code. Please try again later.");

// libraryText is text alone, or text followed by the separator and a detail.
bool isTextOrTextWithDetail(const QString& libraryText, const QString& text) {
    // The order of the tests matters: startsWith() establishes that libraryText is at least as
    // long as text, which makes the position given to sliced() valid. For the text "abc", both
    // "abc" and "abc: x" pass, while "abcd" fails because "d" is not the separator.
    return libraryText.startsWith(text) &&
           (libraryText.size() == text.size() ||
            QStringView(libraryText).sliced(text.size()).startsWith(kDetailSeparator));
}

}  // namespace

// The span points into the constant array, which lives as long as the program, so callers may keep
// it without copying.
std::span<const TransferFailureEntry> transferFailureTable() {
    return kEntries;
}

QString transferNotStartedReason(const QString& libraryText) {
    for (const NotStartedEntry& entry : kNotStarted) {
        if (isTextOrTextWithDetail(libraryText, QString::fromUtf8(entry.libraryText))) {
            // The result is the same whether or not a detail followed, since only the entry
            // decides the wording.
            return QCoreApplication::translate(kTransferFailureContext, entry.reason);
        }
    }
    // An empty text and one known only to kEntries also arrive here; "创建传输房间失败", for example, has
    // an entry there but none in kNotStarted.
    return QCoreApplication::translate(kTransferFailureContext, kNoCodeReason);
}

QString transferFailureText(const QString& libraryText) {
    for (const TransferFailureEntry& entry : kEntries) {
        // Decoded before measuring, because the sizes and positions below count UTF-16 units of
        // libraryText: "发送失败" takes 12 bytes in UTF-8 but only 4 units.
        const QString text = QString::fromUtf8(entry.libraryText);
        // This also guards the sliced() calls below, which need libraryText to be no shorter than
        // text.
        if (!libraryText.startsWith(text)) {
            continue;
        }
        if (libraryText.size() == text.size()) {
            // An entry without a plain form does not end the search. "写入文件失败" on its own passes
            // its entry by, matches no other and is returned unchanged.
            if (entry.text) {
                return QCoreApplication::translate(kTransferFailureContext, entry.text);
            }
        } else if (entry.textWithDetail &&
                   QStringView(libraryText).sliced(text.size()).startsWith(kDetailSeparator)) {
            // The detail is inserted after translation, so each translation must keep "%1" or the
            // detail is lost. For "写入文件失败: disk full" the text has 6 units and the separator 2, so
            // sliced(8) gives "disk full" and the English result is "Failed to write the file:
            // disk full". A "%1" inside the detail stays as it is, because arg() is called only
            // once.
            return QCoreApplication::translate(kTransferFailureContext, entry.textWithDetail)
                .arg(libraryText.sliced(text.size() + kDetailSeparator.size()));
        }
    }
    // A detail on an entry that has no form for one also ends here: "传输失败: x" comes back whole
    // instead of being shown as "Transfer failed" without its "x".
    return libraryText;
}
