<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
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
    <name>SettingsPage</name>
    <message>
        <source>Interface Language:</source>
        <translation>界面语言：</translation>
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
