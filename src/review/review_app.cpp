/*
 * Builds and runs the local review console: API routes that act on one shared ReviewState, the
 * HTML page, the logo, the generated docs page and OpenAPI description, and the HTTP server that
 * serves them. build_review_app turns each operation into a Route, then derives the docs and
 * OpenAPI text from those routes once and puts the page routes in front. serve_review_app blocks
 * SIGINT and SIGTERM, makes a temporary upload directory, picks a port, starts a ReviewServer and
 * runs it until a watcher thread sees a signal. Local guard objects restore the signal mask and
 * remove the upload directory on every way out, including exceptions.
 */
#include "review/review_app.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/file_io.h"
#include "base/pytext.h"
#include "review/api.h"
#include "review/documents.h"
#include "review/json_out.h"
#include "review/upload_jobs.h"

// The process environment, passed whole to posix_spawnp so that xdg-open sees the console's
// DISPLAY, PATH and the rest.
extern char** environ;

namespace tallowmere {

namespace {

// Asset file names, looked for under asset_dir(); the template holds the placeholders that
// render_review_html_from fills.
constexpr const char* WEB_TEMPLATE_NAME = "review_app.html";
constexpr const char* WEB_CSS_NAME = "review_app.css";
constexpr const char* WEB_JS_NAME = "review_app.js";
constexpr const char* LOGO_NAME = "logo.svg";
// mkdtemp needs trailing X characters, so make_upload_dir appends eight to this prefix.
constexpr const char* UPLOAD_DIR_PREFIX = "tallowmere-review-";

// An asset as Python's text mode reads it: UTF-8, universal newlines.
std::string read_text_asset(const std::string& path) {
    std::string bytes = read_whole_file(path);
    // Bytes that are not valid UTF-8 are refused with the decoder's message and the path, rather
    // than served garbled.
    if (auto fault = utf8_decode_error(bytes)) throw Error(*fault + ": " + path);
    return universal_newlines(bytes);
}

// Builds a new string instead of editing in place, and resumes the search after each insertion, so
// a value that itself contains the placeholder is not replaced again. Example: "a__X__b", "__X__",
// "Y" gives "a", then "Y", then the tail "b", so "aYb".
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(placeholder, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out.append(value);
        start = at + placeholder.size();
    }
    // The search never matched, so the text is left untouched and no copy is made.
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// One rendering of the page together with the Content-Security-Policy header computed from that
// exact HTML, so the two always agree.
struct RenderedPage {
    std::string html;
    std::string policy;
};

// The page rendered once per process and shared by every handler; a failed
// rendering leaves nothing behind.
std::shared_ptr<const RenderedPage> rendered_page() {
    static std::mutex mutex;
    static std::shared_ptr<const RenderedPage> cached;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cached) return cached;
    }
    // Rendering happens outside the lock so that slow file reads do not hold up other callers; if
    // it throws, nothing is cached and the next call tries again.
    auto page = std::make_shared<RenderedPage>();
    page->html = render_review_html_from(asset_dir(), resolve_app_version());
    page->policy = inline_content_policy(page->html);
    std::lock_guard<std::mutex> lock(mutex);
    // Two threads may render at once; the first to store wins and the other's copy is dropped, so
    // every caller gets the same shared page.
    if (!cached) cached = std::move(page);
    return cached;
}

// Every HTML answer carries its own Content-Security-Policy header built from that HTML.
HttpAnswer html_answer(std::string html, const std::string& policy) {
    HttpAnswer answer;
    answer.content_type = "text/html; charset=utf-8";
    answer.body = std::move(html);
    answer.headers.emplace_back("Content-Security-Policy", policy);
    return answer;
}

// Page routes are plain GETs with no summary, body shape or answers, and are marked as not
// described, unlike the routes made by api_route.
Route page_route(std::string path, std::string operation, RouteHandler handler) {
    Route route;
    route.method = "GET";
    route.path = std::move(path);
    route.operation_id = std::move(operation);
    route.described = false;
    route.handler = std::move(handler);
    return route;
}

// Built once and returned by reference; each entry gives a name, a default, a flag and a
// description. Only visible_source has no default.
const std::vector<QueryParameter>& export_parameters() {
    static const std::vector<QueryParameter> parameters{
        {"format", std::string_view("csv"), false, "\"csv\" or \"xlsx\", exactly"},
        {"export_mode", std::string_view("full"), false, "\"full\" or \"view\", exactly; chooses the download name"},
        {"scope", std::string_view("all"), false, "\"active\" limits the rows to one file; without an active file, every file"},
        {"query", std::string_view(""), false, "text looked for in the description, the post date and the note"},
        {"row_filter", std::string_view("all"), false, "\"review\" keeps only rows flagged for review"},
        {"start_date", std::string_view(""), false, "lowest post date, inclusive"},
        {"end_date", std::string_view(""), false, "highest post date, inclusive"},
        {"category_filter", std::string_view("all"), false,
         "\"all\" or empty: any category; \"uncategorized\": rows without one; else one category name"},
        {"visible_source", std::nullopt, true, "the source_file names whose rows are written; may be repeated"},
    };
    return parameters;
}

Route api_route(std::string method, std::string path, std::string operation, std::string summary,
                const BodyShape* body, std::vector<RouteAnswer> answers, RouteHandler handler) {
    Route route;
    route.method = std::move(method);
    route.path = std::move(path);
    route.operation_id = std::move(operation);
    route.summary = std::move(summary);
    route.body = body;
    route.answers = std::move(answers);
    // Any route with a body shape can refuse the body as not fitting, so the 422 answer is added
    // here rather than listed by each route.
    if (body) route.answers.push_back({422, "a description of what in the body does not fit its shape"});
    route.handler = std::move(handler);
    return route;
}

// Python's tempfile.gettempdir(): the first of TMPDIR, TEMP, TMP, /tmp,
// /var/tmp, /usr/tmp and the working directory that takes a new directory.
std::vector<std::string> temp_dir_candidates() {
    std::vector<std::string> dirs;
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        if (const char* value = std::getenv(name); value && *value) dirs.emplace_back(value);
    }
    for (const char* dir : {"/tmp", "/var/tmp", "/usr/tmp"}) dirs.emplace_back(dir);
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) dirs.push_back(cwd.string());
    return dirs;
}

// The signals serve_review_app blocks in every thread and waits for with sigtimedwait.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// The directory of the running executable, found through /proc/self/exe; if that cannot be
// resolved, "." is used. Worked out once per process.
const std::string& app_dir() {
    static const std::string dir = [] {
        std::error_code ec;
        auto exe = std::filesystem::canonical("/proc/self/exe", ec);
        if (ec) return std::string(".");
        return exe.parent_path().string();
    }();
    return dir;
}

std::string asset_dir() { return app_dir() + "/web"; }

// The trimmed VERSION file beside the program; an unreadable, empty or non-UTF-8 file gives "dev".
// Worked out once per process.
const std::string& resolve_app_version() {
    static const std::string version = [] {
        try {
            std::string recorded = strip(read_whole_file(app_dir() + "/VERSION"));
            if (!recorded.empty() && is_valid_utf8(recorded)) return recorded;
        } catch (const Error&) {
        }
        return std::string("dev");
    }();
    return version;
}

ApiInfo review_api_info() {
    return ApiInfo{"Tallowmere Review API", resolve_app_version(),
                   "Local-only review console for parser matches, diagnostics, categorisation, and exports."};
}

// The CSS and JS are read whole and inlined, so the page needs no further requests for them.
std::string render_review_html_from(const std::string& directory, const std::string& version) {
    std::string html = read_text_asset(directory + "/" + WEB_TEMPLATE_NAME);
    const std::string css = read_text_asset(directory + "/" + WEB_CSS_NAME);
    const std::string js = read_text_asset(directory + "/" + WEB_JS_NAME);
    replace_all(html, "__INLINE_CSS__", css);
    // Each pass scans the whole page, text inserted by earlier passes included: an __APP_VERSION__
    // inside the CSS or JS is filled too, while a placeholder inside the version is not.
    replace_all(html, "__INLINE_JS__", js);
    replace_all(html, "__APP_VERSION__", version);
    return html;
}

// A copy of the cached page; the first call in the process does the rendering.
std::string render_review_html() { return rendered_page()->html; }

// Handlers capture the raw pointer, so the ReviewState must outlive the routes; ReviewServer keeps
// its shared pointer for that reason.
std::vector<Route> build_review_app(const std::shared_ptr<ReviewState>& state) {
    ReviewState* s = state.get();
    // The answer list shared by the routes whose whole reply is the session document.
    const std::vector<RouteAnswer> document = {{200, "the session document"}};
    std::vector<Route> routes;

    routes.push_back(api_route("GET", "/api/session", "get_session", "The session document.", nullptr, document,
                               [s](RouteCall&) { return get_session(*s); }));
    routes.push_back(api_route("DELETE", "/api/session", "clear_session",
                               "Replace the session by an empty one; rules, upload jobs and stored uploads stay.",
                               nullptr, {{200, "the new, empty session document"}},
                               [s](RouteCall&) { return clear_session(*s); }));
    routes.push_back(api_route("GET", "/api/categories/editor", "get_category_editor",
                               "The category editor's list, built from the rules in force.", nullptr,
                               {{200, "an object with the member categories: the category editor entries"}},
                               [s](RouteCall&) { return get_category_editor(*s); }));
    // The README and help are read on each request, from the program's directory.
    routes.push_back(api_route("GET", "/api/readme", "get_readme", "The README beside the program, with its HTML.",
                               nullptr, {{200, "an object with the members content (Markdown) and rendered_html"}},
                               [](RouteCall&) { return HttpAnswer::json(document_answer_json(read_readme_text(app_dir()))); }));
    routes.push_back(api_route("GET", "/api/help", "get_help", "The review console's help, with its HTML.", nullptr,
                               {{200, "an object with the members content (Markdown) and rendered_html"}},
                               [](RouteCall&) { return HttpAnswer::json(document_answer_json(read_help_text(app_dir()))); }));
    // api_route takes no query parameters, so the export route is built first and given them
    // before it is stored.
    Route export_route = api_route(
        "GET", "/api/export", "api_export", "The rows that pass the filter, as a ledger file to download.", nullptr,
        {{200, "the ledger file (text/csv or an XLSX workbook), as an attachment", "text/csv"},
         {400, "\"Unsupported export format.\" or \"Unsupported export mode.\""}},
        [s](RouteCall& call) { return api_export(*s, call); });
    export_route.query = export_parameters();
    routes.push_back(std::move(export_route));
    routes.push_back(api_route("POST", "/api/upload", "api_upload",
                               "Start an upload job for files sent as Base64; the answer comes at once.",
                               &upload_request_shape(), {{200, "an object with the member job_id"}, {400, "\"No files uploaded.\""}},
                               [state](RouteCall& call) {
                                   JsonOut json;
                                   // The body is present because the route declares
                                   // upload_request_shape; the items are moved out of it, leaving
                                   // the body without them.
                                   json.begin_object().key("job_id").string(api_upload(state, call.body->take_upload_items()));
                                   json.end_object();
                                   return HttpAnswer::json(json.take());
                               }));
    routes.push_back(api_route("GET", "/api/upload/jobs/{job_id}", "api_upload_job", "An upload job's progress and outcome.",
                               nullptr,
                               {{200, "the job payload: job_id, status, total_files, prepared_files, parsed_files, "
                                      "progress, loaded_count, warnings, error, session"},
                                {404, "\"Upload job not found.\""}},
                               [s](RouteCall& call) {
                                   HttpAnswer answer;
                                   answer.content_type = "application/json";
                                   // The one path value is the {job_id} segment; the payload is
                                   // sent as pieces rather than as one body string.
                                   answer.pieces = api_upload_job(*s, call.path_values.at(0));
                                   return answer;
                               }));
    routes.push_back(api_route("POST", "/api/files/unload", "api_unload_file", "Remove a file and its rows from the session.",
                               &unload_request_shape(),
                               {{200, "the session document"},
                                {400, "\"source_file is required.\""},
                                {404, "\"File not found in current session.\""}},
                               [s](RouteCall& call) { return api_unload_file(*s, call.body->text("source_file")); }));
    routes.push_back(api_route("POST", "/api/categories", "api_add_category", "Add a category name to the session.",
                               &add_category_request_shape(),
                               {{200, "the session document"}, {400, "\"Category name cannot be empty.\""}},
                               [s](RouteCall& call) { return api_add_category(*s, call.body->text("name")); }));
    routes.push_back(api_route(
        "POST", "/api/rows/update", "api_update_row", "Set one row's category and/or note.", &update_row_request_shape(),
        {{200, "the session document"},
         {400, "\"Row identifier is required.\", \"Provide category and/or note to update.\" or \"Note must be 300 "
               "characters or fewer.\""},
         {404, "\"Row not found.\""}},
        [s](RouteCall& call) {
            // category and note may each be null, meaning "leave unchanged"; api_update_row
            // decides what an all-null request means.
            return api_update_row(*s, call.body->text("row_id"), call.body->text_or_null("category"),
                                  call.body->text_or_null("note"));
        }));
    routes.push_back(api_route(
        "POST", "/api/rows/apply-category-rule", "api_apply_category_rule",
        "Give every row with the chosen row's description the category, and remember it as an override.",
        &apply_category_rule_request_shape(),
        {{200, "an object with the members session, applied_count, description"},
         {400, "\"Row identifier is required.\", \"Category is required.\" or \"Row description is required.\""},
         {404, "\"Row not found.\""}},
        [s](RouteCall& call) {
            return api_apply_category_rule(*s, call.body->text("row_id"), call.body->text("category"));
        }));
    routes.push_back(api_route(
        "POST", "/api/categories/save-rule", "api_save_rule",
        "Save a user category rule made of regular expressions, and categorise the rows that have no category.",
        &save_rule_request_shape(),
        {{200, "an object with the members session, applied_count"},
         {400, "\"Category name is required.\", \"At least one pattern is required.\" or \"Invalid regex pattern "
               "'{pattern}': {error}\""},
         {500, "\"Failed to save rule: {error}\""}},
        [s](RouteCall& call) {
            // priority is read as a 64-bit integer; per RequestBody, values beyond that range
            // become the nearer bound.
            return api_save_rule(*s, call.body->text("name"), call.body->text_list("patterns"),
                                 call.body->integer("priority"));
        }));
    routes.push_back(api_route(
        "POST", "/api/categories/editor/save", "api_editor_save",
        "Save a user category made of plain terms, and categorise every row again.",
        &save_editor_terms_request_shape(),
        {{200, "an object with the members session, categories, updated_count"},
         {400, "\"Category name is required.\""},
         {500, "\"Failed to save category: {error}\""}},
        [s](RouteCall& call) {
            return api_editor_save(*s, call.body->text("name"), call.body->text_list("terms"),
                                   call.body->integer("priority"));
        }));
    routes.push_back(api_route("POST", "/api/categories/editor/delete", "api_editor_delete",
                               "Delete the user's rule for a category, and categorise every row again.",
                               &delete_editor_request_shape(),
                               {{200, "an object with the members session, categories, updated_count"},
                                {400, "\"Category name is required.\""},
                                {404, "\"No user override found for that category.\""}},
                               [s](RouteCall& call) { return api_editor_delete(*s, call.body->text("name")); }));

    // The description is made from the routes above, once.
    const ApiInfo info = review_api_info();
    // The docs page, its policy and the OpenAPI text are made once from the API routes alone,
    // before the page routes join them, and held by shared pointers so that every copy of the
    // handlers shares one string.
    auto docs = std::make_shared<const std::string>(api_docs_html(info, routes));
    auto docs_policy = std::make_shared<const std::string>(inline_content_policy(*docs));
    auto openapi = std::make_shared<const std::string>(openapi_json(info, routes));

    std::vector<Route> pages;
    // The page is rendered on the first request, not here, so a missing or broken asset shows up
    // as a failed request rather than a failed start.
    pages.push_back(page_route("/", "index", [](RouteCall&) {
        std::shared_ptr<const RenderedPage> page = rendered_page();
        return html_answer(page->html, page->policy);
    }));
    // Both paths serve the same file, read from disk on every request.
    for (const char* path : {"/logo.svg", "/favicon.svg"}) {
        pages.push_back(page_route(path, "serve_logo", [](RouteCall&) {
            HttpAnswer answer;
            answer.content_type = "image/svg+xml";
            answer.body = read_whole_file(asset_dir() + "/" + LOGO_NAME);
            return answer;
        }));
    }
    pages.push_back(page_route("/docs", "docs", [docs, docs_policy](RouteCall&) { return html_answer(*docs, *docs_policy); }));
    pages.push_back(page_route("/openapi.json", "openapi", [openapi](RouteCall&) { return HttpAnswer::json(*openapi); }));
    // The page routes are placed before the API routes in the returned list.
    routes.insert(routes.begin(), std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
    return routes;
}

// The bind address from TALLOWMERE_BIND_HOST, taken as given, even when empty; unset means IPv4
// loopback.
std::string review_bind_host() {
    const char* value = std::getenv("TALLOWMERE_BIND_HOST");
    return value ? std::string(value) : std::string("127.0.0.1");
}

bool is_loopback_host(const std::string& host) {
    std::string h = host;
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (h == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    std::string bare = h.size() > 2 && h.front() == '[' && h.back() == ']' ? h.substr(1, h.size() - 2) : h;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Asks the kernel for a free port by binding an IPv4 socket to port 0 and reading back the
// assigned number, then closes the socket so the server can bind that port itself.
int probe_free_port(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // Errors are worded like Python's OSError text, "[Errno n] message".
    if (rc != 0) throw Error("[Errno " + std::to_string(rc) + "] " + ::gai_strerror(rc), ErrorKind::IO);
    // Only the first IPv4 address the name resolves to is used.
    sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    addr.sin_port = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno), ErrorKind::IO);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        throw Error("[Errno " + std::to_string(err) + "] " + std::strerror(err), ErrorKind::IO);
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// mkdtemp swaps the X characters for random ones and creates the directory with mode 0700; the
// first candidate where that works is used, and only when all fail is the last errno reported.
std::string make_upload_dir() {
    int last_error = 0;
    for (const std::string& dir : temp_dir_candidates()) {
        std::string pattern = dir + "/" + UPLOAD_DIR_PREFIX + "XXXXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data())) return std::string(buffer.data());
        last_error = errno;
    }
    throw Error("No usable temporary directory found: " + std::string(std::strerror(last_error)), ErrorKind::IO);
}

// Tries at most 50 times, 10 ms apart, about half a second, then gives up silently; it stops as
// soon as removal succeeds or the path no longer exists.
void remove_upload_dir(const std::string& dir) {
    // A worker may add a file while the tree is being removed: try again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (!ec || !std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void open_in_browser(const std::string& url) {
    // As Python's webbrowser: graphical browsers only where there is a
    // display; a text browser would take over the terminal.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Neither an X11 nor a Wayland display is set, so nothing is started.
    if ((!display || !*display) && (!wayland || !*wayland)) return;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    // The browser's standard input, output and error go to /dev/null so it cannot write into the
    // console's terminal.
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Its own session, every signal at its default and none blocked: the
    // browser does not share the console's Ctrl+C or its settings.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv needs mutable char pointers; these strings keep them valid until posix_spawnp returns.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // The p variant looks xdg-open up on PATH; a non-zero result means nothing was started and
    // nothing needs reaping.
    int rc = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return;
    try {
        // A detached thread waits for the child so that it does not remain a zombie while the
        // console runs.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::exception&) {
        // Not reaped: it stays a zombie until the console ends.
    }
}

// host is copied into the settings before it is moved into the Router, so both get it.
ReviewServer::ReviewServer(std::shared_ptr<ReviewState> state, std::string host, int port, HttpServerSettings settings)
    : m_state(std::move(state)) {
    settings.host = host;
    settings.port = port;
    auto router = std::make_shared<const Router>(build_review_app(m_state), std::move(host));
    m_server = std::make_unique<HttpServer>(std::move(router), std::move(settings));
}

void ReviewServer::bind() { m_server->bind(); }
int ReviewServer::port() const { return m_server->port(); }
void ReviewServer::run() { m_server->run(); }

void ReviewServer::stop() {
    // The flag is set before the server is told to stop, so state code that checks it already sees
    // it while the last requests finish.
    m_state->stopping = true;
    m_server->stop();
}

int serve_review_app(ReviewSession session, std::vector<LoadedParser> parsers, int port, bool open_browser,
                     std::optional<std::vector<CategoryRule>> category_rules,
                     std::optional<std::string> user_registry_dir, std::optional<std::string> category_registry_dir) {
    return serve_review_app(std::move(session), std::move(parsers), port, open_browser, std::move(category_rules),
                            std::move(user_registry_dir), std::move(category_registry_dir), std::cout, std::cerr);
}

// Returns the port actually used, which differs from the argument when that was zero.
int serve_review_app(ReviewSession session, std::vector<LoadedParser> parsers, int port, bool open_browser,
                     std::optional<std::vector<CategoryRule>> category_rules,
                     std::optional<std::string> user_registry_dir, std::optional<std::string> category_registry_dir,
                     std::ostream& out, std::ostream& err) {
    // Interrupts are taken by one thread with sigwait, never in a handler:
    // blocked here, before any thread starts, so that every thread inherits
    // the mask.
    const sigset_t signals = stop_signals();
    sigset_t previous;
    // The old mask is kept so that the guard below can put it back on every exit.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    struct MaskGuard {
        sigset_t signals;
        sigset_t previous;
        ~MaskGuard() {
            // A second interrupt that came meanwhile is taken here, not
            // delivered (and fatal) once the mask is lifted.
            timespec none{0, 0};
            // A zero timeout makes each call return at once; the loop ends when no stop signal is
            // pending.
            while (sigtimedwait(&signals, nullptr, &none) > 0) {
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    } mask_guard{signals, previous};

    const std::string bind_host = review_bind_host();
    if (!is_loopback_host(bind_host)) {
        err << "Warning: the review console listens on " << bind_host
            << ", which is not a loopback address: anyone who can reach it can read and change the session.\n"
            << std::flush;
    }
    // Without an explicit directory, user rules live in the default registry directory.
    const std::string user_dir = user_registry_dir ? *user_registry_dir : default_user_registry_dir();
    const std::string upload_dir = make_upload_dir();
    // Declared after the directory exists, so it is removed on any later exit, thrown errors
    // included; locals are destroyed in reverse order, so the server and state go first and the
    // signal mask is restored last.
    struct UploadDirGuard {
        std::string dir;
        ~UploadDirGuard() { remove_upload_dir(dir); }
    } upload_dir_guard{upload_dir};

    auto state = std::make_shared<ReviewState>(std::move(session), std::move(parsers), upload_dir,
                                               category_rules ? *category_rules : std::vector<CategoryRule>{}, user_dir,
                                               std::move(category_registry_dir));
    // Port 0 means "any free port"; the chosen number is needed up front for the printed URL.
    const int chosen_port = port == 0 ? probe_free_port(bind_host) : port;
    ReviewServer server(state, bind_host, chosen_port);

    const std::string url = "http://" + bind_host + ":" + std::to_string(chosen_port) + "/";
    out << "Review app running at: " << url << "\n"
        << "Open API docs at:      " << url << "docs\n"
        << "Press Ctrl+C to stop.\n"
        << std::flush;
    if (open_browser) open_in_browser(url);

    // Binding happens before the watcher thread starts, so a failure to bind throws with only the
    // guards to clean up.
    server.bind();

    std::atomic<bool> finished{false};
    // The watcher polls so that it can notice finished when run returns for another reason; on
    // SIGINT or SIGTERM it stops the server, which makes run return.
    std::thread signal_thread([&] {
        while (!finished) {
            // 200,000,000 nanoseconds: a fifth of a second, which is also the longest the join
            // below can wait.
            timespec wait{0, 200 * 1000 * 1000};
            int sig = sigtimedwait(&signals, nullptr, &wait);
            if (sig == SIGINT || sig == SIGTERM) {
                server.stop();
                return;
            }
        }
    });
    server.run();
    finished = true;
    signal_thread.join();
    // Set again for the case where run returned without a signal and stop was never called.
    state->stopping = true;
    out << "\nReview app stopped.\n" << std::flush;
    return chosen_port;
}

}  // namespace tallowmere
