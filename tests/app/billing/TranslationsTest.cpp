// The Chinese texts of the update dialog, the arrears manager and the pause reminder in the
// interface catalogue, one row per text.

#include <gtest/gtest.h>

#include <QString>
#include <QTranslator>

#include <ostream>
#include <string>

namespace {

// Looks texts up in the Chinese catalogue built into the program's resources and compares them
// with the expected wording. The table of rows feeds a parameterised suite, one test per row, and
// each test loads its own translator, so none depends on another. A separate plain test covers a
// text that must have no entry.
struct Row {
    const char* context;
    // Part of the lookup key together with the context: it has to match the catalogue exactly,
    // including markup, a leading comma or a final colon, or the lookup comes back empty.
    const char* source;
    const char* translation;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
[[maybe_unused]] void PrintTo(const Row& row, std::ostream* os) {
    *os << row.context << " \"" << row.source << "\"";
}

class InterfaceCatalogue : public ::testing::TestWithParam<Row> {};

TEST_P(InterfaceCatalogue, TranslatesTheRow) {
    const Row& row = GetParam();
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/translations/qml_zh_cn.qm")));
    EXPECT_EQ(translator.translate(row.context, row.source), QString::fromUtf8(row.translation));
}

const Row kRows[] = {
    {"ArrearsManager", "Failed to get arrears status", "获取欠费状态失败"},
    {"ArrearsManager", "Failed to parse arrears status", "解析欠费状态失败"},
    {"PausedReminderDialog", "Balance Reminder", "余额提醒"},
    {"PausedReminderDialog",
     "Account overdue. Please recharge on the <a href=\"bill\"><u><b>My Bills</b></u></a> page "
     "to continue.",
     "账户已欠费。请在<a href=\"bill\"><u><b>我的账单</b></u></a>页面充值后继续使用。"},
    {"PausedReminderDialog", "Overdue Instance Names:", "逾期实例名称："},
    {"PausedReminderDialog", "Total Overdue:", "总逾期："},
    {"PausedReminderDialog", "CNY", "元"},
    {"UpdateDialog", "Updating", "版本更新中"},
    {"UpdateDialog", "Update Successful", "下载成功"},
    {"UpdateDialog", "Update Failed", "下载失败"},
    {"UpdateDialog", "New Version Found", "发现最新版本"},
    {"UpdateDialog", "Current Version", "当前版本"},
    {"UpdateDialog", ", no longer supported. Please upgrade to the latest version to continue.",
     ", 已不再支持使用，请升级最新版本后继续操作"},
    {"UpdateDialog", "Release Notes", "版本更新说明"},
    {"UpdateDialog", "Update Now", "立即更新"},
    {"UpdateDialog", "Downloading...", "下载中..."},
    {"UpdateDialog", "Download Speed:", "下载速度："},
    {"UpdateDialog", "Estimated Time Remaining:", "预计剩余时间："},
    {"UpdateDialog",
     "Update downloaded successfully. Please restart the client to enjoy the new features.",
     "新版本下载成功，请您安装客户端，体验全新功能"},
    {"UpdateDialog", "Cancel", "取消"},
    {"UpdateDialog", "Install", "安装"},
    {"UpdateDialog",
     ". You can try updating the client again or contact customer service for help.",
     "。您可尝试再次下载客户端或联系客服寻求帮助。"},
    {"UpdateDialog", "Failure reason:", "失败原因："},
    {"UpdateDialog", "Contact Customer Service", "联系客服"},
    {"UpdateDialog", "Retry", "重试"},
};

INSTANTIATE_TEST_SUITE_P(Billing, InterfaceCatalogue, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             // Contexts repeat, so the index keeps the names unique: the first row
                             // is ArrearsManager_0, the third PausedReminderDialog_2.
                             return std::string(row.param.context) + "_" +
                                    std::to_string(row.index);
                         });

// "Token is required" stays English.
TEST(InterfaceCatalogue, LeavesTheMissingTokenTextUntranslated) {
    QTranslator translator;
    // Must stop the test on failure: a translator with nothing loaded also returns an empty
    // string, and the check below would pass for the wrong reason.
    ASSERT_TRUE(translator.load(QStringLiteral(":/translations/qml_zh_cn.qm")));
    // QTranslator does not fall back to the source text, so empty means no entry.
    EXPECT_TRUE(translator.translate("ArrearsManager", "Token is required").isEmpty());
}

}  // namespace
