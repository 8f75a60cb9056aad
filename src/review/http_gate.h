#pragma once
// What a request must show before the review console serves it. The console
// holds a person's financial data, listens on loopback and has no login, so
// it refuses what a web page elsewhere could make a browser send it:
// - a Host that is not the loopback names or the bind address (DNS rebinding);
// - for a write (POST, PUT, PATCH, DELETE) an Origin other than the console's
//   own, or Sec-Fetch-Site: cross-site (cross-site request forgery).
// Requests without Origin (command-line clients) are served.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

// The headers of one request as received, names in any letter case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Why a request is refused, or none when it may be served.
std::optional<std::string> refuse_request(std::string_view method, const HeaderList& headers,
                                          std::string_view bind_host);

// Whether `host` (a Host header's value) names this console: 127.0.0.1,
// localhost, [::1] or the bind address, in any letter case, with or without
// a port.
bool is_allowed_host(std::string_view host, std::string_view bind_host);

// Whether the method changes state.
bool is_write_method(std::string_view method);

}  // namespace tallowmere
