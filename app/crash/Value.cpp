/*
 * Holds a JSON-like value that is null, a bool, a number, a string, a list or an object, and turns
 * it into JSON text. Readers such as list() and toInt() answer with an empty or zero result when
 * the type does not match, so callers can chain them without checking first. Lists and objects sit
 * behind shared pointers, and insert, remove and append get their own copy through mutableList()
 * or mutableObject() before changing one. writeJson() walks the tree recursively into one byte
 * array. Strings and keys go through detail::appendJsonString(), which measures and writes ASCII
 * text directly and sends other text through UTF-8.
 */
#include "app/crash/Reporting.h"

#include "app/crash/Envelope_p.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <type_traits>

namespace coffrel::crash {
namespace {

const Value::List& emptyList() {
    // list() returns a reference, so the fallback has to be an object that outlives the call; one
    // static instance serves every mismatch.
    static const Value::List empty;
    return empty;
}

const Value::Object& emptyObject() {
    static const Value::Object empty;
    return empty;
}

// Appends text[0..size) with JSON escapes; `Unit` is a UTF-8 byte or, for pure ASCII text, a
// UTF-16 code unit below 0x80. Plain runs go out through a small buffer, not byte by byte.
template <typename Unit>
void appendEscaped(QByteArray& out, const Unit* text, qsizetype size) {
    static const char kHex[] = "0123456789abcdef";
    char buffer[256];
    std::size_t used = 0;
    auto put = [&](char c) {
        // Emptied before the store, so used never passes 256 and the write below stays inside the
        // buffer.
        if (used == sizeof buffer) {
            out.append(buffer, static_cast<qsizetype>(used));
            used = 0;
        }
        buffer[used++] = c;
    };
    for (qsizetype i = 0; i < size; ++i) {
        // Goes through the unsigned type first because char may be signed: the UTF-8 byte 0xC3
        // becomes 195 here, not a huge sign-extended number.
        const auto unit = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(text[i]));
        switch (unit) {
            case '"':
                put('\\');
                put('"');
                break;
            case '\\':
                put('\\');
                put('\\');
                break;
            case '\n':
                put('\\');
                put('n');
                break;
            case '\r':
                put('\\');
                put('r');
                break;
            case '\t':
                put('\\');
                put('t');
                break;
            default:
                if (unit < 0x20) {
                    for (const char c : {'\\', 'u', '0', '0'}) {
                        put(c);
                    }
                    put(kHex[unit >> 4]);
                    put(kHex[unit & 0xf]);
                } else {
                    put(static_cast<char>(unit));
                }
        }
    }
    // Sends out what is left since the last full buffer; for empty text this appends nothing.
    out.append(buffer, static_cast<qsizetype>(used));
}

void writeString(QByteArray& out, QStringView text) {
    detail::appendJsonString(out, text);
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
        // 5.0 converts to "5" and is written as "5.0", while "0.25" and "1e+30" already show that
        // they are not integers.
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
    // The reference points into the shared list and does not keep it alive, so it must not outlast
    // the values that hold that list.
    return type_ == Type::List && list_ ? *list_ : emptyList();
}

const Value::Object& Value::object() const {
    return type_ == Type::Object && object_ ? *object_ : emptyObject();
}

Value Value::value(const QString& key) const {
    const Object& o = object();
    const auto it = o.find(key);
    // A missing key and a value that is not an object both end here with a default Value, so the
    // caller cannot tell the two apart.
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
    // Set before anything else so that a Null value becomes a list on its first append. The
    // callers check the type; this method would turn any value into a list.
    type_ = Type::List;
    if (!list_) {
        list_ = std::make_shared<List>();
    } else if (list_.use_count() > 1) {
        // With b a copy of a, the count is 2 and b moves to its own list before the change,
        // leaving a as it was. A sole owner is changed in place.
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
    // Other types ignore the call silently, and an existing key is overwritten. Inserting an
    // object into itself makes no cycle: the parameter still shares the object, so mutableObject()
    // clones it first.
    if (type() == Type::Null || type() == Type::Object) {
        mutableObject()[key] = std::move(value);
    }
}

void Value::remove(const QString& key) {
    // Looking the key up first spares a shared object from being cloned when there is nothing to
    // erase.
    if (type() == Type::Object && object().count(key) != 0) {
        mutableObject().erase(key);
    }
}

void Value::append(Value value) {
    if (type() == Type::Null || type() == Type::List) {
        mutableList().push_back(std::move(value));
    }
}

// Appends to out without clearing it, which lets nested values write into the same array. The
// comma goes before each element except the first, so an empty list gives "[]" and a list of 1 and
// null gives "[1,null]".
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
            writeString(out, text_);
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
    // Reached only by a number cast to Level that matches no enumerator.
    return QStringLiteral("info");
}

namespace detail {

namespace {

// The escape of one ASCII character, or nullptr when it stands for itself.
const char* asciiEscape(char16_t unit, char (&scratch)[7]) {
    switch (unit) {
        case u'"':
            return "\\\"";
        case u'\\':
            return "\\\\";
        case u'\n':
            return "\\n";
        case u'\r':
            return "\\r";
        case u'\t':
            return "\\t";
        default:
            if (unit < 0x20) {
                static const char kHex[] = "0123456789abcdef";
                scratch[0] = '\\';
                scratch[1] = 'u';
                scratch[2] = '0';
                scratch[3] = '0';
                scratch[4] = kHex[unit >> 4];
                scratch[5] = kHex[unit & 0xf];
                // Six characters and the terminator fill the seven bytes exactly. The result then
                // points into the caller's scratch, so it has to be used before scratch goes out
                // of scope or is written again.
                scratch[6] = '\0';
                return scratch;
            }
            return nullptr;
    }
}

}  // namespace

// Counts the units above ASCII (as a mask) and those that need an escape. Written without
// branches so that the compiler can vectorise it: log texts are mostly short plain ASCII.
struct Scan {
    unsigned high = 0;
    qsizetype special = 0;
};

Scan scan(const char16_t* units, qsizetype size) {
    Scan out;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned unit = units[i];
        // OR keeps each bit that any unit has set, so high stays below 0x80 exactly when every
        // unit does: 0x61 | 0xE9 is 0xE9, which marks the text as not ASCII.
        out.high |= unit;
        out.special += static_cast<qsizetype>((unit < 0x20) | (unit == u'"') | (unit == u'\\'));
    }
    return out;
}

// Returns the exact length of the JSON string with its quotes, or -1 when the text is not pure
// ASCII. For the three characters a"b it starts from 3 + 2 and adds 1 for the backslash, giving 6.
qsizetype asciiJsonStringSize(QStringView text) {
    const char16_t* units = text.utf16();
    const Scan s = scan(units, text.size());
    if (s.high >= 0x80) {
        return -1;
    }
    qsizetype size = text.size() + 2;
    if (s.special == 0) {
        return size;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        char scratch[7];
        if (const char* escape = asciiEscape(units[i], scratch)) {
            size += static_cast<qsizetype>(std::strlen(escape)) - 1;
        }
    }
    return size;
}

// Needs jsonSize from asciiJsonStringSize() for this same text, not -1, and that much room at out.
// Writes exactly jsonSize bytes with no terminator and returns the position after the closing
// quote.
char* writeAsciiJsonString(char* out, QStringView text, qsizetype jsonSize) {
    const char16_t* units = text.utf16();
    *out++ = '"';
    // Each escape lengthens the text by at least one, so a size of just the text and two quotes
    // proves that there is none.
    if (jsonSize == text.size() + 2) {  // nothing to escape
        for (qsizetype i = 0; i < text.size(); ++i) {
            out[i] = static_cast<char>(units[i]);
        }
        out += text.size();
    } else {
        for (qsizetype i = 0; i < text.size(); ++i) {
            char scratch[7];
            const char* escape = asciiEscape(units[i], scratch);
            if (escape == nullptr) {
                *out++ = static_cast<char>(units[i]);
                continue;
            }
            while (*escape != '\0') {
                *out++ = *escape++;
            }
        }
    }
    *out++ = '"';
    return out;
}

void appendJsonString(QByteArray& out, QStringView text) {
    const qsizetype size = asciiJsonStringSize(text);
    if (size >= 0) {
        // Kept as an offset because resize() may move the data; the pointer is taken only
        // afterwards. The writer then fills exactly the bytes that were added.
        const qsizetype at = out.size();
        out.resize(at + size);
        writeAsciiJsonString(out.data() + at, text, size);
        return;
    }
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    appendEscaped(out, utf8.constData(), utf8.size());
    out += '"';
}

}  // namespace detail
}  // namespace coffrel::crash
