// The one file that reads JSON with nlohmann-json.
#include "review/request_body.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

#include "base/utf8.h"

namespace tallowmere {

using Json = nlohmann::json;

namespace {

// These names appear in refusals, as in "expected text, got an integer".
std::string_view json_type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "text";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
    }
}

bool is_whole_number(const Json& value) {
    if (value.is_number_integer()) return true;  // signed and unsigned
    if (!value.is_number_float()) return false;
    double d = value.get<double>();
    // Accepts a float only when it is finite and whole, so 3.0 counts and 3.5 does not.
    return std::isfinite(d) && std::trunc(d) == d;
}

int64_t saturated_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        // An unsigned value above INT64_MAX, such as 18446744073709551615, clamps to INT64_MAX
        // instead of wrapping negative.
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    double d = value.get<double>();
    // 9.2233720368547758e18 is 2^63 as a double. Values at or beyond either bound clamp, so 1e19
    // gives INT64_MAX and -1e19 gives INT64_MIN. Between the bounds the cast truncates, which
    // changes nothing for a whole number.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

class ProblemList {
public:
    // Problems are kept in the order they are found, each as "where: what".
    void add(const std::string& where, const std::string& what) { m_problems.push_back(where + ": " + what); }
    bool empty() const { return m_problems.empty(); }
    // Gives, for example, "Request body does not fit SaveRuleRequest: name: field required;
    // patterns[1]: expected text, got null."
    std::string describe(std::string_view shape) const {
        std::string text = "Request body does not fit ";
        text += shape;
        text += ": ";
        for (size_t i = 0; i < m_problems.size(); ++i) {
            if (i > 0) text += "; ";
            text += m_problems[i];
        }
        text += ".";
        return text;
    }

private:
    std::vector<std::string> m_problems;
};

void check_object(const Json& object, const BodyShape& shape, const std::string& prefix, ProblemList& problems);

// Records problems and returns instead of throwing, so one refusal lists every mismatch in the
// body.
void check_field(const Json& value, const BodyField& field, const std::string& where, ProblemList& problems) {
    auto expected = [&](std::string_view what) {
        problems.add(where, "expected " + std::string(what) + ", got " + std::string(json_type_name(value)));
    };
    switch (field.type) {
    case FieldType::Text:
        if (!value.is_string()) expected("text");
        break;
    case FieldType::TextOrNull:
        if (!value.is_string() && !value.is_null()) expected("text or null");
        break;
    case FieldType::TextList:
        if (!value.is_array()) {
            expected("a list of text");
            break;
        }
        for (size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_string()) {
                // Each wrong element is reported with its index, so every bad entry of a list is
                // named, not only the first.
                problems.add(where + "[" + std::to_string(i) + "]",
                             "expected text, got " + std::string(json_type_name(value[i])));
            }
        }
        break;
    case FieldType::Integer:
        if (!is_whole_number(value)) expected("an integer");
        break;
    case FieldType::UploadItems:
        if (!value.is_array()) {
            expected("a list of UploadFileItem");
            break;
        }
        for (size_t i = 0; i < value.size(); ++i) {
            std::string item = where + "[" + std::to_string(i) + "]";
            if (!value[i].is_object()) {
                problems.add(item, "expected an UploadFileItem object, got " + std::string(json_type_name(value[i])));
                continue;
            }
            // Items are checked with a prefix such as "files[0].", so a missing name reads
            // "files[0].name: field required".
            check_object(value[i], upload_file_item_shape(), item + ".", problems);
        }
        break;
    }
}

void check_object(const Json& object, const BodyShape& shape, const std::string& prefix, ProblemList& problems) {
    // Only the fields the shape lists are checked; other members of the body are accepted and
    // ignored.
    for (const BodyField& field : shape.fields) {
        std::string where = prefix + std::string(field.name);
        auto it = object.find(field.name);
        if (it == object.end()) {
            // An absent optional field passes here; its accessor later yields nothing, or the
            // default for an integer.
            if (field.required) problems.add(where, "field required");
            continue;
        }
        check_field(*it, field, where, problems);
    }
}

std::string parse_error_text(const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    // or "[json.exception.out_of_range.406] number overflow parsing '1e999'"
    std::string text = e.what();
    size_t bracket = text.find("] ");
    if (text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) text.erase(0, bracket + 2);
    return text;
}

// An upload's body in its usual form read without the general reader, which
// takes a few nanoseconds a byte to build every string and an upload's
// Base64 runs to megabytes: {"files": [{"name": "...", "content": "..."}]}
// with white space between tokens, each item's two members once and in
// either order, strings valid UTF-8 without escapes or control characters.
// Anything else gives nullopt, and the general reader reads the body, so
// that its answer, and its refusals, stay the only ones.
class PlainUploadReader {
public:
    explicit PlainUploadReader(std::string_view text) : m_text(text) {}

    std::optional<Json> read() {
        Json files = Json::array();
        // Reads the fixed outer frame token by token. {"files": []} is accepted as an empty list.
        if (!take('{') || !key("files") || !take(':') || !take('[')) return std::nullopt;
        if (!take(']')) {
            do {
                std::optional<Json> item = read_item();
                if (!item) return std::nullopt;
                files.push_back(std::move(*item));
            } while (take(','));
            if (!take(']')) return std::nullopt;
        }
        if (!take('}')) return std::nullopt;
        skip_space();
        // Trailing white space is allowed. Anything else after the closing brace sends the body to
        // the general reader.
        if (m_at != m_text.size()) return std::nullopt;
        Json root = Json::object();
        root["files"] = std::move(files);
        return root;
    }

private:
    std::optional<Json> read_item() {
        if (!take('{')) return std::nullopt;
        std::optional<std::string> name, content;
        // Exactly two members are read; a third member, or only one, fails at the following take.
        for (int i = 0; i < 2; ++i) {
            if (i > 0 && !take(',')) return std::nullopt;
            std::optional<std::string_view> member = string();
            if (!member || !take(':')) return std::nullopt;
            // slot selects which optional to fill. An unknown member name, or a second "name" or
            // "content", gives nullopt.
            std::optional<std::string>* slot = *member == "name" ? &name : *member == "content" ? &content : nullptr;
            if (!slot || *slot) return std::nullopt;
            std::optional<std::string_view> value = string();
            if (!value) return std::nullopt;
            slot->emplace(*value);
        }
        if (!take('}')) return std::nullopt;
        Json item = Json::object();
        item["name"] = std::move(*name);
        item["content"] = std::move(*content);
        return item;
    }

    bool key(std::string_view expected) {
        std::optional<std::string_view> found = string();
        return found && *found == expected;
    }

    // A string's content; nullopt for an escape, a control character or
    // bytes that are not UTF-8.
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        const size_t start = m_at;
        // Backslashes are refused below, so the first quote after the opening one is the closing
        // quote.
        const size_t end = m_text.find('"', start);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view content = m_text.substr(start, end - start);
        bool ascii = true;
        for (char c : content) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == '\\') return std::nullopt;
            ascii = ascii && byte < 0x80;
        }
        // UTF-8 validation runs only when a byte of 0x80 or above was seen, so pure ASCII Base64
        // is scanned once.
        if (!ascii && !is_valid_utf8(content)) return std::nullopt;
        // m_at advances only on success; any failure abandons the whole fast read anyway.
        m_at = end + 1;
        return content;
    }

    bool take(char c) {
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    void skip_space() {
        // Only JSON's four white-space characters are skipped, as the general parser does.
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

}  // namespace

struct RequestBody::Impl {
    Json root;
    // Points at one of the function-local static shapes below, which live as long as the program.
    const BodyShape* shape = nullptr;

    const Json* member(std::string_view name) const {
        auto it = root.find(name);
        return it == root.end() ? nullptr : &*it;
    }
    // A name missing from the shape is a programming error, so it raises logic_error rather than a
    // BodyProblems refusal.
    const BodyField& field(std::string_view name) const {
        for (const BodyField& f : shape->fields) {
            if (f.name == name) return f;
        }
        throw std::logic_error("no member " + std::string(name) + " in " + std::string(shape->name));
    }
    // The member, or the field's default when it is absent.
    Json value(std::string_view name) const {
        if (const Json* m = member(name)) return *m;
        const BodyField& f = field(name);
        // The default text is parsed on each call: "65" gives 65, "null" gives null and an empty
        // default gives null.
        return f.default_json.empty() ? Json() : Json::parse(f.default_json);
    }
};

RequestBody::RequestBody(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RequestBody::RequestBody(RequestBody&&) noexcept = default;
RequestBody& RequestBody::operator=(RequestBody&&) noexcept = default;
RequestBody::~RequestBody() = default;

RequestBody RequestBody::parse(std::string_view json, const BodyShape& shape) {
    auto impl = std::make_unique<Impl>();
    impl->shape = &shape;
    bool too_deep = false;
    // The parser keeps its own stack, so a deep text cannot exhaust ours; the
    // callback only notes the depth.
    auto note_depth = [&](int depth, Json::parse_event_t, Json&) {
        // Returning true keeps every value. Parsing runs on to the end and the flag is read
        // afterwards.
        if (depth > MAX_DEPTH) too_deep = true;
        return true;
    };
    std::optional<Json> plain;
    // The choice goes by address, so only the upload shape takes the fast path. A nullopt from it
    // falls back to the general parse below.
    if (&shape == &upload_request_shape()) plain = PlainUploadReader(json).read();
    try {
        if (plain) impl->root = std::move(*plain);
        else impl->root = Json::parse(json.begin(), json.end(), note_depth);
    } catch (const Json::exception& e) {
        // Syntax errors, and numbers beyond a double (1e999), which the
        // parser refuses rather than reading as infinity.
        throw BodyProblems("Request body is not valid JSON: " + parse_error_text(e));
    }
    // Checked after parsing, so syntax errors are reported first. A fast-path result never sets
    // the flag, because its nesting is fixed and shallow.
    if (too_deep) {
        throw BodyProblems("Request body is nested more than " + std::to_string(MAX_DEPTH) + " levels deep.");
    }
    // A top-level array, for instance, is refused with "…, got a list."
    if (!impl->root.is_object()) {
        throw BodyProblems("Request body must be a JSON object (" + std::string(shape.name) + "), got " +
                           std::string(json_type_name(impl->root)) + ".");
    }
    ProblemList problems;
    // After these checks, every present member has its field's type, which the accessors below
    // rely on when they call get<std::string>.
    check_object(impl->root, shape, "", problems);
    if (!problems.empty()) throw BodyProblems(problems.describe(shape.name));
    return RequestBody(std::move(impl));
}

std::string RequestBody::text(std::string_view name) const {
    const Json* m = m_impl->member(name);
    // An absent member gives empty text.
    return m ? m->get<std::string>() : std::string();
}

std::optional<std::string> RequestBody::text_or_null(std::string_view name) const {
    const Json* m = m_impl->member(name);
    // An absent member and an explicit null both give nullopt.
    if (!m || m->is_null()) return std::nullopt;
    return m->get<std::string>();
}

std::vector<std::string> RequestBody::text_list(std::string_view name) const {
    std::vector<std::string> out;
    if (const Json* m = m_impl->member(name)) {
        out.reserve(m->size());
        for (const Json& item : *m) out.push_back(item.get<std::string>());
    }
    return out;
}

// Goes through value(), so an absent priority reads its default of 65. A body value of 3.0 gives 3
// and 1e300 gives INT64_MAX.
int64_t RequestBody::integer(std::string_view name) const { return saturated_integer(m_impl->value(name)); }

std::vector<UploadItem> RequestBody::take_upload_items() {
    std::vector<UploadItem> items;
    auto it = m_impl->root.find("files");
    if (it == m_impl->root.end()) return items;
    items.reserve(it->size());
    for (Json& item : *it) {
        UploadItem out;
        // Strings are moved out of the body, leaving them empty in root, so a second call returns
        // items with empty names and contents.
        out.name = std::move(item["name"].get_ref<std::string&>());
        out.content = std::move(item["content"].get_ref<std::string&>());
        items.push_back(std::move(out));
    }
    return items;
}

std::string_view field_type_name(FieldType type) {
    switch (type) {
    case FieldType::Text: return "text";
    case FieldType::TextOrNull: return "text or null";
    case FieldType::TextList: return "list of text";
    case FieldType::Integer: return "integer";
    case FieldType::UploadItems: return "list of UploadFileItem";
    }
    // Reached only for a value outside the named enumerators.
    return "";
}

const BodyShape& unload_request_shape() {
    static const BodyShape shape{"UnloadRequest", {{"source_file", FieldType::Text}}};
    return shape;
}

const BodyShape& add_category_request_shape() {
    static const BodyShape shape{"AddCategoryRequest", {{"name", FieldType::Text}}};
    return shape;
}

const BodyShape& update_row_request_shape() {
    // In each field, the third member false makes it optional and the fourth is its default as
    // JSON text, so an absent category or note reads as null.
    static const BodyShape shape{"UpdateRowRequest",
                                 {{"row_id", FieldType::Text},
                                  {"category", FieldType::TextOrNull, false, "null"},
                                  {"note", FieldType::TextOrNull, false, "null"}}};
    return shape;
}

const BodyShape& apply_category_rule_request_shape() {
    static const BodyShape shape{"ApplyCategoryRuleRequest",
                                 {{"row_id", FieldType::Text}, {"category", FieldType::Text}}};
    return shape;
}

const BodyShape& save_rule_request_shape() {
    static const BodyShape shape{"SaveRuleRequest",
                                 {{"name", FieldType::Text},
                                  {"patterns", FieldType::TextList},
                                  {"priority", FieldType::Integer, false, "65"}}};
    return shape;
}

const BodyShape& save_editor_terms_request_shape() {
    static const BodyShape shape{"SaveEditorTermsRequest",
                                 {{"name", FieldType::Text},
                                  {"terms", FieldType::TextList},
                                  {"priority", FieldType::Integer, false, "65"}}};
    return shape;
}

const BodyShape& delete_editor_request_shape() {
    static const BodyShape shape{"DeleteEditorRequest", {{"name", FieldType::Text}}};
    return shape;
}

// parse compares the address of its shape with this one to choose the fast reader, so uploads must
// be parsed with the object this function returns.
const BodyShape& upload_request_shape() {
    static const BodyShape shape{"UploadRequest", {{"files", FieldType::UploadItems}}};
    return shape;
}

const BodyShape& upload_file_item_shape() {
    static const BodyShape shape{"UploadFileItem", {{"name", FieldType::Text}, {"content", FieldType::Text}}};
    return shape;
}

}  // namespace tallowmere
