// JSON request bodies of the review API, read against one of the declared
// shapes (chosen by the input's first byte), every declared member taken
// through its getter; an upload's items are named and their Base64 decoded
// as the upload job does.
#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"
#include "review/request_body.h"
#include "review/session.h"
#include "fuzz_support.h"

using namespace tallowmere;

namespace {

const BodyShape& shape_for(uint8_t selector) {
    static const BodyShape* const shapes[] = {
        &upload_request_shape(),         &unload_request_shape(),
        &add_category_request_shape(),   &update_row_request_shape(),
        &apply_category_rule_request_shape(), &save_rule_request_shape(),
        &save_editor_terms_request_shape(),   &delete_editor_request_shape(),
        &upload_file_item_shape(),
    };
    return *shapes[selector % (sizeof shapes / sizeof shapes[0])];
}

void take_members(RequestBody& body, const BodyShape& shape) {
    for (const BodyField& field : shape.fields) {
        switch (field.type) {
        case FieldType::Text: body.text(field.name); break;
        case FieldType::TextOrNull: body.text_or_null(field.name); break;
        case FieldType::TextList: body.text_list(field.name); break;
        case FieldType::Integer: body.integer(field.name); break;
        case FieldType::UploadItems:
            for (const UploadItem& item : body.take_upload_items()) {
                source_file_key(item.name);
                if (std::optional<std::string> bytes = base64_decode_strict(item.content)) {
                    FUZZ_CHECK(bytes->size() <= item.content.size() / 4 * 3);
                    FUZZ_CHECK(base64_decode_strict(base64_encode(*bytes)) == bytes);
                }
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const BodyShape& shape = shape_for(data[0]);
    try {
        RequestBody body = RequestBody::parse(fuzz::as_text(data + 1, size - 1), shape);
        take_members(body, shape);
    } catch (const BodyProblems&) {
    }
    return 0;
}
