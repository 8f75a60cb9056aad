/*
 * Implements Value's out-of-line members and its two conversions. Lists, maps and a Kind::Other's
 * details all sit behind the one shared pointer, so copying a Value shares them, and mutable_list
 * and mutable_map copy before writing when the pointer is shared. Maps are vectors of pairs: set
 * appends and find scans from the end, so a repeated key answers with its latest value. to_text
 * builds Python's str() form, recursing into containers through python_repr. to_number follows
 * float()'s rules and throws Error with Python's wording when a value has no number.
 */
#include "base/value.h"

#include <cmath>

#include "base/error.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {
// Returned by reference when an accessor is asked for a kind the value is not, so callers get a
// valid empty object rather than a dangling reference.
const Value::List EMPTY_LIST;
const Value::Map EMPTY_MAP;
const std::string EMPTY_TEXT;

// What a Kind::Other value keeps beside its text.
struct OtherDetails {
    // Stored behind m_shared for Kind::Other; type_name and float_error cast m_shared back to this
    // type, which holds only because Value::other is what fills it for that kind.
    std::string type_name;
    std::string float_error;
};

// Python's repr() of a loose value, as str() of a container shows its items.
std::string python_repr(const Value& v) {
    // Text items are quoted by repr_string; every other kind, containers included, goes through
    // to_text, which recurses back here for its own items.
    if (v.is_text()) return repr_string(v.as_text());
    return to_text(v);
}
}  // namespace

Value Value::big_int(std::string digits, double nearest) {
    Value v;
    v.m_kind = Kind::BigInt;
    v.m_text = std::move(digits);
    v.m_double = nearest;
    return v;
}

Value Value::other(std::string text, std::string type_name, std::optional<double> number, std::string float_error) {
    Value v;
    v.m_kind = Kind::Other;
    v.m_text = std::move(text);
    // m_int is the flag that other_number() reads, 1 when float() gave a number, so a real 0.0 is
    // told apart from having none.
    v.m_int = number.has_value();
    v.m_double = number.value_or(0.0);
    v.m_shared = std::make_shared<OtherDetails>(OtherDetails{std::move(type_name), std::move(float_error)});
    return v;
}

const Value::List& Value::as_list() const {
    return m_kind == Kind::List && m_shared ? *static_cast<const List*>(m_shared.get()) : EMPTY_LIST;
}

const Value::Map& Value::as_map() const {
    return m_kind == Kind::Map && m_shared ? *static_cast<const Map*>(m_shared.get()) : EMPTY_MAP;
}

const std::string& Value::type_name() const {
    return m_kind == Kind::Other && m_shared ? static_cast<const OtherDetails*>(m_shared.get())->type_name : EMPTY_TEXT;
}

const std::string& Value::float_error() const {
    return m_kind == Kind::Other && m_shared ? static_cast<const OtherDetails*>(m_shared.get())->float_error
                                             : EMPTY_TEXT;
}

Value::List& Value::mutable_list() {
    // Any other kind is replaced by an empty list, dropping what the value held.
    if (m_kind != Kind::List) *this = Value(List{});
    // Copy on write: when another Value shares this list, this one takes a private copy first, so
    // the write never shows through the copies.
    if (m_shared.use_count() > 1) m_shared = std::make_shared<List>(as_list());
    return *static_cast<List*>(m_shared.get());
}

Value::Map& Value::mutable_map() {
    if (m_kind != Kind::Map) *this = Value(Map{});
    if (m_shared.use_count() > 1) m_shared = std::make_shared<Map>(as_map());
    return *static_cast<Map*>(m_shared.get());
}

const Value* Value::find(const std::string& key) const {
    if (m_kind != Kind::Map || !m_shared) return nullptr;
    const Map& map = as_map();
    // Scanning from the back makes the latest of several members appended with the same key by set
    // the one that answers; the search is linear.
    for (auto it = map.rbegin(); it != map.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

Value& Value::set(const std::string& key, Value v) {
    Map& m = mutable_map();
    // No duplicate check, so a repeated key adds a second member; the returned reference lasts
    // until the map's vector grows again.
    m.emplace_back(key, std::move(v));
    return m.back().second;
}

std::string Value::python_type_name() const {
    switch (m_kind) {
    case Kind::Null: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int:
    case Kind::BigInt: return "int";
    case Kind::Double: return "float";
    case Kind::Text: return "str";
    case Kind::List: return "list";
    case Kind::Map: return "dict";
    case Kind::Other: return type_name();
    }
    return "object";
}

bool operator==(const Value& a, const Value& b) {
    if (a.m_kind != b.m_kind) return false;
    switch (a.m_kind) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.m_int == b.m_int;
    case Value::Kind::Int: return a.m_int == b.m_int;
    case Value::Kind::BigInt: return a.m_text == b.m_text;
    // A plain double comparison, so a NaN never equals anything, itself included.
    case Value::Kind::Double: return a.m_double == b.m_double;
    case Value::Kind::Text: return a.m_text == b.m_text;
    case Value::Kind::List: return a.as_list() == b.as_list();
    case Value::Kind::Map: return a.as_map() == b.as_map();
    // Other values compare by their str() text and type name; their number is not consulted.
    case Value::Kind::Other: return a.m_text == b.m_text && a.type_name() == b.type_name();
    }
    return false;
}

std::string to_text(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "True" : "False";
    case Value::Kind::Int: return std::to_string(v.as_int());
    case Value::Kind::BigInt:
    case Value::Kind::Text:
    case Value::Kind::Other: return v.as_text();
    case Value::Kind::Double: return repr_double(v.as_double());
    case Value::Kind::List: {
        std::string out = "[";
        bool first = true;
        for (const Value& item : v.as_list()) {
            if (!first) out += ", ";
            first = false;
            out += python_repr(item);
        }
        return out + "]";
    }
    case Value::Kind::Map: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : v.as_map()) {
            if (!first) out += ", ";
            first = false;
            // Keys are always text, so they go straight to repr_string.
            out += repr_string(key) + ": " + python_repr(item);
        }
        return out + "}";
    }
    }
    return "";
}

std::string to_text(Value&& v) {
    switch (v.kind()) {
    case Value::Kind::BigInt:
    case Value::Kind::Text:
    // Moves the string out instead of copying it; the other kinds have no text to move and use the
    // copying overload.
    case Value::Kind::Other: return std::move(v.m_text);
    default: return to_text(v);
    }
}

double to_number(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Double: return v.as_double();
    case Value::Kind::BigInt:
        // make_int stores an infinite nearest double when the digits pass the double range, and
        // that is refused here with Python's float() message.
        if (std::isinf(v.as_double())) throw Error::bad_input("int too large to convert to float");
        return v.as_double();
    case Value::Kind::Int: return static_cast<double>(v.as_int());
    case Value::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case Value::Kind::Text: {
        if (auto d = parse_python_float(v.as_text())) return *d;
        throw Error::bad_input("could not convert string to float: " + repr_string(v.as_text()));
    }
    case Value::Kind::Other:
        // A number that float() produced wins; failing that, a recorded float() failure is raised
        // as a plug-in error before the generic type message is reached.
        if (auto number = v.other_number()) return *number;
        // What float() raised (a __float__ that fails) says more than the kind.
        if (!v.float_error().empty()) throw Error(v.float_error(), ErrorKind::Plugin);
        [[fallthrough]];
    default:
        throw Error::bad_input("float() argument must be a string or a real number, not '" + v.python_type_name() + "'");
    }
}

}  // namespace tallowmere
