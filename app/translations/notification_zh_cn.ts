<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Notification</name>
    <message>
        <source>API %1 resultCode is %2, due to %3.</source>
        <translation>API %1 返回错误码 %2，原因：%3。</translation>
    </message>
    <message>
        <source>Parse JSON got error: %1, offset is %2.</source>
        <translation>JSON 解析错误：%1，位置为 %2。</translation>
    </message>
    <message>
        <source>Network error: invalid server URL.</source>
        <translation>网络错误：无效的服务器地址。</translation>
    </message>
</context>
</TS>
