#pragma once
// JSON request bodies of the review API: their declared shapes (which the
// API description shows) and the checked reading of a body against one.
// A body that is not JSON, not an object, nested too deeply, or whose
// members do not fit is refused as a whole, with every problem named.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

enum class FieldType {
    Text,         // a JSON string
    TextOrNull,   // a string or null
    TextList,     // an array of strings
    Integer,      // a whole number (an integral float such as 65.0 too)
    UploadItems,  // an array of UploadFileItem objects
};

struct BodyField {
    std::string_view name;
    FieldType type;
    bool required = true;
    std::string_view default_json;  // for an optional member: its default, as JSON
};

struct BodyShape {
    std::string_view name;  // "UpdateRowRequest"
    std::vector<BodyField> fields;
};

// The bodies of the API, as the routes declare them.
const BodyShape& unload_request_shape();
const BodyShape& add_category_request_shape();
const BodyShape& update_row_request_shape();
const BodyShape& apply_category_rule_request_shape();
const BodyShape& save_rule_request_shape();
const BodyShape& save_editor_terms_request_shape();
const BodyShape& delete_editor_request_shape();
const BodyShape& upload_request_shape();
const BodyShape& upload_file_item_shape();

// A body that does not fit: what() describes every problem.
class BodyProblems : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UploadItem {
    std::string name;
    std::string content;  // Base64, not yet decoded
};

// A body read and checked against its shape. The getters take members that
// the shape declares; the shape's defaults stand for absent optional ones.
class RequestBody {
public:
    // Throws BodyProblems. Nesting deeper than MAX_DEPTH is refused.
    static RequestBody parse(std::string_view json, const BodyShape& shape);
    static constexpr int MAX_DEPTH = 32;

    RequestBody(RequestBody&&) noexcept;
    RequestBody& operator=(RequestBody&&) noexcept;
    ~RequestBody();

    std::string text(std::string_view name) const;
    std::optional<std::string> text_or_null(std::string_view name) const;
    std::vector<std::string> text_list(std::string_view name) const;
    // Beyond 64 bits, the nearer 64-bit bound.
    int64_t integer(std::string_view name) const;
    // The items, moved out of the body.
    std::vector<UploadItem> take_upload_items();

    struct Impl;

private:
    explicit RequestBody(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// "text", "text or null", "list of text", "integer", "list of UploadFileItem".
std::string_view field_type_name(FieldType type);

}  // namespace tallowmere
