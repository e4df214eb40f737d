// The two Chinese catalogues in the console's resources: where they are, what they translate,
// and that each holds only its own contexts.

#include <gtest/gtest.h>

#include <QFile>
#include <QTranslator>

namespace {

const QString kInterfaceCatalogue = QStringLiteral(":/translations/qml_zh_cn.qm");
const QString kNoticeCatalogue = QStringLiteral(":/translations/notification_zh_cn.qm");

struct Row {
    const char* context;
    const char* source;
    const char* translation;
};

class Catalogue : public ::testing::TestWithParam<Row> {};

TEST_P(Catalogue, TranslatesTheRow) {
    const Row& row = GetParam();
    const bool notice = qstrcmp(row.context, "Notification") == 0;
    QTranslator translator;
    ASSERT_TRUE(translator.load(notice ? kNoticeCatalogue : kInterfaceCatalogue));
    EXPECT_EQ(translator.translate(row.context, row.source), QString::fromUtf8(row.translation));
    // The other catalogue knows nothing of the row.
    QTranslator other;
    ASSERT_TRUE(other.load(notice ? kInterfaceCatalogue : kNoticeCatalogue));
    EXPECT_TRUE(other.translate(row.context, row.source).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Catalogue,
    ::testing::Values(Row{"SettingsPage", "Interface Language:", "界面语言："},
                      Row{"Colors", "Pending Review", "待审核"}, Row{"Utils", "Permanent", "永久"},
                      Row{"CasdoorHelper", "Login timed out, please try again", "登录超时，请重试"},
                      Row{"UpdateManager", "Server error: HTTP %1", "服务器返回错误: HTTP %1"},
                      Row{"FileTransferBridge", "File not found: %1", "文件不存在：%1"},
                      Row{"Notification", "API %1 resultCode is %2, due to %3.",
                          "API %1 返回错误码 %2，原因：%3。"},
                      Row{"Notification", "Parse JSON got error: %1, offset is %2.",
                          "JSON 解析错误：%1，位置为 %2。"},
                      Row{"Notification", "Network error: invalid server URL.",
                          "网络错误：无效的服务器地址。"}),
    [](const auto& row) {
        return std::string(row.param.context) + "_" + std::to_string(row.index);
    });

TEST(Catalogues, AreInTheResourcesAtTheirPathsAndNowhereElse) {
    EXPECT_TRUE(QFile::exists(kInterfaceCatalogue));
    EXPECT_TRUE(QFile::exists(kNoticeCatalogue));
    // qt_add_translations' default prefix would have put them here.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/i18n/qml_zh_cn.qm")));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/i18n/notification_zh_cn.qm")));
}

}  // namespace
