// The review console's request gate and router: the Host, Origin and
// Sec-Fetch-Site checks, path matching, methods and JSON bodies. The input
// is the address the console is bound to on its first line, then a request
// head ("METHOD /path?query", header lines, an empty line) and its body. The
// routes are stand-ins that read what they are given; only the gate and the
// router are the console's own.
#include <cstdint>
#include <string>
#include <vector>

#include "review/http_gate.h"
#include "review/routes.h"
#include "fuzz_support.h"

using namespace tallowmere;

namespace {

HttpAnswer read_everything(RouteCall& call, const BodyShape* shape) {
    call.query_value("search", "");
    call.query_values("category");
    if (call.body && shape) {
        for (const BodyField& field : shape->fields) {
            switch (field.type) {
            case FieldType::Text: call.body->text(field.name); break;
            case FieldType::TextOrNull: call.body->text_or_null(field.name); break;
            case FieldType::TextList: call.body->text_list(field.name); break;
            case FieldType::Integer: call.body->integer(field.name); break;
            case FieldType::UploadItems: call.body->take_upload_items(); break;
            }
        }
    }
    return HttpAnswer::json("{}");
}

Route stand_in(std::string method, std::string path, const BodyShape* shape) {
    Route route;
    route.method = std::move(method);
    route.path = std::move(path);
    route.operation_id = route.method + route.path;
    route.body = shape;
    route.handler = [shape](RouteCall& call) { return read_everything(call, shape); };
    return route;
}

std::vector<Route> stand_in_routes() {
    return {
        stand_in("GET", "/api/session", nullptr),
        stand_in("POST", "/api/upload", &upload_request_shape()),
        stand_in("POST", "/api/rows/{row_id}", &update_row_request_shape()),
        stand_in("DELETE", "/api/categories/{name}", nullptr),
        stand_in("POST", "/api/categories", &add_category_request_shape()),
    };
}

std::string_view next_line(std::string_view& rest) {
    auto [line, after] = fuzz::split_once(rest, '\n');
    rest = after;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    std::string bind_host(next_line(rest));

    auto [method, target] = fuzz::split_once(next_line(rest), ' ');
    auto [path, query_text] = fuzz::split_once(target, '?');
    QueryList query;
    while (!query_text.empty()) {
        auto [pair, after] = fuzz::split_once(query_text, '&');
        query_text = after;
        auto [name, value] = fuzz::split_once(pair, '=');
        query.emplace_back(std::string(name), std::string(value));
    }
    HeaderList headers;
    for (std::string_view line = next_line(rest); !line.empty(); line = next_line(rest)) {
        auto [name, value] = fuzz::split_once(line, ':');
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        headers.emplace_back(std::string(name), std::string(value));
    }

    std::optional<std::string> refusal = refuse_request(method, headers, bind_host);
    Router router(stand_in_routes(), bind_host);
    HttpAnswer answer = router.answer(IncomingRequest{method, path, query, headers, rest});
    FUZZ_CHECK((answer.status == 403) == refusal.has_value());
    // The stand-ins fail in no other way: a 500 is a fault of the router.
    FUZZ_CHECK(answer.status != 500);
    return 0;
}
