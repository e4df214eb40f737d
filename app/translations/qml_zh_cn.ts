<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>ArrearsManager</name>
    <message>
        <source>Failed to get arrears status</source>
        <translation>获取欠费状态失败</translation>
    </message>
    <message>
        <source>Failed to parse arrears status</source>
        <translation>解析欠费状态失败</translation>
    </message>
</context>
<context>
    <name>CasdoorHelper</name>
    <message>
        <source>Login timed out, please try again</source>
        <translation>登录超时，请重试</translation>
    </message>
</context>
<context>
    <name>Colors</name>
    <message>
        <source>Pending Review</source>
        <translation>待审核</translation>
    </message>
</context>
<context>
    <name>FileTransferBridge</name>
    <message>
        <source>File not found: %1</source>
        <translation>文件不存在：%1</translation>
    </message>
</context>
<context>
    <name>PausedReminderDialog</name>
    <message>
        <source>Balance Reminder</source>
        <translation>余额提醒</translation>
    </message>
    <message>
        <source>Account overdue. Please recharge on the &lt;a href=&quot;bill&quot;&gt;&lt;u&gt;&lt;b&gt;My Bills&lt;/b&gt;&lt;/u&gt;&lt;/a&gt; page to continue.</source>
        <translation>账户已欠费。请在&lt;a href=&quot;bill&quot;&gt;&lt;u&gt;&lt;b&gt;我的账单&lt;/b&gt;&lt;/u&gt;&lt;/a&gt;页面充值后继续使用。</translation>
    </message>
    <message>
        <source>Overdue Instance Names:</source>
        <translation>逾期实例名称：</translation>
    </message>
    <message>
        <source>Total Overdue:</source>
        <translation>总逾期：</translation>
    </message>
    <message>
        <source>CNY</source>
        <translation>元</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Interface Language:</source>
        <translation>界面语言：</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>Updating</source>
        <translation>版本更新中</translation>
    </message>
    <message>
        <source>Update Successful</source>
        <translation>下载成功</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>New Version Found</source>
        <translation>发现最新版本</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>当前版本</translation>
    </message>
    <message>
        <source>, no longer supported. Please upgrade to the latest version to continue.</source>
        <translation>, 已不再支持使用，请升级最新版本后继续操作</translation>
    </message>
    <message>
        <source>Release Notes</source>
        <translation>版本更新说明</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>下载中...</translation>
    </message>
    <message>
        <source>Download Speed:</source>
        <translation>下载速度：</translation>
    </message>
    <message>
        <source>Estimated Time Remaining:</source>
        <translation>预计剩余时间：</translation>
    </message>
    <message>
        <source>Update downloaded successfully. Please restart the client to enjoy the new features.</source>
        <translation>新版本下载成功，请您安装客户端，体验全新功能</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>. You can try updating the client again or contact customer service for help.</source>
        <translation>。您可尝试再次下载客户端或联系客服寻求帮助。</translation>
    </message>
    <message>
        <source>Failure reason:</source>
        <translation>失败原因：</translation>
    </message>
    <message>
        <source>Contact Customer Service</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
</context>
<context>
    <name>UpdateManager</name>
    <message>
        <source>Server error: HTTP %1</source>
        <translation>服务器返回错误: HTTP %1</translation>
    </message>
</context>
<context>
    <name>Utils</name>
    <message>
        <source>Permanent</source>
        <translation>永久</translation>
    </message>
</context>
</TS>
