/*
 * Answers requests from the route table and builds the API description from that same table.
 * Router::answer passes each request through refuse_request, treats HEAD as GET, and finds the
 * first route whose path pattern and method both fit. It then parses any declared body and calls
 * the handler. BodyProblems, HttpError and every other exception become 422, detail or plain 500
 * answers, so answer never lets an exception out. openapi_json and api_docs_html walk the
 * described routes in table order, writing their parameters, body shapes and answers; the upload
 * request shape always brings the upload item shape with it.
 */
#include "review/routes.h"

#include <iostream>
#include <map>

#include "review/json_out.h"

namespace tallowmere {

namespace {

// Splits at every '/' and keeps empty pieces: "/a/b" gives "", "a", "b", and "/a/" gives "", "a",
// "". A trailing slash therefore changes the segment count, and an empty path gives one empty
// piece.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The size must exceed 2, so "{}" is compared as a literal segment while "{x}" is a parameter.
bool is_parameter(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Segment counts must be equal, and `values` is assigned only on success, so a failed try leaves
// the caller's vector alone. Example: "/api/jobs/{id}" against "/api/jobs/7" yields ["7"].
bool path_matches(std::string_view pattern, std::string_view path, std::vector<std::string>& values) {
    std::vector<std::string_view> want = split_path(pattern);
    std::vector<std::string_view> got = split_path(path);
    if (want.size() != got.size()) return false;
    std::vector<std::string> found;
    for (size_t i = 0; i < want.size(); ++i) {
        if (is_parameter(want[i])) {
            // An empty segment never binds a parameter, so "/api/jobs/" does not match
            // "/api/jobs/{id}".
            if (got[i].empty()) return false;
            found.emplace_back(got[i]);
        } else if (want[i] != got[i]) {
            return false;
        }
    }
    values = std::move(found);
    return true;
}

// Builds the whole line first and writes it to std::cerr in one insertion.
void log_failure(std::string_view method, std::string_view path, std::string_view what) {
    std::string line = "Error while answering ";
    line.append(method).append(" ").append(path).append(": ").append(what).append("\n");
    std::cerr << line << std::flush;
}

// Escapes the five characters that matter in element content and in double-quoted attribute
// values.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += c;
        }
    }
    return out;
}

// ASCII-only lowering, used for the OpenAPI operation keys, which are lowercase ("get", "post").
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The parameter names without braces, in path order: "/a/{id}/{name}" gives "id", "name".
std::vector<std::string_view> path_parameters(std::string_view path) {
    std::vector<std::string_view> names;
    for (std::string_view segment : split_path(path)) {
        if (is_parameter(segment)) names.push_back(segment.substr(1, segment.size() - 2));
    }
    return names;
}

// Unlisted statuses give an empty phrase, so the documentation page shows only the number for
// them.
std::string_view status_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Content";
    case 500: return "Internal Server Error";
    default: return "";
    }
}

// Maps a field type to a JSON Schema: TextOrNull becomes anyOf string or null. UploadItems becomes
// an array whose items $ref the upload item shape, which openapi_json also writes into components.
void write_field_schema(JsonOut& json, const BodyField& field) {
    json.begin_object();
    switch (field.type) {
    case FieldType::Text: json.key("type").string("string"); break;
    case FieldType::TextOrNull:
        json.key("anyOf").begin_array();
        json.begin_object().key("type").string("string").end_object();
        json.begin_object().key("type").string("null").end_object();
        json.end_array();
        break;
    case FieldType::TextList:
        json.key("type").string("array");
        json.key("items").begin_object().key("type").string("string").end_object();
        break;
    case FieldType::Integer: json.key("type").string("integer"); break;
    case FieldType::UploadItems:
        json.key("type").string("array");
        json.key("items").begin_object();
        json.key("$ref").string("#/components/schemas/" + std::string(upload_file_item_shape().name));
        json.end_object();
        break;
    }
    // default_json is already JSON text, so it is inserted raw, and only for optional fields that
    // have one.
    if (!field.required && !field.default_json.empty()) json.key("default").raw(field.default_json);
    json.end_object();
}

// Keyed by the shape's name, which is what the $ref strings in write_operation point at;
// "required" is written even when it is an empty array.
void write_shape_schema(JsonOut& json, const BodyShape& shape) {
    json.key(shape.name).begin_object();
    json.key("title").string(shape.name);
    json.key("type").string("object");
    json.key("required").begin_array();
    for (const BodyField& field : shape.fields) {
        if (field.required) json.string(field.name);
    }
    json.end_array();
    json.key("properties").begin_object();
    for (const BodyField& field : shape.fields) {
        json.key(field.name);
        write_field_schema(json, field);
    }
    json.end_object();
    json.end_object();
}

// Writes one method under its path. Path parameters are always required strings, and query
// parameters are never required.
void write_operation(JsonOut& json, const Route& route) {
    json.key(lower_ascii(route.method)).begin_object();
    json.key("operationId").string(route.operation_id);
    json.key("summary").string(route.summary);
    std::vector<std::string_view> in_path = path_parameters(route.path);
    if (!in_path.empty() || !route.query.empty()) {
        json.key("parameters").begin_array();
        for (std::string_view name : in_path) {
            json.begin_object();
            json.key("name").string(name).key("in").string("path").key("required").boolean(true);
            json.key("schema").begin_object().key("type").string("string").end_object();
            json.end_object();
        }
        for (const QueryParameter& q : route.query) {
            json.begin_object();
            json.key("name").string(q.name).key("in").string("query").key("required").boolean(false);
            json.key("description").string(q.description);
            json.key("schema").begin_object();
            // A repeated parameter is an array of strings with no default; a single one gets its
            // default when declared.
            if (q.repeated) {
                json.key("type").string("array");
                json.key("items").begin_object().key("type").string("string").end_object();
            } else {
                json.key("type").string("string");
                if (q.default_value) json.key("default").string(*q.default_value);
            }
            json.end_object();
            json.end_object();
        }
        json.end_array();
    }
    // A declared body is always marked required and typed application/json, pointing at the shape
    // that openapi_json writes under components.
    if (route.body) {
        json.key("requestBody").begin_object();
        json.key("required").boolean(true);
        json.key("content").begin_object().key("application/json").begin_object();
        json.key("schema").begin_object();
        json.key("$ref").string("#/components/schemas/" + std::string(route.body->name));
        json.end_object().end_object().end_object();
        json.end_object();
    }
    json.key("responses").begin_object();
    for (const RouteAnswer& a : route.answers) {
        json.key(std::to_string(a.status)).begin_object();
        json.key("description").string(a.description);
        // Each answer lists only its media type, with an empty schema object.
        json.key("content").begin_object().key(a.media_type).begin_object().end_object().end_object();
        json.end_object();
    }
    json.end_object();
    json.end_object();
}

}  // namespace

HttpAnswer HttpAnswer::json(std::string body, int status) {
    HttpAnswer answer;
    answer.status = status;
    answer.content_type = "application/json";
    answer.body = std::move(body);
    return answer;
}

HttpAnswer HttpAnswer::detail(int status, std::string_view message) { return json(detail_json(message), status); }

// Plain text rather than a detail object, which the documentation page states for clients.
HttpAnswer HttpAnswer::internal_error() {
    HttpAnswer answer;
    answer.status = 500;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = "Internal Server Error";
    return answer;
}

// Scans every pair and keeps the last match, so "?a=1&a=2" gives "2"; the result is a copy.
std::string RouteCall::query_value(std::string_view name, std::string_view fallback) const {
    const std::string* found = nullptr;
    for (const auto& [key, value] : query) {
        if (key == name) found = &value;
    }
    return found ? *found : std::string(fallback);
}

// Nullopt when the name is absent; a present name always yields at least one value, so an empty
// vector never comes back.
std::optional<std::vector<std::string>> RouteCall::query_values(std::string_view name) const {
    std::optional<std::vector<std::string>> values;
    for (const auto& [key, value] : query) {
        if (key != name) continue;
        if (!values) values.emplace();
        values->push_back(value);
    }
    return values;
}

Router::Router(std::vector<Route> routes, std::string bind_host)
    : m_routes(std::move(routes)), m_bind_host(std::move(bind_host)) {}

// Scans in table order, and the first route whose path and method both fit wins. Routes whose path
// fits with another method add that method once to `allowed`. Example: GET and DELETE on
// "/api/jobs/{id}" with a POST to "/api/jobs/7" give nullptr and "GET, DELETE".
const Route* Router::match(std::string_view method, std::string_view path, std::vector<std::string>& values,
                           std::string& allowed) const {
    for (const Route& route : m_routes) {
        std::vector<std::string> found;
        if (!path_matches(route.path, path, found)) continue;
        if (route.method == method) {
            values = std::move(found);
            return &route;
        }
        // A substring test on the comma-separated list, enough to keep each method name once.
        if (allowed.find(route.method) == std::string::npos) {
            if (!allowed.empty()) allowed += ", ";
            allowed += route.method;
        }
    }
    return nullptr;
}

HttpAnswer Router::answer(const IncomingRequest& request) const {
    try {
        // The gate runs before matching, so a refused request gets 403 even for a path no route
        // has.
        if (auto refusal = refuse_request(request.method, request.headers, m_bind_host)) {
            return HttpAnswer::detail(403, *refusal);
        }
        // HEAD is answered as GET; the server leaves the body out.
        std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
        std::vector<std::string> values;
        std::string allowed;
        // OPTIONS skips matching, so `allowed` stays empty and its 405 carries no Allow header.
        const Route* route = method == "OPTIONS" ? nullptr : match(method, request.path, values, allowed);
        if (!route) {
            // 405 when some route has this path under another method; 404 only when no route's
            // path fits at all.
            if (method == "OPTIONS" || !allowed.empty()) {
                HttpAnswer refused = HttpAnswer::detail(405, "Method Not Allowed");
                if (!allowed.empty()) refused.headers.emplace_back("Allow", allowed);
                return refused;
            }
            return HttpAnswer::detail(404, "Not Found");
        }
        std::optional<RequestBody> body;
        if (route->body) {
            // The body is parsed before the handler, so a body that does not fit gives 422 and the
            // handler never runs.
            try {
                body.emplace(RequestBody::parse(request.body, *route->body));
            } catch (const BodyProblems& e) {
                return HttpAnswer::detail(422, e.what());
            }
        }
        // The call refers to request.query and to the local body, both alive until the handler
        // returns.
        RouteCall call{request.query, std::move(values), body ? &*body : nullptr};
        try {
            // Only HttpError is turned into its own status; any other exception falls to the outer
            // catch, is logged, and gets 500.
            return route->handler(call);
        } catch (const HttpError& e) {
            return HttpAnswer::detail(e.status(), e.what());
        }
    } catch (const std::exception& e) {
        log_failure(request.method, request.path, e.what());
    } catch (...) {
        log_failure(request.method, request.path, "unknown failure");
    }
    // Reached only after one of the two catches has logged the failure.
    return HttpAnswer::internal_error();
}

// Builds the OpenAPI 3.1 document in one pass: info, then paths, then component schemas for each
// body shape used.
std::string openapi_json(const ApiInfo& info, const std::vector<Route>& routes) {
    JsonOut json;
    json.begin_object();
    json.key("openapi").string("3.1.0");
    json.key("info").begin_object();
    json.key("title").string(info.title);
    json.key("version").string(info.version);
    json.key("description").string(info.description);
    json.end_object();

    // Paths in the order they first come in the table, each with its methods.
    std::vector<std::string> order;
    // The map only groups routes by path; `order` keeps table order, since the map would sort the
    // paths.
    std::map<std::string, std::vector<const Route*>> by_path;
    std::vector<const BodyShape*> shapes;
    for (const Route& route : routes) {
        // Undescribed routes are skipped entirely, so their body shapes get no schema either.
        if (!route.described) continue;
        if (by_path.find(route.path) == by_path.end()) order.push_back(route.path);
        by_path[route.path].push_back(&route);
        if (route.body) {
            shapes.push_back(route.body);
            // The upload request's UploadItems field refers to the item shape by $ref, so that
            // shape must be written too.
            if (route.body == &upload_request_shape()) shapes.push_back(&upload_file_item_shape());
        }
    }
    json.key("paths").begin_object();
    for (const std::string& path : order) {
        json.key(path).begin_object();
        for (const Route* route : by_path[path]) write_operation(json, *route);
        json.end_object();
    }
    json.end_object();

    json.key("components").begin_object().key("schemas").begin_object();
    std::vector<const BodyShape*> written;
    // Drops repeats by pointer identity, keeping first-seen order, since several routes can share
    // one shape.
    for (const BodyShape* shape : shapes) {
        bool seen = false;
        for (const BodyShape* w : written) seen = seen || w == shape;
        if (seen) continue;
        written.push_back(shape);
        write_shape_schema(json, *shape);
    }
    json.end_object().end_object();
    json.end_object();
    return json.take();
}

namespace {

// The page's inline style sheet; the .GET, .POST and .DELETE classes match the method span written
// in api_docs_html.
std::string api_docs_style() {
    return "body{font-family:system-ui,sans-serif;max-width:60rem;margin:2rem auto;padding:0 1rem;color:#1d2330;"
           "line-height:1.45}"
           "h1{margin-bottom:.2rem}.version{color:#5b6475;margin-top:0}"
           "section{border:1px solid #d5dae3;border-radius:6px;padding:.6rem 1rem;margin:1rem 0}"
           "h2{font-size:1.05rem;margin:.2rem 0;font-family:ui-monospace,monospace}"
           ".method{display:inline-block;min-width:4.5rem;font-weight:bold}"
           ".GET{color:#1f6f43}.POST{color:#1d4fa0}.DELETE{color:#a0241d}"
           "table{border-collapse:collapse;margin:.4rem 0}th,td{border:1px solid #d5dae3;padding:.2rem .5rem;"
           "text-align:left;vertical-align:top}code{font-family:ui-monospace,monospace}h3{font-size:.95rem;"
           "margin:.6rem 0 .2rem}";
}

}  // namespace

// One section per described route in table order, not grouped by path as openapi_json does.
std::string api_docs_html(const ApiInfo& info, const std::vector<Route>& routes) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    html += html_escape(info.title) + "</title>\n<style>" + api_docs_style() + "</style>\n</head>\n<body>\n";
    html += "<h1>" + html_escape(info.title) + "</h1>\n";
    html += "<p class=\"version\">Version " + html_escape(info.version) + "</p>\n";
    html += "<p>" + html_escape(info.description) + "</p>\n";
    html += "<p>Every refusal is a JSON object whose member <code>detail</code> holds the message; a failure that "
            "no route names answers 500 with the plain text <code>Internal Server Error</code>. The same "
            "description as OpenAPI 3: <a href=\"/openapi.json\">/openapi.json</a>.</p>\n";
    for (const Route& route : routes) {
        if (!route.described) continue;
        html += "<section>\n<h2><span class=\"method " + route.method + "\">" + route.method + "</span>" +
                html_escape(route.path) + "</h2>\n";
        html += "<p>" + html_escape(route.summary) + " <code>" + html_escape(route.operation_id) + "</code></p>\n";
        std::vector<std::string_view> in_path = path_parameters(route.path);
        if (!in_path.empty()) {
            html += "<h3>Path parameters</h3>\n<table><tr><th>Name</th><th>Type</th></tr>";
            for (std::string_view name : in_path) html += "<tr><td><code>" + html_escape(name) + "</code></td><td>text</td></tr>";
            html += "</table>\n";
        }
        if (!route.query.empty()) {
            html += "<h3>Query parameters</h3>\n<table><tr><th>Name</th><th>Default</th><th>Use</th></tr>";
            for (const QueryParameter& q : route.query) {
                // The default column reads "none; may be repeated" for a repeated parameter,
                // otherwise the quoted default or "none". It is escaped afterwards, so the quotes
                // appear as &quot;.
                std::string fallback = q.repeated ? "none; may be repeated"
                                                  : (q.default_value ? "\"" + std::string(*q.default_value) + "\""
                                                                     : std::string("none"));
                html += "<tr><td><code>" + html_escape(q.name) + "</code></td><td>" + html_escape(fallback) +
                        "</td><td>" + html_escape(q.description) + "</td></tr>";
            }
            html += "</table>\n";
        }
        if (route.body) {
            std::vector<const BodyShape*> shapes{route.body};
            // Lists the upload item shape after the upload request, as openapi_json does.
            if (route.body == &upload_request_shape()) shapes.push_back(&upload_file_item_shape());
            for (const BodyShape* shape : shapes) {
                html += "<h3>Body <code>" + html_escape(shape->name) +
                        "</code></h3>\n<table><tr><th>Member</th><th>Type</th><th>Default</th></tr>";
                for (const BodyField& field : shape->fields) {
                    // Required members show "required"; optional ones show their raw default JSON,
                    // and an empty cell when there is none.
                    html += "<tr><td><code>" + html_escape(field.name) + "</code></td><td>" +
                            html_escape(field_type_name(field.type)) + "</td><td>" +
                            (field.required ? std::string("required") : html_escape(field.default_json)) +
                            "</td></tr>";
                }
                html += "</table>\n";
            }
        }
        html += "<h3>Answers</h3>\n<table><tr><th>Status</th><th>Answer</th></tr>";
        for (const RouteAnswer& a : route.answers) {
            // The status number followed by its phrase, which is empty for statuses status_phrase
            // does not list.
            html += "<tr><td>" + std::to_string(a.status) + " " + std::string(status_phrase(a.status)) +
                    "</td><td>" + html_escape(a.description) + "</td></tr>";
        }
        html += "</table>\n</section>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace tallowmere
