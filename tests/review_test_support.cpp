/*
 * Builds the shared fixtures for the review console tests. The bundled parsers, statement paths
 * and parse results are created lazily in function-local statics, so each test binary loads and
 * parses them once. LiveServer joins a ReviewState and a ReviewServer on an OS-chosen loopback
 * port and runs the server on a background thread. Tests drive it through thin httplib wrappers,
 * and an upload is started and then polled until its job ends. ReviewProcess forks the real
 * program with its own HOME and TMPDIR, captures stdout and stderr through pipes, reads the port
 * from the start lines and reaps the child. raw_exchange exchanges bytes over a plain socket.
 */
#include "review_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/base64.h"
#include "base/paths.h"
#include "core/engine.h"

namespace tallowmere::testing {

namespace fs = std::filesystem;

const std::vector<LoadedParser>& bundled_parsers() {
    // The static is built on the first call and reused afterwards; the language makes its
    // initialisation run once even if several threads call this at the same time.
    static const std::vector<LoadedParser> parsers = load_parsers((source_dir() / "parser_registry").string());
    return parsers;
}

std::vector<std::string> bundled_statement_paths() {
    // Returns a fresh vector on each call, holding the `*.pdf` files found under
    // examples/statements in the source tree.
    return collect_pdf_files((source_dir() / "examples" / "statements").string(), "*.pdf");
}

const std::vector<FileParseResultDetails>& bundled_results() {
    // Parsing happens on the first call only, so files added to the statements directory later in
    // the run do not change the cached results.
    static const std::vector<FileParseResultDetails> results = parse_files(bundled_statement_paths(), bundled_parsers());
    return results;
}

ReviewSession bundled_session() {
    // Both directory arguments are nullopt, so only the built-in rules load. Static storage keeps
    // the rules behind this pointer alive for the whole run, whatever the returned session keeps.
    static const std::vector<CategoryRule> rules = load_category_rules(std::nullopt, std::nullopt);
    return build_review_session(bundled_results(), &rules);
}

std::string Reply::header(const std::string& name) const {
    auto it = headers.find(name);
    // Exact lookup in the header map. A missing header gives an empty string, so a test cannot
    // tell an absent header from one sent empty.
    return it == headers.end() ? std::string() : it->second;
}

LiveServer::LiveServer(ReviewSession session, HttpServerSettings settings,
                       std::optional<std::string> category_registry_dir)
    : m_user_dir(m_home.path() / ".config" / "tallowmere" / "categories") {
    // User rules come from a path under the fresh temporary home, so the categories of the person
    // running the tests never reach a test.
    std::vector<CategoryRule> rules = load_category_rules(category_registry_dir, m_user_dir.string());
    m_state = std::make_shared<ReviewState>(std::move(session), bundled_parsers(), make_upload_dir(), std::move(rules),
                                            m_user_dir.string(), category_registry_dir);
    // Port 0 lets the OS pick a free port. bind() must run before port() can report that port, and
    // before the thread starts, so that send() can connect at once.
    m_server = std::make_unique<ReviewServer>(m_state, "127.0.0.1", 0, std::move(settings));
    m_server->bind();
    m_port = m_server->port();
    // run() blocks and serves until the destructor calls stop(). The lambda captures this, so the
    // object must stay where it is, and copying is deleted for that reason.
    m_thread = std::thread([this] { m_server->run(); });
}

LiveServer::~LiveServer() {
    // The order matters: stop() makes run() return, join() then collects the thread, and the
    // server is destroyed before the wait on upload jobs.
    m_server->stop();
    m_thread.join();
    m_server.reset();
    // Jobs still running give up at their next step; wait for that, so that
    // nothing of a test outlives it.
    for (int i = 0; i < 1200; ++i) {
        // The loop scans for jobs still "running" or "queued", up to 1200 rounds of 50 ms (about
        // 60 s), and ends early once none remain.
        bool running = false;
        {
            // Worker threads update the job map, so it is read under upload_jobs_lock. The lock is
            // released before sleeping so the jobs can change their status.
            std::lock_guard<std::mutex> lock(m_state->upload_jobs_lock);
            for (const auto& [id, job] : m_state->upload_jobs) {
                running = running || job.status == "running" || job.status == "queued";
            }
        }
        if (!running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The directory is removed only after the wait, or after the 60 s budget runs out, so a job
    // that is still finishing does not lose its files midway.
    remove_upload_dir(m_state->upload_dir);
}

Reply LiveServer::send(const std::string& method, const std::string& path, const std::string& body,
                       const httplib::Headers& headers) const {
    // A new client is made for each call, so no connection is reused between requests. The 60 s
    // timeouts leave room for slow uploads.
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    auto call = [&]() -> httplib::Result {
        if (method == "GET") return client.Get(path, headers);
        // Methods that carry a body always send it labelled application/json, whatever it holds.
        // GET, OPTIONS and HEAD drop the body.
        if (method == "POST") return client.Post(path, headers, body, "application/json");
        if (method == "DELETE") return client.Delete(path, headers, body, "application/json");
        if (method == "PUT") return client.Put(path, headers, body, "application/json");
        if (method == "PATCH") return client.Patch(path, headers, body, "application/json");
        if (method == "OPTIONS") return client.Options(path, headers);
        if (method == "HEAD") return client.Head(path, headers);
        // Any other method string is a mistake in the test and throws, with the method as the
        // message.
        throw std::invalid_argument(method);
    };
    httplib::Result result = call();
    // Only transport failures, such as a refused connection or a timeout, throw. A 4xx or 5xx
    // status comes back as a normal Reply.
    if (!result) throw std::runtime_error("no answer to " + method + " " + path + ": " + httplib::to_string(result.error()));
    return Reply{result->status, result->body, result->headers};
}

Reply LiveServer::get(const std::string& path, const httplib::Headers& headers) const {
    return send("GET", path, "", headers);
}

Reply LiveServer::post(const std::string& path, const std::string& body, const httplib::Headers& headers) const {
    return send("POST", path, body, headers);
}

Reply LiveServer::del(const std::string& path, const httplib::Headers& headers) const {
    return send("DELETE", path, "", headers);
}

nlohmann::json LiveServer::upload(const nlohmann::json& files) const {
    // Posts {"files": files}. Anything other than 200 throws with the body, and otherwise the
    // returned job_id is polled.
    Reply started = post_json("/api/upload", {{"files", files}});
    if (started.status != 200) throw std::runtime_error("upload refused: " + started.body);
    // json() throws on a body that is not JSON, and get<std::string>() throws if job_id is missing
    // or not a string.
    return wait_for_job(started.json()["job_id"].get<std::string>());
}

nlohmann::json LiveServer::wait_for_job(const std::string& job_id) const {
    // Polls every 20 ms, up to 6000 times (about 120 s plus request time). Only "completed" and
    // "failed" end the wait; any other status keeps polling.
    for (int i = 0; i < 6000; ++i) {
        nlohmann::json payload = get("/api/upload/jobs/" + job_id).json();
        if (payload["status"] == "completed" || payload["status"] == "failed") return payload;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("job " + job_id + " did not end");
}

nlohmann::json upload_item(const std::string& name, const std::string& bytes) {
    // Base64 lets arbitrary bytes, including NUL or invalid UTF-8, travel inside a JSON string.
    return {{"name", name}, {"content", base64_encode(bytes)}};
}

std::string raw_exchange(int port, const std::string& request, int wait_ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The address is always loopback, whatever host the server was given.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect");
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL stops a peer that closed early from raising SIGPIPE in the test process. A
        // short send resumes at the offset, and an error or zero only ends sending; whatever was
        // answered is still read.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    char buf[65536];
    // Reading stops at the deadline, when recv returns 0 (the peer closed) or on an error. Each
    // poll waits at most 50 ms, so with wait_ms 2000 a silent server is given up on after about
    // forty idle polls.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

ReviewProcess::ReviewProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                             void (*in_child)()) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends from leaking into the executed program. The copies made by
    // dup2 onto 1 and 2 lose that flag, so only stdout and stderr survive exec.
    if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{tallowmere_binary(), "review"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> environment;
    // Copies the current environment, splitting each entry at its first '='. Entries without '='
    // are dropped, and for a repeated name the later entry wins.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        size_t eq = entry.find('=');
        if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // HOME and TMPDIR point at this object's temporary directories, so files the program writes
    // there stay out of the real home. The bind-host and display variables are removed so the
    // child never sees the test's values for them.
    environment["HOME"] = m_home.path().string();
    environment["TMPDIR"] = m_tmp.path().string();
    environment.erase("TALLOWMERE_BIND_HOST");
    environment.erase("DISPLAY");
    environment.erase("WAYLAND_DISPLAY");
    // The caller's variables go in last, so they can override anything, including HOME, or bring
    // back a removed variable.
    for (const auto& [k, v] : env) environment[k] = v;
    std::vector<std::string> env_strings;
    // The map orders the entries by name. The strings are built before fork so the child's char
    // pointers point into storage it already has.
    for (const auto& [k, v] : environment) env_strings.push_back(k + "=" + v);

    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The child runs from the source tree. A chdir failure exits with 127, the same code used
        // when exec fails.
        if (::chdir(source_dir().c_str()) != 0) _exit(127);
        // fork and execve keep the signal mask, so it is emptied here; otherwise signals blocked
        // in the test process would stay blocked in the program and stop() could not reach it.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // in_child runs after the redirection and chdir, and anything it sets that survives exec,
        // such as resource limits, applies to the program.
        if (in_child) in_child();
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env_strings) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        ::execve(cargv[0], cargv.data(), cenv.data());
        // _exit skips the atexit handlers and stdio buffers copied from the parent, which must not
        // run or be flushed twice.
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent has already closed its write ends, so read reaches end-of-file once the child and
    // anything it started close theirs; drain relies on that.
    m_out_fd = out_pipe[0];
    m_err_fd = err_pipe[0];
}

ReviewProcess::~ReviewProcess() {
    // m_status still -1 means wait() never reaped the child, so it is killed and reaped here,
    // leaving no zombie and no running server.
    if (m_status < 0 && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out_fd >= 0) ::close(m_out_fd);
    if (m_err_fd >= 0) ::close(m_err_fd);
}

void ReviewProcess::drain(int timeout_ms) {
    char buf[65536];
    std::vector<pollfd> fds;
    if (m_out_fd >= 0) fds.push_back({m_out_fd, POLLIN, 0});
    if (m_err_fd >= 0) fds.push_back({m_err_fd, POLLIN, 0});
    // A single poll covers the pipes still open. A timeout or error returns without reading
    // anything.
    if (fds.empty() || ::poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
    for (const pollfd& p : fds) {
        if (!p.revents) continue;
        // Each call does one read of up to 64 KiB per ready pipe. On hang-up revents is set and
        // read returns 0, so that pipe is closed and marked -1.
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        int& fd = p.fd == m_out_fd ? m_out_fd : m_err_fd;
        if (n <= 0) {
            ::close(fd);
            fd = -1;
        } else {
            (p.fd == m_out_fd ? m_out : m_err).append(buf, static_cast<size_t>(n));
        }
    }
}

bool ReviewProcess::wait_started() {
    // The three start lines get up to 120 s, drained in 100 ms polls.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t lines = 0;
        // Counts the complete lines read so far; three newlines mean the start banner is in.
        for (char c : m_out) lines += c == '\n';
        if (lines >= 3) break;
        // If stdout closed before three lines arrived, the program ended or shut its output, so
        // the answer is false.
        if (m_out_fd < 0) return false;
        drain(100);
    }
    m_lines.clear();
    size_t start = 0;
    // Splits only complete lines; a trailing partial line is left out of m_lines.
    for (size_t nl = m_out.find('\n'); nl != std::string::npos; nl = m_out.find('\n', start)) {
        m_lines.push_back(m_out.substr(start, nl - start));
        start = nl + 1;
    }
    if (m_lines.size() < 3) return false;
    // The port is the text after the last colon of the first line; for example, a first line
    // ending in ":8765" gives 8765.
    size_t colon = m_lines[0].rfind(':');
    m_port = std::stoi(m_lines[0].substr(colon + 1));
    // Started: the server is listening once it answers.
    for (int i = 0; i < 200; ++i) {
        // Makes up to 200 tries 50 ms apart (about 10 s). Any HTTP reply to /api/help, whatever
        // its status, counts as listening.
        httplib::Client client("127.0.0.1", m_port);
        if (client.Get("/api/help")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int ReviewProcess::stop(int signal_number) {
    ::kill(m_pid, signal_number);
    // Going through wait() means the output is fully collected before the exit status is read.
    return wait();
}

int ReviewProcess::wait() {
    while (m_out_fd >= 0 || m_err_fd >= 0) drain(1000);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // A normal exit gives its code and a kill gives 128 plus the signal number, as shells report
    // it; for example, SIGTERM (15) gives 143. Setting m_status also stops the destructor from
    // killing the child.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
}

std::vector<fs::path> ReviewProcess::upload_dirs() const {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(m_tmp.path())) {
        // rfind from position 0 tests for a prefix. Only top-level entries whose names start with
        // "tallowmere-review-" are kept.
        if (entry.path().filename().string().rfind("tallowmere-review-", 0) == 0) dirs.push_back(entry.path());
    }
    return dirs;
}

}  // namespace tallowmere::testing
