#include "app/crash/Reporting.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace coffrel::crash {
namespace {

const Value::List& emptyList() {
    static const Value::List empty;
    return empty;
}

const Value::Object& emptyObject() {
    static const Value::Object empty;
    return empty;
}

void writeString(QByteArray& out, const QString& text) {
    static const char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void writeDouble(QByteArray& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    char buffer[64];
    // The shortest text that reads back as the same double.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const QByteArray text(buffer, ec == std::errc() ? end - buffer : 0);
    out += text;
    // "3000000000" reads back as an integer in most parsers; keep the type visible.
    if (!text.contains('.') && !text.contains('e')) {
        out += ".0";
    }
}

}  // namespace

Value::Value(List list) : type_(Type::List), list_(std::make_shared<List>(std::move(list))) {}
Value::Value(Object object)
    : type_(Type::Object), object_(std::make_shared<Object>(std::move(object))) {}

std::int32_t Value::toInt() const {
    return type_ == Type::Int ? static_cast<std::int32_t>(number_) : 0;
}

double Value::toDouble() const {
    return type_ == Type::Int || type_ == Type::Double ? number_ : 0.0;
}

const Value::List& Value::list() const {
    return type_ == Type::List && list_ ? *list_ : emptyList();
}

const Value::Object& Value::object() const {
    return type_ == Type::Object && object_ ? *object_ : emptyObject();
}

Value Value::value(const QString& key) const {
    const Object& o = object();
    const auto it = o.find(key);
    return it != o.end() ? it->second : Value();
}

qsizetype Value::size() const {
    if (type_ == Type::List) {
        return static_cast<qsizetype>(list().size());
    }
    if (type_ == Type::Object) {
        return static_cast<qsizetype>(object().size());
    }
    return 0;
}

// Copy on write: other copies keep the list or object they had.
Value::List& Value::mutableList() {
    type_ = Type::List;
    if (!list_) {
        list_ = std::make_shared<List>();
    } else if (list_.use_count() > 1) {
        list_ = std::make_shared<List>(*list_);
    }
    return *list_;
}

Value::Object& Value::mutableObject() {
    type_ = Type::Object;
    if (!object_) {
        object_ = std::make_shared<Object>();
    } else if (object_.use_count() > 1) {
        object_ = std::make_shared<Object>(*object_);
    }
    return *object_;
}

void Value::insert(const QString& key, Value value) {
    if (type() == Type::Null || type() == Type::Object) {
        mutableObject()[key] = std::move(value);
    }
}

void Value::remove(const QString& key) {
    if (type() == Type::Object && object().count(key) != 0) {
        mutableObject().erase(key);
    }
}

void Value::append(Value value) {
    if (type() == Type::Null || type() == Type::List) {
        mutableList().push_back(std::move(value));
    }
}

void Value::writeJson(QByteArray& out) const {
    switch (type()) {
        case Type::Null:
            out += "null";
            return;
        case Type::Bool:
            out += toBool() ? "true" : "false";
            return;
        case Type::Int:
            out += QByteArray::number(toInt());
            return;
        case Type::Double:
            writeDouble(out, toDouble());
            return;
        case Type::String:
            writeString(out, toString());
            return;
        case Type::List: {
            out += '[';
            bool first = true;
            for (const Value& item : list()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                item.writeJson(out);
            }
            out += ']';
            return;
        }
        case Type::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : object()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                writeString(out, key);
                out += ':';
                item.writeJson(out);
            }
            out += '}';
            return;
        }
    }
}

QByteArray Value::toJson() const {
    QByteArray out;
    writeJson(out);
    return out;
}

bool operator==(const Value& a, const Value& b) {
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case Value::Type::Null:
            return true;
        case Value::Type::Bool:
            return a.toBool() == b.toBool();
        case Value::Type::Int:
            return a.toInt() == b.toInt();
        case Value::Type::Double:
            return a.toDouble() == b.toDouble();
        case Value::Type::String:
            return a.toString() == b.toString();
        case Value::Type::List:
            return a.list() == b.list();
        case Value::Type::Object:
            return a.object() == b.object();
    }
    return false;
}

QString levelName(Level level) {
    switch (level) {
        case Level::Debug:
            return QStringLiteral("debug");
        case Level::Info:
            return QStringLiteral("info");
        case Level::Warning:
            return QStringLiteral("warning");
        case Level::Error:
            return QStringLiteral("error");
        case Level::Fatal:
            return QStringLiteral("fatal");
    }
    return QStringLiteral("info");
}

}  // namespace coffrel::crash
