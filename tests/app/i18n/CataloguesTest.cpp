// The two Chinese catalogues in the console's resources: where they are, what they translate,
// and that each holds only its own contexts.

#include <gtest/gtest.h>

#include <QFile>
#include <QTranslator>
#include <ostream>
#include <string>

namespace {

// The leading colon makes these paths into the resources compiled into the program, so the tests
// read no catalogue from disk. They are compiled .qm files, the form QTranslator loads.
const QString kInterfaceCatalogue = QStringLiteral(":/translations/qml_zh_cn.qm");
const QString kNoticeCatalogue = QStringLiteral(":/translations/notification_zh_cn.qm");

// One text to look up. All three strings are plain UTF-8 literals; context and source together
// form the lookup key and must match the catalogue exactly, including punctuation, line breaks and
// markup.
struct Row {
    const char* context;
    const char* source;
    const char* translation;
};

// GoogleTest finds this overload through the type of its argument and uses it to describe the
// parameter of a failing test; without it the struct would be printed as raw bytes. The attribute
// keeps a compiler quiet that sees no direct call to a function in an unnamed namespace.
[[maybe_unused]] void PrintTo(const Row& row, std::ostream* os) {
    *os << row.context << " \"" << row.source << "\"";
}

class Catalogue : public ::testing::TestWithParam<Row> {};

// Both translators are local and are not installed in the application, so a row depends on the
// catalogue files alone and not on the current language or on tests that ran earlier.
TEST_P(Catalogue, TranslatesTheRow) {
    const Row& row = GetParam();
    // The context alone decides the catalogue: "Notification" belongs to the notices and every
    // other context to the interface. A row for a new notice therefore needs exactly this context,
    // or it will be looked up in the wrong file.
    const bool notice = qstrcmp(row.context, "Notification") == 0;
    QTranslator translator;
    // Fatal, because a translator that loaded nothing returns an empty string for each lookup and
    // would only add a misleading second failure.
    ASSERT_TRUE(translator.load(notice ? kNoticeCatalogue : kInterfaceCatalogue));
    // A lookup without an entry returns an empty string instead of the source, so a missing
    // translation cannot pass as English. Markers are not filled in here: "Server error: HTTP %1"
    // must give "服务器返回错误: HTTP %1" with its %1 still in place.
    EXPECT_EQ(translator.translate(row.context, row.source), QString::fromUtf8(row.translation));
    // The other catalogue knows nothing of the row.
    QTranslator other;
    // The choice is reversed here. The load must be asserted as well, since a catalogue that
    // failed to load would also return nothing and make the next check pass for the wrong reason.
    ASSERT_TRUE(other.load(notice ? kInterfaceCatalogue : kNoticeCatalogue));
    // This keeps the two catalogues separate: a notice that slipped into the interface catalogue,
    // or an interface text among the notices, would give a translation here.
    EXPECT_TRUE(other.translate(row.context, row.source).isEmpty());
}

// The Chinese texts the console must show word for word, as one table: the catalogue's sample
// rows and the texts of the sign-in, update, billing, customer-service, transfer and domain-form
// views, and the console bridge's creation failure.
const Row kGivenTexts[] = {
    {"SettingsPage", "Interface Language:", "界面语言："},
    {"Colors", "Pending Review", "待审核"},
    {"Utils", "Permanent", "永久"},
    {"CasdoorHelper", "Authorization code is empty", "授权码为空"},
    {"CasdoorHelper", "Login state error, please try again", "登录状态异常，请重试"},
    {"CasdoorHelper", "Login state verification failed, please try again",
     "登录状态校验失败，请重试"},
    {"CasdoorHelper", "Login timed out, please try again", "登录超时，请重试"},
    {"CasdoorHelper", "Server response error, please try again", "服务器响应异常，请重试"},
    {"CasdoorHelper", "Login failed", "登录失败"},
    {"CasdoorHelper", "Failed to get user info", "获取用户信息失败"},
    {"CasdoorHelper", "Failed to get user info: missing required fields",
     "获取用户信息失败：缺少必要字段"},
    {"CasdoorHelper", "Username cannot be empty", "用户名不能为空"},
    {"CasdoorHelper", "Not logged in, cannot search user", "未登录，无法查询用户"},
    {"CasdoorHelper", "User not found", "查询用户不存在"},
    {"CasdoorHelper", "Failed to parse user info", "解析用户信息失败"},
    {"CasdoorHelper", "Search result missing required fields, please contact admin",
     "查询结果缺少必填字段，请联系管理员"},
    {"CasdoorHelper", "Cannot connect to auth server, please check your network and try again",
     "无法连接认证服务器，请检查网络后重试"},
    {"CasdoorHelper", "Cannot resolve server address, please check your network",
     "无法解析服务器地址，请检查网络连接"},
    {"CasdoorHelper", "Connection timed out, please check your network and try again",
     "连接超时，请检查网络后重试"},
    {"CasdoorHelper", "SSL verification failed, please check your network environment",
     "SSL 安全验证失败，请检查网络环境"},
    {"CasdoorHelper", "Network error, please check your network and try again",
     "网络错误，请检查网络后重试"},
    {"CasdoorWebView", "Signing in...", "正在登录…"},
    {"CasdoorWebView", "Loading sign-in page...", "正在打开登录页…"},
    {"UpdateManager", "Failed to check for updates", "检查更新失败"},
    {"UpdateManager", "Invalid server response format", "服务器响应格式错误"},
    {"UpdateManager", "Cannot resolve server address, please check your network",
     "无法解析服务器地址，请检查网络连接"},
    {"UpdateManager", "Connection timed out, please check your network and try again",
     "连接超时，请检查网络后重试"},
    {"UpdateManager", "SSL verification failed, please check your network environment",
     "SSL 安全验证失败，请检查网络环境"},
    {"UpdateManager", "Network error, please check your network and try again",
     "网络错误，请检查网络后重试"},
    {"UpdateManager", "Server error: HTTP %1", "服务器返回错误: HTTP %1"},
    {"UpdateManager", "Installer file not found, please download again",
     "安装文件不存在，请重新下载"},
    {"UpdateManager", "Cannot launch installer, please install manually.\nLocation: %1",
     "无法启动安装程序，请尝试手动安装。\n位置: %1"},
    {"UpdateManager", "Invalid download URL", "无效的下载地址"},
    {"UpdateManager", "Cannot create download file", "无法创建下载文件"},
    {"UpdateManager", "Download error: %1", "下载出错: %1"},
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
    {"ArrearsManager", "Failed to get arrears status", "获取欠费状态失败"},
    {"ArrearsManager", "Failed to parse arrears status", "解析欠费状态失败"},
    {"PausedReminderDialog", "Balance Reminder", "余额提醒"},
    {"PausedReminderDialog",
     "Account overdue. Please recharge on the <a href=\"bill\"><u><b>My Bills</b></u></a> page to "
     "continue.",
     "账户已欠费。请在<a href=\"bill\"><u><b>我的账单</b></u></a>页面充值后继续使用。"},
    {"PausedReminderDialog", "Overdue Instance Names:", "逾期实例名称："},
    {"PausedReminderDialog", "Total Overdue:", "总逾期："},
    {"PausedReminderDialog", "CNY", "元"},
    {"CustomerServiceDialog", "Contact Customer Service", "联系客服"},
    {"FileTransferBridge", "A file transfer is already in progress.", "已有文件正在传输中。"},
    {"FileTransferBridge", "File transfer is not configured for this server.",
     "当前服务器未配置文件传输服务。"},
    {"FileTransferBridge", "File not found: %1", "文件不存在：%1"},
    {"PayerSelector",
     "Creating a security domain instance will incur fees (1 CNY/GB·Month). The fees can be borne "
     "by the security domain creator or the instance user.",
     "创建安全域实例将产生费用（1元/GB·月）。费用可由安全域创建者或实例使用者承担。"},
    {"VestaBridge", "Security domain creation failed", "安全域创建失败"},
    {"Notification", "API %1 resultCode is %2, due to %3.", "API %1 返回错误码 %2，原因：%3。"},
    {"Notification", "Parse JSON got error: %1, offset is %2.", "JSON 解析错误：%1，位置为 %2。"},
    {"Notification", "Network error: invalid server URL.", "网络错误：无效的服务器地址。"},
};

// Each row of the table becomes a test of its own, so one wrong text does not hide the others.
INSTANTIATE_TEST_SUITE_P(Rows, Catalogue, ::testing::ValuesIn(kGivenTexts), [](const auto& row) {
    // Many rows share a context, so the zero-based row number is added to make the name unique, as
    // in "Utils_2" for the third row. Inserting a row renumbers those after it. The context goes
    // into the name unchanged and so must hold only letters, digits and underscores.
    return std::string(row.param.context) + "_" + std::to_string(row.index);
});

// QFile::exists() looks up a path with a leading colon among the compiled-in resources. The
// absence checks matter because a catalogue embedded under both prefixes would still load and
// satisfy the row tests above.
TEST(Catalogues, AreInTheResourcesAtTheirPathsAndNowhereElse) {
    EXPECT_TRUE(QFile::exists(kInterfaceCatalogue));
    EXPECT_TRUE(QFile::exists(kNoticeCatalogue));
    // qt_add_translations' default prefix would have put them here.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/i18n/qml_zh_cn.qm")));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/i18n/notification_zh_cn.qm")));
}

}  // namespace
