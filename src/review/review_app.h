#pragma once
// The review console from start to stop: the state, the HTTP application
// (page, logo, API documentation, and the API routes), the port, the start
// lines, the browser, serving until interrupted, and the upload directory's
// removal.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/categories.h"
#include "core/registry.h"
#include "review/http_server.h"
#include "review/review_state.h"
#include "review/routes.h"
#include "review/session.h"

namespace tallowmere {

// The directory that holds the running program, symbolic links resolved:
// README.md, docs/ and the page assets (web/) are found beside it.
const std::string& app_dir();
// The page assets: review_app.html, review_app.css, review_app.js, logo.svg.
std::string asset_dir();

// The release version recorded beside the installed program (a file VERSION
// in app_dir()), or "dev" when none is recorded. Read once per process.
const std::string& resolve_app_version();

// The API description's title, version and description.
ApiInfo review_api_info();

// The page: the template with the style sheet, then the script, then the
// version put in for their placeholders. Rendered once per process; a
// rendering that fails throws and is tried again on the next call.
std::string render_review_html();
// The same from a given directory and version, uncached.
std::string render_review_html_from(const std::string& directory, const std::string& version);

// Every route of the console over one state.
std::vector<Route> build_review_app(const std::shared_ptr<ReviewState>& state);

// The bind address: TALLOWMERE_BIND_HOST as it stands, or "127.0.0.1".
std::string review_bind_host();

// Whether the address is a loopback one (127.0.0.0/8, ::1, "localhost").
bool is_loopback_host(const std::string& host);

// A free port on the host, found by binding an IPv4 socket to port 0. Throws
// Error when the host cannot be bound or has no IPv4 form.
int probe_free_port(const std::string& host);

// A fresh temporary directory "tallowmere-review-..." in the system's
// temporary location. Throws Error.
std::string make_upload_dir();
// Removes it with everything in it, also while workers still add files.
void remove_upload_dir(const std::string& dir);

// Hands the address to the desktop's default browser (xdg-open, detached,
// without a shell); does nothing when there is no display, and ignores every
// failure.
void open_in_browser(const std::string& url);

// One server over one state: the application, bound to host and port when
// bind() is called, serving in run() until stop().
class ReviewServer {
public:
    ReviewServer(std::shared_ptr<ReviewState> state, std::string host, int port,
                 HttpServerSettings settings = HttpServerSettings());
    void bind();  // throws Error
    int port() const;
    void run();
    void stop();  // any thread
    ReviewState& state() { return *m_state; }

private:
    std::shared_ptr<ReviewState> m_state;
    std::unique_ptr<HttpServer> m_server;
};

// Serves the session until interrupted (SIGINT or SIGTERM), then removes the
// upload directory and returns the port it served on. `category_rules` none
// starts with no rules; `user_registry_dir` none is the default user rule
// directory. Prints the start lines and the stop line on `out`. Throws Error
// when the port cannot be probed or listened on (the upload directory is
// removed all the same).
int serve_review_app(ReviewSession session, std::vector<LoadedParser> parsers, int port = 0, bool open_browser = true,
                     std::optional<std::vector<CategoryRule>> category_rules = std::nullopt,
                     std::optional<std::string> user_registry_dir = std::nullopt,
                     std::optional<std::string> category_registry_dir = std::nullopt);
int serve_review_app(ReviewSession session, std::vector<LoadedParser> parsers, int port, bool open_browser,
                     std::optional<std::vector<CategoryRule>> category_rules,
                     std::optional<std::string> user_registry_dir, std::optional<std::string> category_registry_dir,
                     std::ostream& out, std::ostream& err);

}  // namespace tallowmere
