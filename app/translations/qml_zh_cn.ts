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
