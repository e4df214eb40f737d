<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>AboutPage</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Coffrel Console</source>
        <translation>Coffrel 控制台</translation>
    </message>
    <message>
        <source>Current Version: </source>
        <translation>当前版本：</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>User Agreement</source>
        <translation>用户协议</translation>
    </message>
    <message>
        <source>Version History</source>
        <translation>版本历史</translation>
    </message>
</context>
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
    <name>CustomerServiceDialog</name>
    <message>
        <source>Contact Customer Service</source>
        <translation>联系客服</translation>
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
    <name>ServerAddressDialog</name>
    <message>
        <source>Server Address</source>
        <translation>服务器地址</translation>
    </message>
    <message>
        <source>Enter server address</source>
        <translation>请输入服务器地址</translation>
    </message>
    <message>
        <source>Address example: </source>
        <translation>地址示例：</translation>
    </message>
    <message>
        <source>No server configuration found for this address</source>
        <translation>未找到该地址的服务器配置</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>ServerSelectDialog</name>
    <message>
        <source>Select Server</source>
        <translation>选择服务器</translation>
    </message>
    <message>
        <source>Official Server</source>
        <translation>官方服务器</translation>
    </message>
    <message>
        <source>Own Server</source>
        <translation>自有服务器</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Interface Language:</source>
        <translation>界面语言：</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Storage Path</source>
        <translation>存储路径</translation>
    </message>
    <message>
        <source>Default Cache Path:</source>
        <translation>默认缓存路径：</translation>
    </message>
    <message>
        <source>Change Path</source>
        <translation>更改路径</translation>
    </message>
    <message>
        <source>Open Path</source>
        <translation>打开路径</translation>
    </message>
    <message>
        <source>Clear Cache</source>
        <translation>清除缓存</translation>
    </message>
    <message>
        <source>approx.</source>
        <translation>约</translation>
    </message>
    <message>
        <source>Select Cache Directory</source>
        <translation>选择缓存目录</translation>
    </message>
    <message>
        <source>Cache directory updated, new tasks will use it immediately</source>
        <translation>缓存目录已更新，新任务将立即使用</translation>
    </message>
    <message>
        <source>Failed to set path, please check directory permissions</source>
        <translation>设置路径失败，请检查目录权限</translation>
    </message>
    <message>
        <source>Failed to open directory, please check if path is accessible</source>
        <translation>打开目录失败，请检查路径是否可访问</translation>
    </message>
    <message>
        <source>Cache cleared:</source>
        <translation>已清除缓存：</translation>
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
<context>
    <name>VestaBridge</name>
    <message>
        <source>Security domain creation failed</source>
        <translation>安全域创建失败</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Coffrel Console</source>
        <translation>Coffrel 控制台</translation>
    </message>
    <message>
        <source>Operation incomplete, please try again later</source>
        <translation>操作未完成，请稍后重试</translation>
    </message>
    <message>
        <source>Login failed, please check network and retry</source>
        <translation>登录失败，请检查网络后重试</translation>
    </message>
    <message>
        <source>Security domain creation failed</source>
        <translation>安全域创建失败</translation>
    </message>
    <message>
        <source>Security Domain Creation</source>
        <translation>创建安全域</translation>
    </message>
    <message>
        <source>Database encryption initialization failed</source>
        <translation>数据库加密初始化失败</translation>
    </message>
    <message>
        <source>Database Encryption</source>
        <translation>数据库加密</translation>
    </message>
    <message>
        <source>Archived successfully</source>
        <translation>归档成功</translation>
    </message>
    <message>
        <source>Failed to archive security domain</source>
        <translation>归档安全域失败</translation>
    </message>
    <message>
        <source>Archive Security Domain</source>
        <translation>归档安全域</translation>
    </message>
    <message>
        <source>Restored successfully</source>
        <translation>恢复成功</translation>
    </message>
    <message>
        <source>Failed to restore security domain</source>
        <translation>恢复安全域失败</translation>
    </message>
    <message>
        <source>Restore Security Domain</source>
        <translation>恢复安全域</translation>
    </message>
    <message>
        <source>Failed to mark message as read</source>
        <translation>标记消息为已读失败</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>消息</translation>
    </message>
    <message>
        <source>Failed to mark all messages as read</source>
        <translation>全部标记为已读失败</translation>
    </message>
    <message>
        <source>Failed to delete message</source>
        <translation>删除消息失败</translation>
    </message>
    <message>
        <source>Cannot load login page, please check network connection</source>
        <translation>无法加载登录页面，请检查网络连接</translation>
    </message>
    <message>
        <source>Login Failed</source>
        <translation>登录失败</translation>
    </message>
    <message>
        <source>Network error, please check network and retry</source>
        <translation>网络异常，请检查网络后重试</translation>
    </message>
    <message>
        <source>Re-login</source>
        <translation>重新登录</translation>
    </message>
    <message>
        <source>Welcome to Coffrel Console</source>
        <translation>欢迎使用 Coffrel 控制台</translation>
    </message>
</context>
</TS>
