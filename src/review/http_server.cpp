// The one file that includes cpp-httplib (and, through it, OpenSSL's hashes).
#include "review/http_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/error.h"
#include "base/file_io.h"
#include "review/json_out.h"

namespace tallowmere {

namespace {

using Clock = std::chrono::steady_clock;

// The connection threads. Unlike the library's own pool, stopping waits for
// busy threads only for a grace period: an idle kept-alive connection or a
// slow client must not hold the program up after the user stopped it.
class WorkerPool : public httplib::TaskQueue {
public:
    WorkerPool(size_t count, std::chrono::milliseconds grace, std::atomic<bool>& abandoned)
        : m_shared(std::make_shared<Shared>()), m_grace(grace), m_abandoned(abandoned) {
        m_shared->alive = count;
        for (size_t i = 0; i < count; ++i) m_threads.emplace_back(work, m_shared);
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->jobs.push_back(std::move(fn));
        }
        m_shared->ready.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->shutdown = true;
        }
        m_shared->ready.notify_all();
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        bool all_done = m_shared->finished.wait_for(lock, m_grace, [&] { return m_shared->alive == 0; });
        lock.unlock();
        for (std::thread& t : m_threads) {
            if (all_done) t.join();
            else t.detach();
        }
        m_threads.clear();
        if (!all_done) m_abandoned = true;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::condition_variable finished;
        std::deque<std::function<void()>> jobs;
        bool shutdown = false;
        size_t alive = 0;
    };

    // Takes connections until the pool is shut down and none is left.
    static void work(std::shared_ptr<Shared> shared) {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(shared->mutex);
                shared->ready.wait(lock, [&] { return shared->shutdown || !shared->jobs.empty(); });
                if (shared->jobs.empty()) break;
                job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
            }
            job();
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (--shared->alive == 0) shared->finished.notify_all();
    }

    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    std::chrono::milliseconds m_grace;
    std::atomic<bool>& m_abandoned;
};

std::string peer_key(const std::string& address, int port) { return address + " " + std::to_string(port); }

// The peer of a connected socket as the library reports it in a request.
bool socket_peer(int fd, std::string& key) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    key = peer_key(text, port);
    return true;
}

int socket_local_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return -1;
}

// Ends connections that take longer than the deadline to deliver a request
// or to take an answer. The library's timeouts hold per read and per write,
// so a client that sends a byte every few seconds would otherwise keep a
// thread for ever. Connections are found among the process's sockets by
// their local port; time spent in a handler does not count.
class ConnectionWatch {
public:
    explicit ConnectionWatch(std::chrono::seconds deadline) : m_deadline(deadline) {}

    void handling(const std::string& key, bool busy) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& e = m_entries[key];
        e.busy = busy;
        e.since = Clock::now();
    }

    void scan(int listen_fd, int port) {
        std::map<int, std::string> sockets;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (dirent* entry = ::readdir(dir)) {
                char* end = nullptr;
                long fd = std::strtol(entry->d_name, &end, 10);
                if (end == entry->d_name || *end != '\0' || fd == listen_fd || fd == ::dirfd(dir)) continue;
                struct stat st;
                if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
                std::string key;
                if (socket_local_port(static_cast<int>(fd)) != port || !socket_peer(static_cast<int>(fd), key)) continue;
                sockets[static_cast<int>(fd)] = key;
            }
            ::closedir(dir);
        }
        const auto now = Clock::now();
        std::vector<std::pair<int, std::string>> overdue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::map<std::string, Entry> seen;
            for (const auto& [fd, key] : sockets) {
                auto it = m_entries.find(key);
                Entry e = it != m_entries.end() ? it->second : Entry{};
                if (e.fd != fd) {
                    if (e.fd >= 0 || it == m_entries.end()) e.since = now;
                    e.fd = fd;
                }
                if (!e.busy && now - e.since > m_deadline) overdue.emplace_back(fd, key);
                seen[key] = e;
            }
            m_entries = std::move(seen);
        }
        for (const auto& [fd, key] : overdue) {
            std::string still;
            if (socket_peer(fd, still) && still == key) ::shutdown(fd, SHUT_RDWR);
        }
    }

private:
    struct Entry {
        int fd = -1;
        Clock::time_point since = Clock::now();
        bool busy = false;
    };
    std::chrono::seconds m_deadline;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

// The library's server with the listening socket in reach.
class ListeningServer : public httplib::Server {
public:
    int listening_socket() const { return static_cast<int>(svr_sock_.load()); }
};

// Sends the pieces from `offset` on. Small pieces are gathered into writes of
// up to a megabyte: each write to a socket costs a wake-up of the reader,
// which on a virtual machine costs more than copying the bytes once.
bool send_pieces(const TextPieces& body, size_t offset, httplib::DataSink& sink) {
    constexpr size_t GATHER = size_t(1) << 20;
    thread_local std::string gathered;
    gathered.clear();
    for (const auto& part : body.parts()) {
        if (offset >= part->size()) {
            offset -= part->size();
            continue;
        }
        std::string_view rest(part->data() + offset, part->size() - offset);
        offset = 0;
        if (gathered.size() + rest.size() <= GATHER) {
            gathered.append(rest);
            continue;
        }
        if (!gathered.empty() && !sink.write(gathered.data(), gathered.size())) return false;
        gathered.clear();
        if (rest.size() >= GATHER) {
            if (!sink.write(rest.data(), rest.size())) return false;
        } else {
            gathered.append(rest);
        }
    }
    return gathered.empty() || sink.write(gathered.data(), gathered.size());
}

std::string_view status_phrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Request refused";
    }
}

std::string size_text(size_t bytes) {
    constexpr size_t GIB = size_t(1) << 30, MIB = size_t(1) << 20;
    if (bytes % GIB == 0) return std::to_string(bytes / GIB) + " GiB";
    if (bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string sha256_base64(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw Error("SHA-256 digest failed");
    }
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool starts_with_ci(std::string_view text, size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    return true;
}

size_t find_ci(std::string_view text, std::string_view word, size_t from) {
    for (size_t i = from; i + word.size() <= text.size(); ++i) {
        if (starts_with_ci(text, i, word)) return i;
    }
    return std::string_view::npos;
}

// The 'sha256-...' sources of every inline <tag> element of the page.
std::vector<std::string> inline_block_hashes(std::string_view html, std::string_view tag) {
    std::vector<std::string> hashes;
    const std::string open = std::string("<").append(tag);
    const std::string close = std::string("</").append(tag);
    size_t at = 0;
    while ((at = find_ci(html, open, at)) != std::string_view::npos) {
        size_t after = at + open.size();
        if (after < html.size() && std::isalnum(static_cast<unsigned char>(html[after]))) {
            at = after;
            continue;  // <scripts>, <styleX>: another tag
        }
        size_t tag_end = html.find('>', after);
        if (tag_end == std::string_view::npos) break;
        size_t content_end = find_ci(html, close, tag_end + 1);
        if (content_end == std::string_view::npos) break;
        bool external = find_ci(html.substr(at, tag_end - at), "src=", 0) != std::string_view::npos;
        if (!external) {
            std::string hash = "'sha256-";
            hash += sha256_base64(html.substr(tag_end + 1, content_end - tag_end - 1));
            hash += '\'';
            bool seen = false;
            for (const std::string& h : hashes) seen = seen || h == hash;
            if (!seen) hashes.push_back(hash);
        }
        at = content_end + close.size();
    }
    return hashes;
}

std::string source_list(const std::vector<std::string>& sources) {
    if (sources.empty()) return "'none'";
    std::string out;
    for (const std::string& s : sources) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

}  // namespace

std::string inline_content_policy(std::string_view html) {
    return "default-src 'none'; script-src " + source_list(inline_block_hashes(html, "script")) +
           "; style-src " + source_list(inline_block_hashes(html, "style")) +
           "; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

struct HttpServer::Impl {
    std::shared_ptr<const Router> router;
    HttpServerSettings settings;
    std::unique_ptr<ListeningServer> server = std::make_unique<ListeningServer>();
    ConnectionWatch watch;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> abandoned{false};
    int port = 0;

    Impl(std::shared_ptr<const Router> r, HttpServerSettings s)
        : router(std::move(r)), settings(std::move(s)), watch(settings.request_deadline) {
        configure();
    }

    void configure() {
        ListeningServer& svr = *server;
        const size_t workers = settings.workers;
        const auto grace = settings.stop_grace;
        svr.new_task_queue = [this, workers, grace] { return new WorkerPool(workers, grace, abandoned); };
        svr.set_payload_max_length(settings.payload_limit);
        svr.set_read_timeout(settings.read_timeout);
        svr.set_write_timeout(settings.write_timeout);
        svr.set_keep_alive_timeout(settings.keep_alive_timeout.count());
        svr.set_keep_alive_max_count(100000);
        svr.set_tcp_nodelay(true);
        // The library's default adds SO_REUSEPORT, with which a second console
        // on the same port would bind too and share the first one's
        // connections; SO_REUSEADDR alone only lets a restarted console take
        // the port over from connections still closing.
        svr.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                 {"Cache-Control", "no-store"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"X-Frame-Options", "DENY"}});
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, req.body); };
        // A request with a body is read here, into one buffer of its announced
        // size: a folder of statements comes as one body of many megabytes.
        auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
            std::string body;
            const uint64_t announced = req.get_header_value<uint64_t>("Content-Length");
            if (announced > 0 && announced <= settings.payload_limit) {
                body.reserve(static_cast<size_t>(announced));
                advise_huge_pages(body.data(), body.capacity());
            }
            bool whole = reader([&](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
            if (!whole) {
                // The library has set the refusal (413 for a body over the limit).
                if (res.status == -1) res.status = 400;
                return;
            }
            answer(req, res, body);
        };
        // Every method and path goes to the router, which knows the routes.
        svr.Get(".*", handler);
        svr.Post(".*", handler);
        svr.Post(".*", with_body);
        svr.Put(".*", handler);
        svr.Put(".*", with_body);
        svr.Patch(".*", handler);
        svr.Patch(".*", with_body);
        svr.Delete(".*", handler);
        svr.Delete(".*", with_body);
        svr.Options(".*", handler);
        // The library's own refusals (a malformed request, a body over the
        // limit) come without a body: give them one in the API's form.
        svr.set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
                std::string message = res.status == 413
                                          ? "Request body is larger than the limit of " +
                                                size_text(settings.payload_limit) + "."
                                          : std::string(status_phrase(res.status));
                res.set_content(detail_json(message), "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }));
        svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            HttpAnswer failure = HttpAnswer::internal_error();
            res.status = failure.status;
            res.set_content(failure.body, failure.content_type);
        });
        // Called once an answer has been sent: the connection waits for its
        // next request from now on.
        svr.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            watch.handling(peer_key(req.remote_addr, req.remote_port), false);
        });
    }

    void answer(const httplib::Request& req, httplib::Response& res, const std::string& request_body) {
        const std::string peer = peer_key(req.remote_addr, req.remote_port);
        watch.handling(peer, true);
        QueryList query(req.params.begin(), req.params.end());
        HeaderList headers(req.headers.begin(), req.headers.end());
        IncomingRequest incoming{req.method, req.path, query, headers, request_body};
        HttpAnswer answer = router->answer(incoming);
        res.status = answer.status;
        for (auto& [name, value] : answer.headers) res.set_header(name, value);
        // Sent from the answer's own buffers: no copy, and no compression
        // (which the library would apply to a text body a browser asks to
        // have compressed, at a cost far above sending it).
        TextPieces body = std::move(answer.pieces);
        if (body.empty()) body.add(std::move(answer.body));
        if (body.empty()) {
            res.set_header("Content-Type", answer.content_type);
        } else {
            res.set_content_provider(body.size(), answer.content_type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         return send_pieces(body, offset, sink);
                                     });
        }
        watch.handling(peer, false);
    }
};

HttpServer::HttpServer(std::shared_ptr<const Router> router, HttpServerSettings settings)
    : m_impl(std::make_unique<Impl>(std::move(router), std::move(settings))) {}

HttpServer::~HttpServer() {
    // Threads given up on at stop may still be answering: what they use stays.
    if (m_impl->abandoned) {
        (void)m_impl->server.release();
        (void)m_impl.release();
    }
}

void HttpServer::bind() {
    const HttpServerSettings& s = m_impl->settings;
    // The address's IPv4 form when it has one, as the port was probed there
    // ("localhost" would otherwise often mean ::1).
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(s.host.c_str(), nullptr, &hints, &found) == 0) {
        ::freeaddrinfo(found);
        m_impl->server->set_address_family(AF_INET);
    }
    errno = 0;
    if (!m_impl->server->bind_to_port(s.host, s.port)) {
        int err = errno;
        std::string reason = err ? "[Errno " + std::to_string(err) + "] " + std::strerror(err) : "cannot bind";
        throw Error("Could not listen on " + s.host + ":" + std::to_string(s.port) + ": " + reason, ErrorKind::IO);
    }
    m_impl->port = socket_local_port(m_impl->server->listening_socket());
}

int HttpServer::port() const { return m_impl->port; }

void HttpServer::run() {
    Impl& impl = *m_impl;
    if (impl.stop_requested) return;
    // A client that goes away while its answer is being sent must not end
    // the program.
    ::signal(SIGPIPE, SIG_IGN);
    // Watches deadlines and makes sure a stop that came before the server
    // was quite ready still ends it.
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> lock(mutex);
        auto next_scan = Clock::now();
        while (!done) {
            wake.wait_for(lock, std::chrono::milliseconds(100));
            if (done) break;
            if (impl.stop_requested) impl.server->stop();
            if (Clock::now() >= next_scan) {
                lock.unlock();
                impl.watch.scan(impl.server->listening_socket(), impl.port);
                lock.lock();
                next_scan = Clock::now() + std::chrono::seconds(1);
            }
        }
    });
    impl.server->listen_after_bind();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    watcher.join();
}

void HttpServer::stop() {
    m_impl->stop_requested = true;
    m_impl->server->stop();
}

}  // namespace tallowmere
