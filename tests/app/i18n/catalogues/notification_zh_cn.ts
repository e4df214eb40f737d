<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Notification</name>
    <message>
        <source>Parse JSON got error: %1, offset is %2.</source>
        <translation>在位置 %2 解析 JSON 出错：%1。</translation>
    </message>
</context>
</TS>
