#pragma once
// Value: a loose, dynamically typed value as plug-ins (Python) and manifests
// (YAML) hand it over, and the document model for JSON output. Maps keep their
// insertion order. The two conversions of loose values (to text, to a double)
// live here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowmere {

class Value {
public:
    enum class Kind { Null, Bool, Int, BigInt, Double, Text, List, Map, Other };
    using List = std::vector<Value>;
    using Map = std::vector<std::pair<std::string, Value>>;

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : m_kind(Kind::Bool), m_int(b) {}
    Value(int i) : m_kind(Kind::Int), m_int(i) {}
    Value(int64_t i) : m_kind(Kind::Int), m_int(i) {}
    Value(double d) : m_kind(Kind::Double), m_double(d) {}
    Value(std::string s) : m_kind(Kind::Text), m_text(std::move(s)) {}
    Value(const char* s) : m_kind(Kind::Text), m_text(s) {}
    Value(List l) : m_kind(Kind::List), m_shared(std::make_shared<List>(std::move(l))) {}
    Value(Map m) : m_kind(Kind::Map), m_shared(std::make_shared<Map>(std::move(m))) {}

    // A whole number beyond 64 bits: its decimal digits and its nearest double.
    static Value big_int(std::string digits, double nearest);
    // Anything else a plug-in returned (a tuple, an object): its str() form,
    // and what float() makes of it when that succeeds (a Decimal, a Fraction),
    // or the description of what float() raised when that is more than a
    // refusal of the type (a __float__ that fails), for the numeric conversion.
    static Value other(std::string text, std::string type_name, std::optional<double> number = std::nullopt,
                       std::string float_error = {});
    static Value list() { return Value(List{}); }
    static Value map() { return Value(Map{}); }

    Kind kind() const { return m_kind; }
    bool is_null() const { return m_kind == Kind::Null; }
    bool is_bool() const { return m_kind == Kind::Bool; }
    bool is_int() const { return m_kind == Kind::Int || m_kind == Kind::BigInt; }
    bool is_double() const { return m_kind == Kind::Double; }
    bool is_number() const { return is_int() || is_double(); }
    bool is_text() const { return m_kind == Kind::Text; }
    bool is_list() const { return m_kind == Kind::List; }
    bool is_map() const { return m_kind == Kind::Map; }

    bool as_bool() const { return m_int != 0; }
    int64_t as_int() const { return m_int; }  // Kind::Int only
    double as_double() const { return m_double; }  // Kind::Double (and BigInt's nearest)
    // Text of Kind::Text, digits of Kind::BigInt, str() of Kind::Other.
    const std::string& as_text() const { return m_text; }
    const std::string& type_name() const;  // Kind::Other
    const std::string& float_error() const;  // Kind::Other; empty when float() raised nothing of note
    // Kind::Other: what float() made of it, if anything.
    std::optional<double> other_number() const {
        return m_kind == Kind::Other && m_int ? std::optional<double>(m_double) : std::nullopt;
    }
    const List& as_list() const;
    const Map& as_map() const;
    List& mutable_list();
    Map& mutable_map();

    // Map lookup: the last member with that key, or nullptr.
    const Value* find(const std::string& key) const;
    // Appends a member (maps only; the caller keeps keys unique).
    Value& set(const std::string& key, Value v);
    void push_back(Value v) { mutable_list().push_back(std::move(v)); }

    // Python's type name of the value, for error messages ("NoneType", "list").
    std::string python_type_name() const;

    friend bool operator==(const Value& a, const Value& b);
    friend std::string to_text(Value&& v);

private:
    // Plug-ins hand over tens of thousands of small maps in a run: one
    // member for whatever a kind keeps apart from its text keeps a value small.
    Kind m_kind = Kind::Null;
    int64_t m_int = 0;  // Kind::Int; Kind::Bool as 0 or 1; Kind::Other: 1 when it has a number
    double m_double = 0.0;  // Kind::Double; Kind::BigInt's nearest; Kind::Other's number
    std::string m_text;
    // Kind::List: a List; Kind::Map: a Map; Kind::Other: the type name (a
    // std::string). Shared by copies; the mutable accessors copy it first
    // when it is not this value's alone.
    std::shared_ptr<void> m_shared;
};

// Text conversion of a loose value: text unchanged, whole numbers in decimal,
// doubles as Python's repr, booleans "True"/"False". Null gives "None", lists
// and maps Python's str() form.
std::string to_text(const Value& v);
// The same for a value that is not needed any more: text is moved out, not
// copied, leaving the value's text empty.
std::string to_text(Value&& v);

// Numeric conversion: double itself, whole number nearest double (beyond the
// doubles' range an error, as Python's float() has it), bool 1.0/0.0, text as
// Python's float(), another value by its float() when it has one; anything
// else throws Error describing the value.
double to_number(const Value& v);

}  // namespace tallowmere
