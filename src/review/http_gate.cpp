#include "review/http_gate.h"

#include <algorithm>
#include <cctype>

namespace tallowmere {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    // Characters go through unsigned char because tolower on a negative char is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool all_digits(std::string_view s) {
    // One to five digits, so "localhost:" with an empty port is refused; the value is not checked
    // against 65535, so "99999" passes.
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "host[:port]" ("[v6][:port]" for an IPv6 literal). False when the
// text is not of that form.
bool split_host_port(std::string_view value, std::string_view& host, std::string_view& port) {
    if (value.empty()) return false;
    port = {};
    if (value.front() == '[') {
        size_t close = value.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay in host: "[::1]:8000" gives host "[::1]" and port "8000".
        host = value.substr(0, close + 1);
        std::string_view rest = value.substr(close + 1);
        if (rest.empty()) return true;
        if (rest.front() != ':') return false;
        port = rest.substr(1);
        return all_digits(port);
    }
    // Splitting at the first colon makes an unbracketed IPv6 address fail: "::1" gives an empty
    // host and port ":1", which is not digits.
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
        host = value;
    } else {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (!all_digits(port)) return false;
    }
    return !host.empty();
}

std::vector<std::string_view> header_values(const HeaderList& headers, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : headers) {
        // Every match is kept so that callers can tell a missing header from a duplicated one.
        if (iequals(key, name)) values.push_back(value);
    }
    return values;
}

}  // namespace

bool is_write_method(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool is_allowed_host(std::string_view value, std::string_view bind_host) {
    std::string_view host, port;
    if (!split_host_port(value, host, port)) return false;
    // The port plays no part: any port on these names is accepted.
    for (std::string_view allowed : {std::string_view("127.0.0.1"), std::string_view("localhost"),
                                     std::string_view("[::1]")}) {
        if (iequals(host, allowed)) return true;
    }
    if (bind_host.empty()) return false;
    if (iequals(host, bind_host)) return true;
    // An IPv6 bind address stands in a Host header between brackets.
    return host.size() == bind_host.size() + 2 && host.front() == '[' && iequals(host.substr(1, bind_host.size()), bind_host);
}

std::optional<std::string> refuse_request(std::string_view method, const HeaderList& headers,
                                          std::string_view bind_host) {
    std::vector<std::string_view> hosts = header_values(headers, "Host");
    // One Host header is required for every method, reads included.
    if (hosts.size() != 1) return hosts.empty() ? "Missing Host header." : "Duplicate Host header.";
    if (!is_allowed_host(hosts.front(), bind_host)) return "Host not allowed.";
    if (!is_write_method(method)) return std::nullopt;

    std::vector<std::string_view> sites = header_values(headers, "Sec-Fetch-Site");
    // A single cross-site value among several Sec-Fetch-Site headers is enough to refuse.
    for (std::string_view site : sites) {
        if (iequals(site, "cross-site")) return "Cross-site request refused.";
    }
    std::vector<std::string_view> origins = header_values(headers, "Origin");
    if (origins.empty()) return std::nullopt;
    if (origins.size() > 1) return "Duplicate Origin header.";
    std::string_view origin = origins.front();
    constexpr std::string_view SCHEME = "http://";
    if (origin.size() <= SCHEME.size() || !iequals(origin.substr(0, SCHEME.size()), SCHEME) ||
        !iequals(origin.substr(SCHEME.size()), hosts.front())) {
        return "Origin not allowed.";
    }
    return std::nullopt;
}

}  // namespace tallowmere
