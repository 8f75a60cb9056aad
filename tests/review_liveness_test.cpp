// The review console stays up and stops when asked: clients that hang up in
// the middle of an answer, idle and slow connections, upload jobs and a
// plug-in that takes its time never end it or keep it from answering; an
// interrupt ends it promptly whatever it is doing. The real program runs as
// a child; the time bounds are generous liveness checks, not benchmarks.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "review_test_support.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ReviewProcess;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// A registry whose plug-in writes a marker file when its parse() starts and
// then sleeps `seconds`: the upload job is inside plug-in code meanwhile.
class SlowRegistry {
public:
    explicit SlowRegistry(double seconds) {
        testing::write_file(m_dir / "registry/slow/manifest.yaml",
                            "parser_id: slow\nversion: \"1\"\nconfidence_threshold: 0.5\n");
        testing::write_file(m_dir / "registry/slow/parser.py",
                            "import os, time\n\n\ndef detect(full_text):\n    return 1.0\n\n\n"
                            "def parse(full_text, source_file):\n"
                            "    open(os.path.join(os.environ['MARKER_DIR'], os.path.basename(source_file)), 'w').close()\n"
                            "    time.sleep(" + std::to_string(seconds) + ")\n"
                            "    return {'transactions': [{'post_date': '2026-03-02', 'description': 'Coffee', "
                            "'amount': -4.5}]}\n");
        fs::create_directories(m_dir / "markers");
    }
    std::string registry() const { return (m_dir / "registry").string(); }
    std::map<std::string, std::string> env() const { return {{"MARKER_DIR", (m_dir / "markers").string()}}; }
    // Waits until the plug-in has started on `name`.
    bool wait_for_plugin(const std::string& name) const {
        for (int i = 0; i < 2000; ++i) {
            if (fs::exists(m_dir / "markers" / name)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    TempDir m_dir;
};

json statement_upload(const std::string& name) {
    return json::array({testing::upload_item(
        name, testing::read_file(testing::source_dir() / "tests/fixtures/statements/tiny_2026_03.pdf"))});
}

std::string start_upload(httplib::Client& client, const json& files) {
    auto started = client.Post("/api/upload", json({{"files", files}}).dump(), "application/json");
    if (!started || started->status != 200) return "";
    return json::parse(started->body)["job_id"];
}

// A connected socket to the console.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string get_request(const std::string& path, int port) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Closes with a reset, as a client that goes away does.
void hang_up(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// How long GET /api/session takes on a fresh connection; its status too.
std::pair<int, Clock::duration> timed_session(int port) {
    httplib::Client client("127.0.0.1", port);
    const auto begin = Clock::now();
    auto reply = client.Get("/api/session");
    return {reply ? reply->status : -1, Clock::now() - begin};
}

// A ledger of `rows` rows as CSV: a session answer and exports of many megabytes.
std::string big_ledger(int rows) {
    std::string csv =
        "statement_start,statement_end,account_type,source_file,parser_id,parser_version,post_date,description,"
        "amount,balance,currency,category,note,row_confidence,review_flag,external_id,raw_line,file_confidence\r\n";
    for (int i = 0; i < rows; ++i) {
        csv += "2026-03-01,2026-03-31,checking,big.pdf,p,1,2026-03-02,Coffee shop number " + std::to_string(i) +
               " on the high street,-4.5,100.25,USD,,,0.9,no,,raw line " + std::to_string(i) + ",0.9\r\n";
    }
    return csv;
}

TEST(ReviewLiveness, ClientsThatHangUpMidAnswerDoNotEndTheConsole) {
    ReviewProcess review({"--no-open", "--registry", (testing::source_dir() / "parser_registry").string()});
    ASSERT_TRUE(review.wait_started()) << review.err();
    httplib::Client client("127.0.0.1", review.port());
    const std::string job = start_upload(client, json::array({testing::upload_item("big.csv", big_ledger(60000))}));
    ASSERT_FALSE(job.empty());
    json payload = json::object();
    for (int i = 0; i < 3000 && payload.value("status", "") != "completed"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        payload = json::parse(client.Get("/api/upload/jobs/" + job)->body);
    }
    ASSERT_EQ(payload["status"], "completed") << payload["error"];

    for (const std::string& path :
         std::vector<std::string>{"/api/session", "/api/export", "/api/export?format=xlsx", "/api/upload/jobs/" + job}) {
        for (int round = 0; round < 3; ++round) {
            int fd = connect_to(review.port());
            ASSERT_GE(fd, 0);
            const std::string request = get_request(path, review.port());
            ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
            // The answer has begun (the head and a first piece), then the client is gone.
            char head[4096];
            EXPECT_GT(::recv(fd, head, sizeof head, 0), 0) << path;
            hang_up(fd);
        }
        auto [status, elapsed] = timed_session(review.port());
        EXPECT_EQ(status, 200) << "after hanging up on " << path;
    }
    EXPECT_EQ(review.stop(SIGINT), 0) << review.err();
    EXPECT_NE(review.out().find("\nReview app stopped.\n"), std::string::npos);
}

// Idle kept-alive connections, slow clients and two upload jobs inside a
// slow plug-in together take fewer threads than the console has, so a new
// request is answered at once; the upload jobs hold no lock on the session
// while the plug-in runs.
TEST(ReviewLiveness, SessionAnswersWhileConnectionsIdleAndPluginsRun) {
    SlowRegistry slow(4.0);
    ReviewProcess review({"--no-open", "--registry", slow.registry()}, slow.env());
    ASSERT_TRUE(review.wait_started()) << review.err();
    const int port = review.port();

    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        const std::string request = "GET /api/help HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: keep-alive\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        EXPECT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
        idle.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> slow_clients;
    for (int i = 0; i < 3; ++i) {
        slow_clients.emplace_back([&, port] {
            int fd = connect_to(port);
            const std::string request = get_request("/api/session", port);
            for (size_t k = 0; !done && k < request.size() - 2; ++k) {
                if (::send(fd, &request[k], 1, MSG_NOSIGNAL) <= 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ::close(fd);
        });
    }

    httplib::Client client("127.0.0.1", port);
    const std::string first = start_upload(client, statement_upload("first.pdf"));
    const std::string second = start_upload(client, statement_upload("second.pdf"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(slow.wait_for_plugin("first.pdf") || slow.wait_for_plugin("second.pdf"));

    for (int i = 0; i < 3; ++i) {
        auto [status, elapsed] = timed_session(port);
        EXPECT_EQ(status, 200);
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << "GET /api/session waited while a plug-in ran";
        // The plug-in is still at work: the jobs have not completed.
        auto polled = json::parse(client.Get("/api/upload/jobs/" + first)->body);
        auto other = json::parse(client.Get("/api/upload/jobs/" + second)->body);
        EXPECT_TRUE(polled["status"] == "running" || other["status"] == "running");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    done = true;
    for (std::thread& t : slow_clients) t.join();
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(review.stop(SIGINT), 0) << review.err();
}

// The upload's rows are categorised while its statements are parsed, with
// the rules of the job's start; rules saved meanwhile are the ones its rows
// end with.
TEST(ReviewLiveness, RulesSavedDuringAnUploadCategoriseItsRows) {
    SlowRegistry slow(1.0);
    ReviewProcess review({"--no-open", "--registry", slow.registry()}, slow.env());
    ASSERT_TRUE(review.wait_started()) << review.err();
    httplib::Client client("127.0.0.1", review.port());
    const std::string job = start_upload(client, statement_upload("first.pdf"));
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(slow.wait_for_plugin("first.pdf"));
    auto saved = client.Post("/api/categories/editor/save",
                             json({{"name", "Treats"}, {"terms", {"coffee"}}, {"priority", 99}}).dump(), "application/json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    json done;
    for (int i = 0; i < 500; ++i) {
        done = json::parse(client.Get("/api/upload/jobs/" + job)->body);
        if (done["status"] != "running" && done["status"] != "queued") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(done["status"], "completed") << done.dump().substr(0, 500);
    EXPECT_EQ(done["session"]["files"][0]["rows"][0]["description"], "Coffee");
    EXPECT_EQ(done["session"]["files"][0]["rows"][0]["category"], "Treats");
    EXPECT_EQ(review.stop(SIGINT), 0) << review.err();
}

// An interrupt ends the console within two seconds, with the stop line and
// the upload directory removed: during an upload, during an export that a
// client takes slowly, and while a plug-in runs.
TEST(ReviewLiveness, InterruptEndsTheConsolePromptly) {
    enum class During { Upload, Export, Plugin };
    for (During during : {During::Upload, During::Export, During::Plugin}) {
        SlowRegistry slow(30.0);
        ReviewProcess review({"--no-open", "--registry", slow.registry()}, slow.env());
        ASSERT_TRUE(review.wait_started()) << review.err();
        httplib::Client client("127.0.0.1", review.port());
        int held = -1;
        if (during == During::Upload) {
            // A body of many megabytes, of which only half is sent.
            const std::string body = json({{"files", json::array({testing::upload_item("big.csv", big_ledger(80000))})}}).dump();
            held = connect_to(review.port());
            const std::string head = "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(review.port()) +
                                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n";
            ::send(held, head.data(), head.size(), MSG_NOSIGNAL);
            ::send(held, body.data(), body.size() / 2, MSG_NOSIGNAL);
        } else if (during == During::Export) {
            const std::string job = start_upload(client, json::array({testing::upload_item("big.csv", big_ledger(60000))}));
            json payload = json::object();
            for (int i = 0; i < 3000 && payload.value("status", "") != "completed"; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                payload = json::parse(client.Get("/api/upload/jobs/" + job)->body);
            }
            ASSERT_EQ(payload["status"], "completed");
            // The export is asked for and never read: the console is stuck
            // sending it once the socket's buffers are full.
            held = connect_to(review.port());
            const int small = 4096;
            ::setsockopt(held, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            const std::string request = get_request("/api/export?format=csv", review.port());
            ::send(held, request.data(), request.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            ASSERT_FALSE(start_upload(client, statement_upload("statement.pdf")).empty());
            ASSERT_TRUE(slow.wait_for_plugin("statement.pdf"));
        }
        const std::vector<fs::path> dirs = review.upload_dirs();
        ASSERT_EQ(dirs.size(), 1u);
        const auto begin = Clock::now();
        EXPECT_EQ(review.stop(SIGINT), 0) << review.err();
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2)) << static_cast<int>(during);
        EXPECT_TRUE(review.out().ends_with("\nReview app stopped.\n")) << review.out();
        EXPECT_FALSE(fs::exists(dirs[0])) << static_cast<int>(during);
        if (held >= 0) ::close(held);
    }
}

// A second console on a port that one already listens on is refused with
// the address-in-use error; the first one goes on answering.
TEST(ReviewLiveness, SecondConsoleOnTheSamePortIsRefused) {
    const std::string registry = (testing::source_dir() / "parser_registry").string();
    ReviewProcess first({"--no-open", "--registry", registry});
    ASSERT_TRUE(first.wait_started()) << first.err();
    ReviewProcess second({"--no-open", "--port", std::to_string(first.port()), "--registry", registry});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.err(), "Could not listen on 127.0.0.1:" + std::to_string(first.port()) +
                                ": [Errno 98] Address already in use\n");
    EXPECT_TRUE(second.upload_dirs().empty());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(timed_session(first.port()).first, 200);
    EXPECT_EQ(first.stop(SIGINT), 0);
}

}  // namespace
}  // namespace tallowmere
