#pragma once
// The review console's route table and the router over it. Each route
// carries its handler and its description (summary, query parameters, body
// shape, answers), so the server's routes, the API documentation page and
// the OpenAPI description are made from one table and cannot drift apart.
// Nothing here knows the HTTP library: the server hands requests in as
// IncomingRequest and sends the HttpAnswer back.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "review/http_gate.h"
#include "review/request_body.h"

namespace tallowmere {

struct HttpAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    // A body shared with a cache instead of `body`: sent without a copy.
    std::shared_ptr<const std::string> shared_body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the content type

    static HttpAnswer json(std::string body, int status = 200);
    // {"detail": message}
    static HttpAnswer detail(int status, std::string_view message);
    // The plain-text answer to a failure that no route names.
    static HttpAnswer internal_error();
};

// A refusal that a handler answers with its status and {"detail": what()}.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& detail) : std::runtime_error(detail), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

using QueryList = std::vector<std::pair<std::string, std::string>>;

// What a handler is given.
struct RouteCall {
    const QueryList& query;
    std::vector<std::string> path_values;  // the path's {name} segments, in order
    RequestBody* body = nullptr;           // for a route that declares one

    // The parameter's last value, or `fallback` when it is absent.
    std::string query_value(std::string_view name, std::string_view fallback) const;
    // All its values in order; none when absent.
    std::optional<std::vector<std::string>> query_values(std::string_view name) const;
};

using RouteHandler = std::function<HttpAnswer(RouteCall&)>;

struct QueryParameter {
    std::string_view name;
    std::optional<std::string_view> default_value;
    bool repeated = false;
    std::string_view description;
};

struct RouteAnswer {
    int status;
    std::string description;                 // for 200: what comes back; else the detail text(s)
    std::string_view media_type = "application/json";
};

struct Route {
    std::string method;  // GET, POST or DELETE
    std::string path;    // with {name} for a path segment
    std::string operation_id;
    std::string summary;
    std::vector<QueryParameter> query;
    const BodyShape* body = nullptr;
    std::vector<RouteAnswer> answers;
    bool described = true;  // listed in the API description
    RouteHandler handler;
};

struct ApiInfo {
    std::string title;
    std::string version;
    std::string description;
};

// One request as received.
struct IncomingRequest {
    std::string_view method;
    std::string_view path;
    const QueryList& query;
    const HeaderList& headers;
    std::string_view body;
};

class Router {
public:
    Router(std::vector<Route> routes, std::string bind_host);

    // The gate, then the route: 403 for a refused request, 404 for an unknown
    // path, 405 for a method the path does not take (OPTIONS always), 422 for
    // a body that does not fit, the handler's answer, its HttpError as
    // {"detail"}, and 500 "Internal Server Error" for anything else. Never
    // throws.
    HttpAnswer answer(const IncomingRequest& request) const;

    const std::vector<Route>& routes() const { return m_routes; }

private:
    const Route* match(std::string_view method, std::string_view path, std::vector<std::string>& values,
                       std::string& allowed) const;

    std::vector<Route> m_routes;
    std::string m_bind_host;
};

// The API description as OpenAPI 3 JSON and as a readable HTML page, each
// listing every described route.
std::string openapi_json(const ApiInfo& info, const std::vector<Route>& routes);
std::string api_docs_html(const ApiInfo& info, const std::vector<Route>& routes);

}  // namespace tallowmere
