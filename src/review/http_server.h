#pragma once
// The review console's HTTP server: answers every request through a Router.
// The only place that knows the HTTP library.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "review/routes.h"

namespace tallowmere {

struct HttpServerSettings {
    std::string host = "127.0.0.1";
    int port = 0;
    // Connections are answered by a fixed set of threads; a browser keeps a
    // few open at once, and uploads and exports may take a while.
    size_t workers = 16;
    // Per read and per write on a connection.
    std::chrono::seconds read_timeout{10};
    std::chrono::seconds write_timeout{10};
    // How long an idle kept-alive connection waits for its next request.
    std::chrono::seconds keep_alive_timeout{5};
    // A request must arrive whole, and its answer be taken, within this time:
    // a client that sends a byte now and then holds a thread no longer.
    std::chrono::seconds request_deadline{60};
    // A folder of statements travels in one JSON body.
    size_t payload_limit = size_t(1) << 30;
    // When stopping, how long to wait for connections still being answered.
    std::chrono::milliseconds stop_grace{1000};
};

class HttpServer {
public:
    HttpServer(std::shared_ptr<const Router> router, HttpServerSettings settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket. Throws Error naming the address and the
    // system's reason.
    void bind();
    // The bound port.
    int port() const;
    // Accepts and answers until stop(); returns once the connections in
    // progress are done or the grace has passed (those are then left to run
    // out on their own, and the server's memory is kept for them).
    void run();
    // From any thread, also before run(), which then returns at once.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The Content-Security-Policy of an HTML page whose scripts and styles are
// all inline blocks: only those blocks (by their SHA-256), images from the
// console itself, fetches to the console itself, nothing else.
std::string inline_content_policy(std::string_view html);

}  // namespace tallowmere
