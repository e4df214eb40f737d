<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>TranslationProbe</name>
    <message>
        <source>Cache cleared</source>
        <translation>缓存已清除</translation>
    </message>
</context>
</TS>
