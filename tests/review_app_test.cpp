// The review console as a whole: the `review` command from start to stop,
// the page, logo and documents, the request gate, limits, and requests from
// several clients at once.
#include "review/review_app.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "base/base64.h"
#include "review/documents.h"
#include "review_test_support.h"

namespace tallowmere {
namespace {

using nlohmann::json;
using testing::LiveServer;
using testing::Reply;
using testing::ReviewProcess;
namespace fs = std::filesystem;

// Paths into the source tree: the parser registry and the bundled example statements that the
// start-up tests load.
std::string registry() { return (testing::source_dir() / "parser_registry").string(); }
std::string statements() { return (testing::source_dir() / "examples" / "statements").string(); }

// ---- the command from start to stop ----

TEST(ReviewCommand, StartsServesAndStopsOnInterrupt) {
    // Port 0 lets the console take any free port, and ReviewProcess reads the port it reports;
    // --no-open keeps the browser from opening.
    ReviewProcess review({"--no-open", "--port", "0", "--registry", registry(), statements()});
    ASSERT_TRUE(review.wait_started()) << review.out() << review.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(review.port()) + "/";
    // Start-up writes exactly three lines to stdout and nothing to stderr.
    ASSERT_EQ(review.lines().size(), 3u);
    EXPECT_EQ(review.lines()[0], "Review app running at: " + url);
    EXPECT_EQ(review.lines()[1], "Open API docs at:      " + url + "docs");
    EXPECT_EQ(review.lines()[2], "Press Ctrl+C to stop.");
    EXPECT_EQ(review.err(), "");
    // One upload directory exists while the console runs, and stopping must remove it.
    ASSERT_EQ(review.upload_dirs().size(), 1u);
    const fs::path upload_dir = review.upload_dirs()[0];

    httplib::Client client("127.0.0.1", review.port());
    auto session = client.Get("/api/session");
    ASSERT_TRUE(session);
    json document = json::parse(session->body);
    // The input directory is parsed at start-up, so the session already holds one file per bundled
    // statement.
    EXPECT_EQ(document["summary"]["total_files"], testing::bundled_statement_paths().size());

    // The page: the three placeholders replaced, the version last.
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    for (const char* placeholder : {"__INLINE_CSS__", "__INLINE_JS__", "__APP_VERSION__"}) {
        EXPECT_EQ(page->body.find(placeholder), std::string::npos) << placeholder;
    }
    const std::string css = testing::read_file(testing::source_dir() / "web" / "review_app.css");
    // The stylesheet is inlined: its first 40 characters appear in the page.
    EXPECT_NE(page->body.find(css.substr(0, 40)), std::string::npos);
    // The page's own policy lets its scripts connect only to the console itself.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("connect-src 'self'"), std::string::npos);

    // No release version is recorded in the build directory.
    auto docs = client.Get("/docs");
    ASSERT_TRUE(docs);
    EXPECT_NE(docs->body.find("Version dev"), std::string::npos);
    auto openapi = client.Get("/openapi.json");
    ASSERT_TRUE(openapi);
    // The OpenAPI description carries the same fallback version as the docs page.
    EXPECT_EQ(json::parse(openapi->body)["info"]["version"], "dev");

    auto logo = client.Get("/logo.svg");
    auto favicon = client.Get("/favicon.svg");
    ASSERT_TRUE(logo && favicon);
    EXPECT_EQ(logo->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_EQ(favicon->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_EQ(logo->body, testing::read_file(testing::source_dir() / "web" / "logo.svg"));
    // The favicon route serves the logo's bytes.
    EXPECT_EQ(favicon->body, logo->body);

    // README and help beside the program.
    auto readme = client.Get("/api/readme");
    ASSERT_TRUE(readme);
    json readme_answer = json::parse(readme->body);
    EXPECT_EQ(readme_answer["content"], testing::read_file(testing::source_dir() / "README.md"));
    // The README comes back both raw and rendered; rfind from position 0 checks that the rendered
    // HTML starts with the heading.
    EXPECT_EQ(readme_answer["rendered_html"].get<std::string>().rfind("<h1>Tallowmere</h1>", 0), 0u);
    auto help = client.Get("/api/help");
    ASSERT_TRUE(help);
    EXPECT_EQ(json::parse(help->body)["content"],
              testing::read_file(testing::source_dir() / "docs" / "REVIEW_APP_HELP.md"));

    // SIGINT ends the process with status 0 and puts the closing line last on stdout; 21 is that
    // line's length including both newlines.
    EXPECT_EQ(review.stop(SIGINT), 0) << review.err();
    EXPECT_EQ(review.out().substr(review.out().size() - 21), "\nReview app stopped.\n");
    // The upload directory is gone once the process has exited.
    EXPECT_FALSE(fs::exists(upload_dir));
    EXPECT_EQ(review.err(), "");
}

TEST(ReviewCommand, StoppingWhileAnUploadRunsRemovesTheUploadDirectory) {
    ReviewProcess review({"--no-open", "--registry", registry()});
    ASSERT_TRUE(review.wait_started()) << review.err();
    json files = json::array();
    // Twelve copies of every bundled statement make the job long enough to be caught part-way
    // through.
    for (int copy = 0; copy < 12; ++copy) {
        for (const std::string& path : testing::bundled_statement_paths()) {
            files.push_back(testing::upload_item("copy" + std::to_string(copy) + "_" + fs::path(path).filename().string(),
                                                 testing::read_file(path)));
        }
    }
    httplib::Client client("127.0.0.1", review.port());
    auto started = client.Post("/api/upload", json({{"files", files}}).dump(), "application/json");
    ASSERT_TRUE(started && started->status == 200);
    const std::string job = json::parse(started->body)["job_id"].get<std::string>();
    json payload;
    // Polls up to 400 times at 10 ms intervals, until the job has prepared at least one file or
    // has ended; the stop must arrive while it still runs.
    for (int i = 0; i < 400; ++i) {
        payload = json::parse(client.Get("/api/upload/jobs/" + job)->body);
        const bool under_way = payload["status"] == "running" && payload["prepared_files"].get<int>() > 0;
        if (under_way || payload["status"] == "completed" || payload["status"] == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(payload["status"], "running") << "the job ended before the stop: make it longer";
    const std::vector<fs::path> dirs = review.upload_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    // Stopping in the middle of a job still exits 0, and the upload directory is removed even
    // though the job had not finished.
    EXPECT_EQ(review.stop(SIGINT), 0) << review.err();
    EXPECT_FALSE(fs::exists(dirs[0]));
    EXPECT_EQ(review.out().substr(review.out().size() - 21), "\nReview app stopped.\n");
}

TEST(ReviewCommand, EmptySessionWithTheBuiltInCategoriesAndAChosenPort) {
    // A port that is free now.
    int probe = probe_free_port("127.0.0.1");
    ReviewProcess review({"--no-open", "--port", std::to_string(probe), "--registry", registry()});
    ASSERT_TRUE(review.wait_started()) << review.err();
    // The requested port is the port the console uses.
    EXPECT_EQ(review.port(), probe);
    httplib::Client client("127.0.0.1", probe);
    // Started with no input path, the session has no files but already lists the built-in
    // categories, in alphabetical order.
    json document = json::parse(client.Get("/api/session")->body);
    EXPECT_EQ(document["files"], json::array());
    EXPECT_EQ(document["categories"],
              json::array({"Entertainment", "Fees & Interest", "Food & Dining", "Healthcare", "Income", "Investments",
                           "Mortgage & Rent", "Shopping", "Subscriptions", "Transfers", "Transportation", "Travel",
                           "Utilities"}));
    // SIGTERM stops it the same way.
    EXPECT_EQ(review.stop(SIGTERM), 0);
    // After a SIGTERM stop no upload directory remains.
    EXPECT_TRUE(review.upload_dirs().empty());
}

TEST(ReviewCommand, RefusalsComeBeforeAnythingIsCreated) {
    testing::TempDir empty_registry;
    testing::TempDir no_pdfs;
    testing::write_file(no_pdfs / "notes.txt", "x");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // Each refusal exits with status 2, writes one line to stderr and nothing to stdout, and
    // creates no upload directory. The first case gives an empty registry and a missing input
    // together, which shows the registry is checked first.
    const Case cases[] = {
        {"empty_registry_before_missing_input",
         {"--registry", empty_registry.path().string(), "/nonexistent/input"},
         "No parsers found in registry: " + empty_registry.path().string() + "\n"},
        {"missing_input", {"--registry", registry(), "/nonexistent/input"}, "Input path not found: /nonexistent/input\n"},
        {"no_pdfs", {"--registry", registry(), no_pdfs.path().string()}, "No PDF files found.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--no-open"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ReviewProcess review(args);
        EXPECT_EQ(review.wait(), 2) << c.name;
        EXPECT_EQ(review.err(), c.message) << c.name;
        EXPECT_EQ(review.out(), "") << c.name;
        EXPECT_TRUE(review.upload_dirs().empty()) << c.name;
    }
}

TEST(ReviewCommand, PortTakenEndsWithStatusOneAndRemovesTheUploadDirectory) {
    // A loopback socket bound to port 0 and listening holds a port the kernel picked; getsockname
    // then reads that port back.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ReviewProcess review({"--no-open", "--port", std::to_string(port), "--registry", registry()});
    // The console cannot bind the occupied port, so the command exits 1.
    EXPECT_EQ(review.wait(), 1);
    ::close(fd);
    // The running line is printed before the bind fails, so stdout starts with it. The bind error
    // reaches stderr, and no upload directory is left.
    EXPECT_EQ(review.out().rfind("Review app running at: http://127.0.0.1:" + std::to_string(port) + "/\n", 0), 0u);
    EXPECT_NE(review.err().find("Address already in use"), std::string::npos) << review.err();
    EXPECT_TRUE(review.upload_dirs().empty());
}

TEST(ReviewCommand, NonLoopbackBindAddressIsWarnedAbout) {
    // A documentation address: nothing here can bind it, so the command ends
    // at the port probe, after the warning, without leaving a directory.
    ReviewProcess review({"--no-open", "--registry", registry()}, {{"TALLOWMERE_BIND_HOST", "192.0.2.1"}});
    EXPECT_EQ(review.wait(), 1);
    EXPECT_NE(review.err().find("192.0.2.1"), std::string::npos) << review.err();
    EXPECT_NE(review.err().find("anyone who can reach it can read and change the session"), std::string::npos);
    EXPECT_EQ(review.out(), "");
    EXPECT_TRUE(review.upload_dirs().empty());
}

TEST(ReviewCommand, BindHostIsUsedAsWritten) {
    // localhost counts as loopback, so there is no warning, and the URL shows the host exactly as
    // given.
    ReviewProcess review({"--no-open", "--registry", registry()}, {{"TALLOWMERE_BIND_HOST", "localhost"}});
    ASSERT_TRUE(review.wait_started()) << review.err();
    EXPECT_EQ(review.lines()[0], "Review app running at: http://localhost:" + std::to_string(review.port()) + "/");
    EXPECT_EQ(review.err(), "");
    EXPECT_EQ(review.stop(SIGINT), 0);
}

TEST(ReviewCommand, OpensTheBrowserUnlessAskedNotTo) {
    testing::TempDir bin;
    const fs::path record = bin / "opened.txt";
    // A script named xdg-open, placed first on PATH, writes its arguments to a file; that file
    // records whether the browser was asked to open, and with which URL.
    testing::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = bin.path().string() + ":" + std::getenv("PATH");
    for (bool no_open : {true, false}) {
        // The record is cleared before each run, so a file left over from the other run cannot
        // satisfy the check.
        fs::remove(record);
        std::vector<std::string> args{"--registry", registry()};
        if (no_open) args.push_back("--no-open");
        ReviewProcess review(args, {{"PATH", path}, {"DISPLAY", ":99"}});
        ASSERT_TRUE(review.wait_started()) << review.err();
        const std::string url = "http://127.0.0.1:" + std::to_string(review.port()) + "/\n";
        if (!no_open) {
            // The record may appear only after start-up is reported, so the check waits up to 100
            // times at 50 ms intervals.
            for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // echo adds a newline, so the record holds the URL followed by \n.
            EXPECT_EQ(testing::read_file(record), url);
        }
        EXPECT_EQ(review.stop(SIGINT), 0);
        if (no_open) {
            // With --no-open the script never ran.
            EXPECT_FALSE(fs::exists(record));
        }
    }
    // No browser at all: the console runs the same.
    ReviewProcess without({"--registry", registry()}, {{"PATH", "/nonexistent"}, {"DISPLAY", ":99"}});
    ASSERT_TRUE(without.wait_started()) << without.err();
    EXPECT_EQ(without.stop(SIGINT), 0);
}

// ---- the request gate ----

TEST(ReviewSecurity, RefusedRequestsLeaveTheStateUnchanged) {
    LiveServer server;
    // Snapshot of the session; every refused request must leave the session equal to it.
    const json before = server.session();
    const std::string row = before["files"][0]["rows"][0]["row_id"].get<std::string>();
    const std::string own = "127.0.0.1:" + std::to_string(server.port());
    // A note change on the first row; every case sends this body.
    const std::string update = json({{"row_id", row}, {"note", "changed"}}).dump();
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // Each of these gets 403: a Host naming another site (even on a read), or an Origin that is
    // foreign, the literal null, the console's own host under https, or another port, or a
    // Sec-Fetch-Site of cross-site. OPTIONS, PUT and PATCH get 405, so no preflight is answered.
    const Case cases[] = {
        {"rebound_host", "POST", "/api/rows/update", {{"Host", "attacker.example:" + std::to_string(server.port())}}, 403},
        {"rebound_host_read", "GET", "/api/session", {{"Host", "attacker.example"}}, 403},
        {"foreign_origin", "POST", "/api/rows/update", {{"Origin", "http://attacker.example"}}, 403},
        {"null_origin", "POST", "/api/rows/update", {{"Origin", "null"}}, 403},
        {"https_origin", "POST", "/api/rows/update", {{"Origin", "https://" + own}}, 403},
        {"other_port_origin", "POST", "/api/rows/update", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"cross_site_fetch", "POST", "/api/rows/update", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"clear_cross_site", "DELETE", "/api/session", {{"Origin", "http://attacker.example"}}, 403},
        {"options", "OPTIONS", "/api/rows/update", {{"Origin", "http://" + own}}, 405},
        {"put", "PUT", "/api/rows/update", {}, 405},
        {"patch", "PATCH", "/api/session", {}, 405},
    };
    for (const Case& c : cases) {
        Reply reply = server.send(c.method, c.path, update, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // No answer, refused or not, grants cross-origin access, and each one carries nosniff.
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "") << c.name;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << c.name;
        if (c.status == 403) {
            // A 403 body is JSON with a detail field.
            EXPECT_NE(reply.body.find("\"detail\""), std::string::npos) << c.name;
        }
        EXPECT_EQ(server.session(), before) << c.name;
    }
    // Empty and duplicated Host headers, which a client library would not
    // send, on a raw connection.
    const std::string body = update;
    // An empty Host, the same Host sent twice, and no Host at all are each refused with 403.
    for (const std::string& hosts : {std::string("Host: \r\n"), "Host: " + own + "\r\nHost: " + own + "\r\n",
                                     std::string("")}) {
        // The request is written by hand, with a Content-Length that matches the JSON body
        // exactly.
        std::string request = "POST /api/rows/update HTTP/1.1\r\n" + hosts +
                              "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
        std::string answer = testing::raw_exchange(server.port(), request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << hosts << answer.substr(0, 100);
        EXPECT_EQ(server.session(), before);
    }
    // The console's own page, and clients that send no Origin, are served.
    Reply same = server.post("/api/rows/update", update, {{"Origin", "http://" + own}, {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(same.status, 200);
    // Host is matched without regard to case.
    Reply localhost = server.get("/api/session", {{"Host", "LOCALHOST:" + std::to_string(server.port())}});
    EXPECT_EQ(localhost.status, 200);
    // A bracketed IPv6 loopback Host is accepted even with a port other than the server's, unlike
    // an Origin with another port.
    Reply v6 = server.get("/api/session", {{"Host", "[::1]:9"}});
    EXPECT_EQ(v6.status, 200);
}

TEST(ReviewSecurity, AnswersCarryProtectiveHeaders) {
    LiveServer server;
    // Every answer carries these headers, including a 404 and the HTML page.
    for (const char* path : {"/api/session", "/docs", "/api/nothing", "/"}) {
        Reply reply = server.get(path);
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(reply.header("Cache-Control"), "no-store") << path;
        EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer") << path;
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << path;
    }
    Reply docs = server.get("/docs");
    const std::string policy = docs.header("Content-Security-Policy");
    // The docs page runs no script and admits its styles only by hash.
    EXPECT_EQ(policy.rfind("default-src 'none'; script-src 'none'; style-src 'sha256-", 0), 0u) << policy;
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
}

TEST(ReviewSecurity, PagePolicyAdmitsExactlyTheInlineBlocks) {
    // Two style blocks, one with an upper-case tag and an attribute, and two scripts, one of which
    // only loads a file and has no inline text.
    const std::string html = "<html><head><style>a{}</style><STYLE media=x>b{}</STYLE></head>"
                             "<body><script>run()</script><script src=\"/x.js\"></script></body></html>";
    const std::string policy = inline_content_policy(html);
    // SHA-256 in Base64 of the blocks' text, as a browser computes it.
    testing::CommandResult oracle = testing::run_python(
        "import base64, hashlib\n"
        "for t in ['run()', 'a{}', 'b{}']:\n"
        "    print(base64.b64encode(hashlib.sha256(t.encode()).digest()).decode())\n");
    ASSERT_EQ(oracle.exit_code, 0);
    std::vector<std::string> digests;
    size_t start = 0;
    // Splits Python's output into one digest per line, in the order printed.
    for (size_t nl = oracle.out.find('\n'); nl != std::string::npos; nl = oracle.out.find('\n', start)) {
        digests.push_back(oracle.out.substr(start, nl - start));
        start = nl + 1;
    }
    ASSERT_EQ(digests.size(), 3u);
    // Only run() is hashed among the scripts, and both style blocks are hashed in document order;
    // the rest of the policy is fixed text.
    EXPECT_EQ(policy, "default-src 'none'; script-src 'sha256-" + digests[0] + "'; style-src 'sha256-" + digests[1] +
                          "' 'sha256-" + digests[2] +
                          "'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                          "frame-ancestors 'none'");
}

// ---- limits and failures ----

TEST(ReviewLimits, BodyOverTheLimitIs413WithADetail) {
    HttpServerSettings settings;
    // A 1 MiB limit, with a body 10 bytes over it.
    settings.payload_limit = 1 << 20;
    LiveServer server(testing::bundled_session(), settings);
    const json before = server.session();
    Reply big = server.post("/api/upload", std::string((1 << 20) + 10, ' '));
    EXPECT_EQ(big.status, 413);
    // The detail states the limit in MiB.
    EXPECT_EQ(big.json(), json({{"detail", "Request body is larger than the limit of 1 MiB."}}));
    EXPECT_EQ(server.session(), before);
    // The server keeps serving after the refusal.
    EXPECT_EQ(server.get("/api/session").status, 200);
}

TEST(ReviewLimits, SlowClientHoldsAThreadOnlyUntilItsDeadline) {
    HttpServerSettings settings;
    // A two-second deadline and two worker threads, so the slow client can hold at most one of
    // them.
    settings.request_deadline = std::chrono::seconds(2);
    settings.workers = 2;
    LiveServer server(testing::bundled_session(), settings);
    std::atomic<bool> closed{false};
    std::thread slow([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // A request whose header never ends: one byte every 100 ms, cycling through these bytes,
        // for up to 400 bytes, about 40 seconds.
        const std::string request = "GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (int i = 0; i < 400 && !closed; ++i) {
            // MSG_NOSIGNAL turns a send on a closed socket into an error instead of a SIGPIPE that
            // would end the test. A failed send means the server hung up.
            if (::send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL) <= 0) closed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(fd);
    });
    // The other thread keeps answering meanwhile.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(server.get("/api/help").status, 200);
    slow.join();
    // The server must have closed the connection before all 400 bytes were sent.
    EXPECT_TRUE(closed) << "the slow connection was never ended";
    // Afterwards the server still answers.
    EXPECT_EQ(server.get("/api/session").status, 200);
}

TEST(ReviewFailures, MissingAssetsFailOnlyTheirRequest) {
    // The test binary has no web/ beside it.
    LiveServer server;
    for (const char* path : {"/", "/logo.svg", "/favicon.svg"}) {
        Reply reply = server.get(path);
        // Each asset that cannot be read fails only its own request, with a plain-text 500.
        EXPECT_EQ(reply.status, 500) << path;
        EXPECT_EQ(reply.body, "Internal Server Error") << path;
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << path;
    }
    EXPECT_EQ(server.get("/api/session").status, 200);
    // Nor a README: still 200, with the reason.
    json readme = server.get("/api/readme").json();
    EXPECT_EQ(readme["content"].get<std::string>().rfind("Unable to load README.md: [Errno 2] No such file or directory: '", 0),
              0u);
    EXPECT_EQ(readme["rendered_html"].get<std::string>().rfind("<p>Unable to load README.md: [Errno 2]", 0), 0u);
    json help = server.get("/api/help").json();
    // Without its file, help falls back to the built-in default text.
    EXPECT_EQ(help["content"], default_help_markdown());
    EXPECT_EQ(help["rendered_html"].get<std::string>().rfind("<h1>Tallowmere Help</h1>\n<p>Welcome", 0), 0u);
}

TEST(ReviewPage, RenderingReplacesPlaceholdersInOrder) {
    testing::TempDir web;
    // The CSS holds the JS marker and the JS holds the version marker, so the result shows the
    // order: CSS goes in first, then JS, then the version everywhere. The CRLF ending comes out as
    // a single LF.
    testing::write_file(web / "review_app.html", "<style>__INLINE_CSS__</style><script>__INLINE_JS__</script>v=__APP_VERSION__\r\n");
    testing::write_file(web / "review_app.css", "/* __INLINE_JS__ */");
    testing::write_file(web / "review_app.js", "const v = '__APP_VERSION__';");
    EXPECT_EQ(render_review_html_from(web.path().string(), "1.2.3"),
              "<style>/* const v = '1.2.3'; */</style><script>const v = '1.2.3';</script>v=1.2.3\n");
    fs::remove(web / "review_app.js");
    // Rendering throws when any one of the three files is missing.
    EXPECT_THROW(render_review_html_from(web.path().string(), "1"), std::exception);
}

TEST(ReviewApp, DescriptionListsEveryApiRouteTheServerServes) {
    LiveServer server;
    json spec = server.get("/openapi.json").json();
    EXPECT_EQ(spec["info"]["title"], "Tallowmere Review API");
    EXPECT_EQ(spec["info"]["description"],
              "Local-only review console for parser matches, diagnostics, categorisation, and exports.");
    // The fifteen API routes, written as METHOD path; the OpenAPI description, the router and the
    // docs page must all list this same set.
    const std::set<std::string> expected = {
        "GET /api/session", "DELETE /api/session", "GET /api/categories/editor", "GET /api/readme",
        "GET /api/help", "GET /api/export", "POST /api/upload", "GET /api/upload/jobs/{job_id}",
        "POST /api/files/unload", "POST /api/categories", "POST /api/rows/update",
        "POST /api/rows/apply-category-rule", "POST /api/categories/save-rule", "POST /api/categories/editor/save",
        "POST /api/categories/editor/delete"};
    std::set<std::string> listed;
    for (auto& [path, methods] : spec["paths"].items()) {
        for (auto& [method, operation] : methods.items()) {
            std::string upper = method;
            // OpenAPI keys its methods in lower case, so they are upper-cased before comparing.
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            listed.insert(upper + " " + path);
        }
    }
    EXPECT_EQ(listed, expected);
    std::set<std::string> routed;
    // The route table is built on the live server's state through a shared_ptr whose deleter does
    // nothing, so the table never frees state the server owns.
    for (const Route& route : build_review_app(std::shared_ptr<ReviewState>(&server.state(), [](ReviewState*) {}))) {
        if (route.path.rfind("/api/", 0) == 0) routed.insert(route.method + " " + route.path);
    }
    EXPECT_EQ(routed, expected);
    auto export_parameters = spec["paths"]["/api/export"]["get"]["parameters"];
    // The export operation documents nine query parameters.
    EXPECT_EQ(export_parameters.size(), 9u);
    std::string docs = server.get("/docs").body;
    for (const std::string& route : expected) {
        std::string path = route.substr(route.find(' ') + 1);
        EXPECT_NE(docs.find(path), std::string::npos) << path;
    }
    // An unknown path gets 404; a known path with a method it does not serve gets 405.
    EXPECT_EQ(server.get("/api/nothing").status, 404);
    EXPECT_EQ(server.send("POST", "/api/session", "{}", {}).status, 405);
}

TEST(ReviewApp, LoopbackAddresses) {
    // Any 127.x address, localhost in any case, and ::1 with or without brackets all count as
    // loopback.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "LocalHost", "::1", "[::1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    // The wildcard addresses, a private address, a domain name and the empty string do not count
    // as loopback.
    for (const char* host : {"0.0.0.0", "192.168.1.2", "::", "example.com", ""}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

// ---- several clients at once ----

// Edits, uploads and reads from several threads end in the document that the
// same operations give one after another: every change is whole.
TEST(ReviewConcurrency, ParallelClientsGiveTheSequentialDocument) {
    const ReviewSession start = testing::bundled_session();
    // The starting document, read from a server that is discarded straight away, supplies the row
    // ids to edit.
    const json initial = [&] {
        LiveServer probe(start);
        return probe.session();
    }();
    // Edits on the first two files, each thread its own rows; uploads of
    // statements from another thread, one after another; categories added.
    std::vector<std::pair<std::string, json>> notes, categories, names;
    for (const json& row : initial["files"][0]["rows"]) {
        notes.push_back({"/api/rows/update", {{"row_id", row["row_id"]}, {"note", "seen " + row["row_id"].get<std::string>()}}});
    }
    for (const json& row : initial["files"][1]["rows"]) {
        categories.push_back({"/api/rows/update", {{"row_id", row["row_id"]}, {"category", "Checked"}}});
    }
    // Twenty new categories, added in order by a single thread.
    for (int i = 0; i < 20; ++i) names.push_back({"/api/categories", {{"name", "Tag " + std::to_string(i)}}});
    std::vector<json> uploads;
    // Two bundled statements are uploaded again under new names, each as its own single-file
    // upload.
    for (const char* name : {"card_2026_02.pdf", "brokerage_2026_02.pdf"}) {
        json item = testing::upload_item(std::string("again_") + name,
                                         testing::read_file(testing::source_dir() / "examples" / "statements" / name));
        uploads.push_back(json::array({item}));
    }

    // Runs one list of edits in order; every edit must succeed.
    auto run_edits = [](LiveServer& server, const std::vector<std::pair<std::string, json>>& edits) {
        for (const auto& [path, body] : edits) EXPECT_EQ(server.post_json(path, body).status, 200) << body;
    };
    auto run_uploads = [&](LiveServer& server) {
        // Each upload's job must end completed.
        for (const json& files : uploads) EXPECT_EQ(server.upload(files)["status"], "completed");
    };

    // The same operations, run one after another, give the document that the parallel run must
    // reach.
    LiveServer sequential(start);
    run_edits(sequential, notes);
    run_edits(sequential, categories);
    run_edits(sequential, names);
    run_uploads(sequential);
    const json expected = sequential.session();

    LiveServer parallel(start);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // While the writers run, a reader checks that each snapshot is whole: total rows equal the sum
    // of the files' row counts, and total files equal the number of files.
    std::thread reader([&] {
        while (!done) {
            json document = parallel.session();
            int64_t rows = 0;
            for (const json& file : document["files"]) rows += file["row_count"].get<int64_t>();
            EXPECT_EQ(document["summary"]["total_rows_exported"].get<int64_t>(), rows);
            EXPECT_EQ(document["summary"]["total_files"].get<size_t>(), document["files"].size());
            ++reads;
        }
    });
    // Four writers each run their own list in order, so only the interleaving between lists
    // differs from the sequential run.
    std::vector<std::thread> writers;
    writers.emplace_back([&] { run_edits(parallel, notes); });
    writers.emplace_back([&] { run_edits(parallel, categories); });
    writers.emplace_back([&] { run_edits(parallel, names); });
    writers.emplace_back([&] { run_uploads(parallel); });
    for (std::thread& t : writers) t.join();
    done = true;
    reader.join();
    // The reader must have checked at least one snapshot.
    EXPECT_GT(reads.load(), 0);
    // Interleaving does not change the final document.
    EXPECT_EQ(parallel.session(), expected);
}

}  // namespace
}  // namespace tallowmere
