// The notice catalogue against the notices library's code table: one finished entry per template,
// keyed as Notification asks for it, and every notice rendered in Chinese with all its values in
// the order the translation places its markers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>

#include "TsFile.h"
#include "common/Notification.h"
#include "common/NotificationTable_p.h"
#include "tests/common/QtPrint.h"

namespace coffrel::test {
namespace {

using vesta::Notification;
using vesta::detail::kNotificationCount;
using vesta::detail::kNotificationTable;

const QString kNoticeTs = QStringLiteral(COFFREL_TRANSLATIONS_DIR "/notification_zh_cn.ts");
const QString kNoticeQm = QStringLiteral(COFFREL_NOTICE_QM);

// The placeholder names of a code's template, in order of appearance (repeats included).
QStringList placeholders(int code) {
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QStringList names;
    for (const auto& match :
         placeholder.globalMatch(QString::fromLatin1(kNotificationTable[code].text)))
        names.append(match.captured(1));
    return names;
}

QString valueFor(const QString& name) {
    return QStringLiteral("\u2039") + name + QStringLiteral("\u203A");
}

// The notice of `code` with a distinct value for each placeholder name ("‹name›", text that
// occurs in no template or translation). Names the template does not use are ignored by it.
Notification filledNotice(int code) {
    QStringList names = placeholders(code);
    names.removeDuplicates();
    constexpr int kMost = 6;
    EXPECT_LE(names.size(), kMost) << kNotificationTable[code].name;
    while (names.size() < kMost)
        names.append(QStringLiteral("unused_%1").arg(names.size()));
    return Notification(static_cast<Notification::NotificationCode>(code), Notification::kError,
                        {{names[0], valueFor(names[0])},
                         {names[1], valueFor(names[1])},
                         {names[2], valueFor(names[2])},
                         {names[3], valueFor(names[3])},
                         {names[4], valueFor(names[4])},
                         {names[5], valueFor(names[5])}});
}

class NoticeCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_catalogue.load(kNoticeQm)) << kNoticeQm.toStdString();
        ASSERT_TRUE(QCoreApplication::installTranslator(&m_catalogue));
        // As the language manager installs it, noting the key it was asked for.
        Notification::SetTranslator([this](const QString& text) {
            m_lastKey = text;
            return QCoreApplication::translate("Notification", text.toUtf8().constData());
        });
    }
    void TearDown() override {
        Notification::SetTranslator({});
        QCoreApplication::removeTranslator(&m_catalogue);
    }

    QTranslator m_catalogue;
    QString m_lastKey;
};

TEST_F(NoticeCatalogue, HoldsExactlyTheTemplatesNotificationAsksFor) {
    QStringList asked;
    Notification::SetTranslator([&asked](const QString& text) {
        asked.append(text);
        return text;
    });
    for (int code = 0; code < kNotificationCount; ++code)
        filledNotice(code).Localized();
    ASSERT_EQ(asked.size(), kNotificationCount);

    std::vector<TsMessage> entries;
    QString error;
    ASSERT_TRUE(readTsFile(kNoticeTs, &entries, &error)) << error.toStdString();
    QStringList sources;
    for (const TsMessage& entry : entries) {
        EXPECT_EQ(entry.context, QLatin1String("Notification")) << describe(entry).toStdString();
        EXPECT_TRUE(entry.type.isEmpty()) << describe(entry).toStdString();
        EXPECT_FALSE(entry.translation.isEmpty()) << describe(entry).toStdString();
        EXPECT_NE(entry.translation, entry.source) << describe(entry).toStdString();
        sources.append(entry.source);
    }
    // One entry per template, in code order.
    EXPECT_EQ(sources, asked);
    EXPECT_EQ(QSet<QString>(asked.begin(), asked.end()).size(), kNotificationCount);
}

// For every code: the Chinese text holds every value, each where the translation's marker for it
// stands, and no marker is left unfilled.
TEST_F(NoticeCatalogue, LocalizesEveryCodeWithItsValuesInTheTranslationsOrder) {
    static const QRegularExpression marker(QStringLiteral("%(\\d{1,2})"));
    int reordered = 0;
    for (int code = 0; code < kNotificationCount; ++code) {
        const char* name = kNotificationTable[code].name;
        const Notification notice = filledNotice(code);
        const QString english = notice.DefaultText();
        const QString chinese = notice.Localized();
        EXPECT_NE(chinese, english) << name << " stays English";
        EXPECT_FALSE(marker.match(chinese).hasMatch()) << name << ": " << chinese.toStdString();

        const QStringList names = placeholders(code);
        // The translation's markers in order of appearance give the order of the values.
        const QString percent =
            QCoreApplication::translate("Notification", m_lastKey.toUtf8().constData());
        QStringList expected;
        int previous = 0;
        bool inOrder = true;
        for (const auto& match : marker.globalMatch(percent)) {
            const int number = match.captured(1).toInt();
            ASSERT_GE(number, 1) << name;
            ASSERT_LE(number, names.size()) << name;
            expected.append(valueFor(names[number - 1]));
            inOrder = inOrder && number > previous;
            previous = number;
        }
        EXPECT_EQ(expected.size(), names.size()) << name;
        if (!inOrder)
            ++reordered;
        qsizetype from = 0;
        for (const QString& value : expected) {
            const qsizetype at = chinese.indexOf(value, from);
            EXPECT_GE(at, 0) << name << ": " << value.toStdString()
                             << " missing or out of order in " << chinese.toStdString();
            if (at >= 0)
                from = at + value.size();
        }
    }
    // Some translations put the values in another order than the English (the check above is
    // about them).
    EXPECT_GT(reordered, 0);
}

TEST_F(NoticeCatalogue, RendersTheWordingOfAReorderedTemplate) {
    const Notification notice(Notification::kCreateDbDirFailed, Notification::kError,
                              {{QStringLiteral("dir"), QStringLiteral("/data/u1")},
                               {QStringLiteral("db"), QStringLiteral("domain.db")},
                               {QStringLiteral("reason"), QStringLiteral("disk full")}});
    EXPECT_EQ(notice.Localized(),
              QStringLiteral("为数据库 domain.db 创建目录 /data/u1 失败，原因：disk full。"));
}

}  // namespace
}  // namespace coffrel::test
