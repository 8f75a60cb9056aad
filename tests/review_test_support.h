#pragma once
// Helpers for the review console's tests: a live server in this process on a
// free loopback port, a small HTTP client over it, the bundled statements
// parsed once, and the real `tallowmere review` program run as a child.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/categories.h"
#include "core/registry.h"
#include "model/models.h"
#include "review/http_server.h"
#include "review/review_app.h"
#include "review/session.h"
#include "test_support.h"

namespace tallowmere::testing {

// The bundled plug-ins and the bundled statements (examples/statements)
// parsed with them, loaded once for the whole test binary.
const std::vector<LoadedParser>& bundled_parsers();
const std::vector<FileParseResultDetails>& bundled_results();
std::vector<std::string> bundled_statement_paths();

// A session of the bundled statements with the built-in rules.
ReviewSession bundled_session();

struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// A review server running in this process on a free port of 127.0.0.1, with
// its own upload directory and user rule directory (never the real home's).
class LiveServer {
public:
    explicit LiveServer(ReviewSession session = bundled_session(), HttpServerSettings settings = HttpServerSettings(),
                        std::optional<std::string> category_registry_dir = std::nullopt);
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    int port() const { return m_port; }
    ReviewState& state() { return *m_state; }
    const std::string& upload_dir() const { return m_state->upload_dir; }
    const std::filesystem::path& user_dir() const { return m_user_dir; }

    Reply get(const std::string& path, const httplib::Headers& headers = {}) const;
    Reply post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) const;
    Reply post_json(const std::string& path, const nlohmann::json& body, const httplib::Headers& headers = {}) const {
        return post(path, body.dump(), headers);
    }
    Reply del(const std::string& path, const httplib::Headers& headers = {}) const;
    Reply send(const std::string& method, const std::string& path, const std::string& body,
               const httplib::Headers& headers) const;
    // The session document as the API gives it.
    nlohmann::json session() const { return get("/api/session").json(); }

    // Starts an upload and follows it until the job has ended; the final
    // payload.
    nlohmann::json upload(const nlohmann::json& files) const;
    nlohmann::json wait_for_job(const std::string& job_id) const;

private:
    TempDir m_home;
    std::filesystem::path m_user_dir;
    std::shared_ptr<ReviewState> m_state;
    std::unique_ptr<ReviewServer> m_server;
    std::thread m_thread;
    int m_port = 0;
};

// {"name": name, "content": Base64 of bytes}.
nlohmann::json upload_item(const std::string& name, const std::string& bytes);

// Sends raw bytes on a fresh connection and returns everything the server
// answers before it closes the connection or `wait_ms` pass.
std::string raw_exchange(int port, const std::string& request, int wait_ms = 2000);

// `tallowmere review ...` as a child process, with HOME and TMPDIR of its own.
class ReviewProcess {
public:
    // `in_child` runs in the child just before the program starts (limits).
    ReviewProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                  void (*in_child)() = nullptr);
    ~ReviewProcess();

    // Waits for the three start lines (false when the program ended first).
    bool wait_started();
    int port() const { return m_port; }
    const std::vector<std::string>& lines() const { return m_lines; }
    // Sends the signal and waits for the exit status; collects the output.
    int stop(int signal_number);
    // Waits for the program to end by itself.
    int wait();
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }
    const std::filesystem::path& home() const { return m_home.path(); }
    const std::filesystem::path& tmp() const { return m_tmp.path(); }
    // The tallowmere-review-* directories in its temporary directory.
    std::vector<std::filesystem::path> upload_dirs() const;

private:
    void drain(int timeout_ms);

    TempDir m_home;
    TempDir m_tmp;
    pid_t m_pid = -1;
    int m_out_fd = -1;
    int m_err_fd = -1;
    std::string m_out;
    std::string m_err;
    std::vector<std::string> m_lines;
    int m_port = 0;
    int m_status = -1;
};

}  // namespace tallowmere::testing
