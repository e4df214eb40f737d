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

Value::Value(List list) : data_(std::make_shared<List>(std::move(list))) {}
Value::Value(Object object) : data_(std::make_shared<Object>(std::move(object))) {}

bool Value::toBool() const {
    const bool* b = std::get_if<bool>(&data_);
    return b != nullptr && *b;
}

std::int32_t Value::toInt() const {
    const std::int32_t* i = std::get_if<std::int32_t>(&data_);
    return i != nullptr ? *i : 0;
}

double Value::toDouble() const {
    if (const double* d = std::get_if<double>(&data_)) {
        return *d;
    }
    return static_cast<double>(toInt());
}

QString Value::toString() const {
    const QString* s = std::get_if<QString>(&data_);
    return s != nullptr ? *s : QString();
}

const Value::List& Value::list() const {
    const auto* l = std::get_if<std::shared_ptr<List>>(&data_);
    return l != nullptr ? **l : emptyList();
}

const Value::Object& Value::object() const {
    const auto* o = std::get_if<std::shared_ptr<Object>>(&data_);
    return o != nullptr ? **o : emptyObject();
}

Value Value::value(const QString& key) const {
    const Object& o = object();
    const auto it = o.find(key);
    return it != o.end() ? it->second : Value();
}

qsizetype Value::size() const {
    if (type() == Type::List) {
        return static_cast<qsizetype>(list().size());
    }
    if (type() == Type::Object) {
        return static_cast<qsizetype>(object().size());
    }
    return 0;
}

Value::List& Value::mutableList() {
    auto* l = std::get_if<std::shared_ptr<List>>(&data_);
    if (l == nullptr) {
        data_ = std::make_shared<List>();
        l = std::get_if<std::shared_ptr<List>>(&data_);
    } else if (l->use_count() > 1) {
        *l = std::make_shared<List>(**l);  // copy on write: other copies keep the old list
    }
    return **l;
}

Value::Object& Value::mutableObject() {
    auto* o = std::get_if<std::shared_ptr<Object>>(&data_);
    if (o == nullptr) {
        data_ = std::make_shared<Object>();
        o = std::get_if<std::shared_ptr<Object>>(&data_);
    } else if (o->use_count() > 1) {
        *o = std::make_shared<Object>(**o);
    }
    return **o;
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
