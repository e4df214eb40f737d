#pragma once
// Table descriptions for the record layer: how a record type maps to one table.
// Ownership: a TableBinding is built once per record type (function-local static) and lives
// until the process ends; Field and ColumnDef pointers into it stay valid for that long.
// Threading: building is guarded by the static's one-time initialisation; afterwards read-only.
// Errors: none here; a misdeclared binding is a programming error caught by the schema tests.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesta_core_export.h"

namespace vesta::db {

// One bindable value. Unsigned 64-bit values keep their bits in the signed 64-bit form.
class VESTA_CORE_EXPORT Value {
public:
    using Blob = std::vector<std::uint8_t>;
    Value() = default;  // SQL NULL
    template <std::integral I>
    Value(I v) : v_(static_cast<std::int64_t>(v)) {}    // NOLINT(google-explicit-constructor)
    Value(std::string text) : v_(std::move(text)) {}    // NOLINT(google-explicit-constructor)
    Value(const char* text) : v_(std::string(text)) {}  // NOLINT(google-explicit-constructor)
    Value(Blob bytes) : v_(std::move(bytes)) {}         // NOLINT(google-explicit-constructor)

    bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool IsInteger() const { return std::holds_alternative<std::int64_t>(v_); }
    bool IsText() const { return std::holds_alternative<std::string>(v_); }
    bool IsBlob() const { return std::holds_alternative<Blob>(v_); }
    std::int64_t Integer() const { return IsInteger() ? std::get<std::int64_t>(v_) : 0; }
    const std::string& Text() const;
    const Blob& Bytes() const;
    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::int64_t, std::string, Blob> v_;
};

class Statement;

enum class ColumnType { kInteger, kText, kBlob };

// One column of a table description: SQL declaration and the accessors of its record member.
struct ColumnDef {
    using WriteFn = void (*)(const void* record, Statement& statement, int parameter);
    using ReadFn = void (*)(void* record, const Statement& statement, int column);

    std::string name;
    ColumnType type = ColumnType::kInteger;
    bool primary_key = false;
    bool primary_key_ascending = false;  // writes "PRIMARY KEY ASC"
    bool auto_increment = false;
    bool unique = false;
    WriteFn write = nullptr;
    ReadFn read = nullptr;
};

struct IndexColumn {
    std::string name;
    bool descending = false;
};

// An index is named by appending its suffix to the table name.
struct IndexDef {
    std::string suffix;
    std::vector<IndexColumn> columns;
};

// The description of one record type's table.
struct VESTA_CORE_EXPORT TableBinding {
    std::vector<ColumnDef> columns;
    std::vector<IndexDef> indexes;
    // The record's engine members: its auto-increment flag and its shared last-row-id cell.
    bool (*is_auto_increment)(const void* record) = nullptr;
    void (*set_last_row_id)(const void* record, std::int64_t row_id) = nullptr;

    const ColumnDef* Find(std::string_view column) const;
};

// A named column of a bound table; lists of fields choose which columns a statement names.
class Field {
public:
    explicit Field(const ColumnDef* column) : column_(column) {}
    const std::string& Name() const { return column_->name; }
    const ColumnDef& Column() const { return *column_; }

private:
    const ColumnDef* column_;
};
using Fields = std::vector<Field>;

VESTA_CORE_EXPORT Fields AllFieldsOf(const TableBinding& binding);
VESTA_CORE_EXPORT Fields FieldsWithout(const TableBinding& binding, std::string_view column);

// Access to the current statement: parameters (1-based) and result columns (0-based).
// Only the record layer creates it; bindings' accessors receive it.
class VESTA_CORE_EXPORT Statement {
public:
    explicit Statement(void* handle) : handle_(handle) {}
    void BindNull(int parameter);
    void BindInteger(int parameter, std::int64_t value);
    void BindText(int parameter, std::string_view text);
    void BindBlob(int parameter, const std::vector<std::uint8_t>& bytes);
    void Bind(int parameter, const Value& value);

    bool IsNull(int column) const;
    std::int64_t Integer(int column) const;
    std::string Text(int column) const;
    // The column's text in the statement's own buffer, nothing for NULL: valid until the next
    // step or reset of the statement, or the next read of this column as another type.
    std::optional<std::string_view> TextView(int column) const;
    std::vector<std::uint8_t> Blob(int column) const;
    Value ValueAt(int column) const;
    int ColumnCount() const;

private:
    void* handle_;
};

// Builds a TableBinding for record type T from member pointers (compile-time arguments, so
// that each accessor is a plain function).
template <class T>
class BindingBuilder {
public:
    template <auto Member>
    BindingBuilder& Column(const char* name) {
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*Member)>;
        ColumnDef c;
        c.name = name;
        if constexpr (std::is_same_v<M, std::uint32_t>) {
            c.type = ColumnType::kInteger;
            c.write = [](const void* r, Statement& s, int p) {
                s.BindInteger(p, static_cast<const T*>(r)->*Member);
            };
            c.read = [](void* r, const Statement& s, int i) {
                // Stored by value; read back as the low 32 bits. NULL reads as 0.
                static_cast<T*>(r)->*Member = static_cast<std::uint32_t>(s.Integer(i));
            };
        } else if constexpr (std::is_same_v<M, std::uint64_t>) {
            c.type = ColumnType::kInteger;
            c.write = [](const void* r, Statement& s, int p) {
                s.BindInteger(p, static_cast<std::int64_t>(static_cast<const T*>(r)->*Member));
            };
            c.read = [](void* r, const Statement& s, int i) {
                static_cast<T*>(r)->*Member = static_cast<std::uint64_t>(s.Integer(i));
            };
        } else if constexpr (std::is_same_v<M, std::string>) {
            c.type = ColumnType::kText;
            c.write = [](const void* r, Statement& s, int p) {
                s.BindText(p, static_cast<const T*>(r)->*Member);
            };
            c.read = [](void* r, const Statement& s, int i) {
                // NULL leaves the member as it was. Assigned in place: a member that already
                // holds a buffer keeps it.
                if (const std::optional<std::string_view> text = s.TextView(i)) {
                    (static_cast<T*>(r)->*Member).assign(*text);
                }
            };
        } else {
            static_assert(std::is_same_v<M, std::vector<std::uint8_t>>, "unsupported member type");
            c.type = ColumnType::kBlob;
            c.write = [](const void* r, Statement& s, int p) {
                s.BindBlob(p, static_cast<const T*>(r)->*Member);
            };
            c.read = [](void* r, const Statement& s, int i) {
                if (!s.IsNull(i)) {
                    static_cast<T*>(r)->*Member = s.Blob(i);
                }
            };
        }
        binding_.columns.push_back(std::move(c));
        return *this;
    }

    // Constraints attach to the column declared last.
    BindingBuilder& PrimaryKey(bool ascending = false, bool auto_increment = false) {
        binding_.columns.back().primary_key = true;
        binding_.columns.back().primary_key_ascending = ascending;
        binding_.columns.back().auto_increment = auto_increment;
        return *this;
    }
    BindingBuilder& Unique() {
        binding_.columns.back().unique = true;
        return *this;
    }
    BindingBuilder& Index(std::string suffix, std::vector<IndexColumn> columns) {
        binding_.indexes.push_back(IndexDef{std::move(suffix), std::move(columns)});
        return *this;
    }

    TableBinding Build() {
        binding_.is_auto_increment = [](const void* r) {
            return static_cast<const T*>(r)->isAutoIncrement;
        };
        binding_.set_last_row_id = [](const void* r, std::int64_t id) {
            const auto& cell = static_cast<const T*>(r)->lastInsertedRowID;
            if (cell) {
                *cell = id;
            }
        };
        return std::move(binding_);
    }

private:
    TableBinding binding_;
};

// The engine members every record carries: a flag asking the database to assign the
// auto-increment key on insert, and a row-id cell shared by copies of the record.
#define VESTA_DB_RECORD_ENGINE_MEMBERS \
    bool isAutoIncrement = false;      \
    std::shared_ptr<std::int64_t> lastInsertedRowID = std::make_shared<std::int64_t>(0)

}  // namespace vesta::db
