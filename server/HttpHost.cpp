#include "HttpHost.h"

#include "Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ivraserver {

namespace {

using strings::lower;

using Clock = std::chrono::steady_clock;

// What a request head says about its body.
struct BodyInfo {
    uint64_t length = 0;
    bool chunked = false;
    bool malformed = false;  // a Content-Length that is no number, or two that differ
};



// Content-Length and Transfer-Encoding of a complete head (the request line
// first, then header lines, as httplib reads them).
BodyInfo bodyOf(const std::string& head) {
    BodyInfo info;
    bool haveLength = false;
    size_t start = head.find('\n');
    while (start != std::string::npos && start + 1 < head.size()) {
        const size_t end = head.find('\n', start + 1);
        const std::string line = head.substr(start + 1, (end == std::string::npos ? head.size() : end) - start - 1);
        start = end;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(strings::trim(line.substr(0, colon)));
        const std::string value = strings::trim(line.substr(colon + 1));
        if (name == "transfer-encoding" && lower(value) != "identity") {
            info.chunked = true;
        } else if (name == "content-length") {
            uint64_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || ptr != value.data() + value.size() || (haveLength && n != info.length))
                info.malformed = true;
            info.length = n;
            haveLength = true;
        }
    }
    return info;
}

std::string reasonOf(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// A whole reply of the connection layer, in ivra-server's JSON form; the connection closes after it.
std::string rawReply(int status, const std::string& message, const std::string& extraHeaders = "") {
    std::string escaped;
    for (char c : message) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    const std::string body = "{\"code\":" + std::to_string(status) + ",\"message\":\"" + escaped + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// Sends text on a non-blocking socket, waiting at most a second for room; best effort.
void sendAll(int fd, const std::string& text) {
    size_t done = 0;
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (done < text.size() && Clock::now() < until) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

bool addressOf(const sockaddr_storage& a, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        return false;
    }
    ip = text;
    return true;
}

int msUntil(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count()) + 1;
}

}  // namespace

// One client connection while the host holds it.
struct Connection {
    int fd = -1;
    std::string buffer;     // bytes read and not yet handed to the request parser
    size_t scanned = 0;     // the head is searched from here on
    bool requestLine = true;  // the next line scanned is the request line
    size_t headEnd = 0;     // length of the complete head at the start of buffer
    bool idle = false;      // between two requests, no byte of the next one yet
    bool closing = false;   // answered early: what the client still sends is read and dropped until it stops
    Clock::time_point deadline;
    Clock::time_point since;  // when it began to wait (the oldest is closed first)
    int served = 0;
    BodyInfo body;

    // Looks for the end of the head in what arrived: the request line, then
    // header lines up to a line that is only CRLF. True when found.
    bool headComplete() {
        for (;;) {
            const size_t nl = buffer.find('\n', scanned);
            if (nl == std::string::npos) {
                scanned = buffer.size();
                return false;
            }
            const size_t lineStart = scanned;
            scanned = nl + 1;
            const bool blank = nl - lineStart == 1 && buffer[lineStart] == '\r';
            if (requestLine) {
                requestLine = false;
                if (blank) break;  // no request line: the parser answers 400
                continue;
            }
            if (blank) break;
        }
        headEnd = scanned;
        body = bodyOf(buffer.substr(0, headEnd));
        return true;
    }

    void nextRequest(const ConnectionLimits& limits, Clock::time_point now) {
        scanned = 0;
        requestLine = true;
        headEnd = 0;
        body = {};
        idle = buffer.empty();
        since = now;
        deadline = now + std::chrono::seconds(idle ? limits.keep_alive : limits.header_timeout);
    }
};

class HttpHost::Connections {
public:
    static constexpr std::chrono::seconds LINGER{2};
    static constexpr uint64_t TRIM_AFTER = 8 * 1024 * 1024;

    Connections(HttpHost& host, const ConnectionLimits& limits) : host_(host), limits_(limits) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Connections() {
        shutdown();
        if (wake_ >= 0) ::close(wake_);
        if (stop_ >= 0) ::close(stop_);
    }

    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return;
        running_ = true;
        stopping_ = false;
        watcher_ = std::thread([this] { watch(); });
        for (int i = 0; i < std::max(1, limits_.threads); ++i) workers_.emplace_back([this] { work(); });
    }

    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_) return;
            stopping_ = true;
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        ready_.notify_all();
        budgetCv_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        for (auto& w : workers_)
            if (w.joinable()) w.join();
        workers_.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : incoming_) ::close(c->fd);
        for (auto& c : waiting_) ::close(c->fd);
        for (auto& c : queue_) ::close(c->fd);
        incoming_.clear();
        waiting_.clear();
        queue_.clear();
        running_ = false;
        n = ::read(stop_, &one, sizeof one);
    }

    // A socket from the accept loop.
    void accepted(int fd) {
        const int flags = fcntl(fd, F_GETFL, 0);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        const auto now = Clock::now();
        c->since = now;
        c->deadline = now + std::chrono::seconds(limits_.header_timeout);
        hand(std::move(c));
    }

    // The stream a worker gives the request parser: the bytes of the head
    // already read, then the socket, with the low-speed rule.
    class Stream : public httplib::Stream {
    public:
        Stream(Connections& owner, Connection& c) : owner_(owner), c_(c) { newWindow(); }

        bool is_readable() const override { return pos_ < c_.buffer.size() || const_cast<Stream*>(this)->wait(POLLIN); }
        bool is_writable() const override { return const_cast<Stream*>(this)->wait(POLLOUT); }

        ssize_t read(char* ptr, size_t size) override {
            if (failed_) return -1;
            if (pos_ < c_.buffer.size()) {
                const size_t n = std::min(size, c_.buffer.size() - pos_);
                std::memcpy(ptr, c_.buffer.data() + pos_, n);
                pos_ += n;
                consumed_ += n;
                return static_cast<ssize_t>(n);
            }
            for (;;) {
                if (!wait(POLLIN)) return -1;
                const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
                if (n > 0) {
                    moved(static_cast<size_t>(n));
                    consumed_ += static_cast<size_t>(n);
                    return n;
                }
                if (n == 0) return fail();
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail();
            }
        }

        ssize_t write(const char* ptr, size_t size) override {
            if (failed_) return -1;
            if (reading_) {
                reading_ = false;
                newWindow();
            }
            const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                moved(static_cast<size_t>(n));
                return n;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
            return fail();
        }

        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            if (getpeername(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) addressOf(a, ip, port);
        }
        void get_local_ip_and_port(std::string& ip, int& port) const override {
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) addressOf(a, ip, port);
        }
        socket_t socket() const override { return c_.fd; }

        bool failed() const { return failed_; }
        // Bytes read and written on the socket.
        uint64_t moved() const { return total_; }
        // Bytes of the request body the parser took.
        uint64_t bodyRead() const { return consumed_ > c_.headEnd ? consumed_ - c_.headEnd : 0; }
        // Bytes read ahead that belong to the next request.
        std::string leftover() const { return c_.buffer.substr(std::min(pos_, c_.buffer.size())); }

    private:
        ssize_t fail() {
            failed_ = true;
            return -1;
        }
        void newWindow() {
            windowStart_ = Clock::now();
            windowBytes_ = 0;
        }
        // Counts moved bytes; false when a window ended below the speed limit.
        bool checkWindow(Clock::time_point now) {
            if (now - windowStart_ < std::chrono::seconds(owner_.limits_.speed_time)) return true;
            const uint64_t least = std::max<uint64_t>(
                1, static_cast<uint64_t>(owner_.limits_.speed_limit) * static_cast<uint64_t>(owner_.limits_.speed_time));
            if (windowBytes_ < least) return false;
            newWindow();
            return true;
        }
        void moved(size_t n) {
            total_ += n;
            windowBytes_ += n;
            if (!checkWindow(Clock::now())) failed_ = true;
        }
        // Waits until the socket is ready for events, the window's end, or the host stops.
        bool wait(short events) {
            if (failed_) return false;
            if ((events == POLLIN) != reading_) {  // the body after "100 Continue", or the reply: a window of its own
                reading_ = events == POLLIN;
                newWindow();
            }
            for (;;) {
                const auto now = Clock::now();
                if (!checkWindow(now)) {
                    fail();
                    return false;
                }
                pollfd p[2] = {{c_.fd, events, 0}, {owner_.stop_, POLLIN, 0}};
                const int r = ::poll(p, 2, msUntil(windowStart_ + std::chrono::seconds(owner_.limits_.speed_time), now));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0 || (p[1].revents & POLLIN) || (p[0].revents & (POLLERR | POLLNVAL))) {
                    fail();
                    return false;
                }
                if (p[0].revents & (events | POLLHUP)) return true;
            }
        }

        Connections& owner_;
        Connection& c_;
        size_t pos_ = 0;
        uint64_t consumed_ = 0;
        bool failed_ = false;
        bool reading_ = true;
        Clock::time_point windowStart_;
        uint64_t windowBytes_ = 0;
        uint64_t total_ = 0;
    };

private:
    // Gives a connection to the watcher.
    void hand(std::unique_ptr<Connection> c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                ::close(c->fd);
                return;
            }
            incoming_.push_back(std::move(c));
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }

    // Ends a connection, after a reply of the connection layer when status
    // is set. A client may still be sending the body of the request answered
    // early, and closing a socket with unread bytes resets it before the
    // reply is read: so the write side is shut and the watcher drops what
    // arrives for up to LINGER before it closes.
    void closeConnection(std::unique_ptr<Connection>& c, int status = 0, const std::string& message = "",
                         const std::string& extraHeaders = "") {
        if (!status) {
            ::close(c->fd);
            c.reset();
            return;
        }
        sendAll(c->fd, rawReply(status, message, extraHeaders));
        ::shutdown(c->fd, SHUT_WR);
        c->closing = true;
        c->idle = false;
        c->since = Clock::now();
        c->deadline = c->since + LINGER;
        hand(std::move(c));
    }

    // Drops what a closing connection sends; false once it is closed.
    bool drain(std::unique_ptr<Connection>& c) {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n < 0 && errno == EINTR) continue;
            closeConnection(c);
            return false;
        }
    }

    // Reads what a waiting connection has; false when it is done with (closed or dispatched).
    bool readHead(std::unique_ptr<Connection>& c, Clock::time_point now) {
        char chunk[16 * 1024];
        for (;;) {
            if (c->headComplete()) {
                dispatch(std::move(c));
                return false;
            }
            if (c->buffer.size() > limits_.max_header_bytes) {
                closeConnection(c, 431, "The request head is longer than " + std::to_string(limits_.max_header_bytes) +
                                            " bytes.");
                return false;
            }
            const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                if (c->idle) {  // the next request begins: its head has header_timeout from now
                    c->idle = false;
                    c->deadline = now + std::chrono::seconds(limits_.header_timeout);
                }
                c->buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n < 0 && errno == EINTR) continue;
            closeConnection(c);  // closed by the client, or an error
            return false;
        }
    }

    void watch() {
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) return;
                for (auto& c : incoming_) waiting_.push_back(std::move(c));
                incoming_.clear();
            }
            // Above the limit the connections that have waited longest go first.
            while (waiting_.size() > static_cast<size_t>(std::max(1, limits_.max_connections))) {
                auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                               [](const auto& a, const auto& b) { return a->since < b->since; });
                closeConnection(*oldest);
                waiting_.erase(oldest);
            }
            auto now = Clock::now();
            // A connection handed back may hold the next whole head already.
            for (auto& c : waiting_)
                if (!c->closing && !c->idle && c->headEnd == 0 && !c->buffer.empty() && c->scanned == 0 && c->headComplete())
                    dispatch(std::move(c));
            waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), nullptr), waiting_.end());

            Clock::time_point next = now + std::chrono::seconds(60);
            fds.clear();
            fds.push_back({wake_, POLLIN, 0});
            fds.push_back({stop_, POLLIN, 0});
            for (const auto& c : waiting_) {
                fds.push_back({c->fd, POLLIN, 0});
                next = std::min(next, c->deadline);
            }
            const int r = ::poll(fds.data(), fds.size(), msUntil(next, now));
            if (r < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
            }
            now = Clock::now();
            for (size_t i = 0; i < waiting_.size(); ++i) {
                auto& c = waiting_[i];
                const short ev = fds[i + 2].revents;
                if (ev & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
                    if (!(c->closing ? drain(c) : readHead(c, now))) continue;
                }
                if (now >= c->deadline) {
                    if (c->idle || c->closing)
                        closeConnection(c);
                    else
                        closeConnection(c, 408,
                                        "The request head did not arrive within " +
                                            std::to_string(limits_.header_timeout) + " seconds.");
                }
            }
            waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), nullptr), waiting_.end());
        }
    }

    void dispatch(std::unique_ptr<Connection> c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(c));
        }
        ready_.notify_one();
    }

    // Takes room for a body in body_memory; false when none came within speed_time.
    bool reserve(size_t bytes) {
        if (bytes == 0) return true;
        std::unique_lock<std::mutex> lock(budgetMutex_);
        const bool room = budgetCv_.wait_for(lock, std::chrono::seconds(limits_.speed_time), [&] {
            return stopping() || budgetUsed_ == 0 || budgetUsed_ + bytes <= limits_.body_memory;
        });
        if (!room || stopping()) return false;
        budgetUsed_ += bytes;
        return true;
    }
    void release(size_t bytes) {
        if (bytes == 0) return;
        {
            std::lock_guard<std::mutex> lock(budgetMutex_);
            budgetUsed_ -= bytes;
        }
        budgetCv_.notify_all();
    }
    bool stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

    void work() {
        for (;;) {
            std::unique_ptr<Connection> c;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                c = std::move(queue_.front());
                queue_.pop_front();
            }
            serve(c);
        }
    }

    void serve(std::unique_ptr<Connection>& c) {
        if (c->body.malformed) return closeConnection(c, 400, "The request has a malformed Content-Length.");
        if (!c->body.chunked && c->body.length > limits_.max_body)
            return closeConnection(c, 413,
                                   "The request body is longer than " + std::to_string(limits_.max_body) + " bytes.");
        size_t share = 0;
        if (c->body.chunked)
            share = limits_.max_body;
        else if (c->body.length > ConnectionLimits::SMALL_BODY)
            share = static_cast<size_t>(c->body.length);
        share = std::min(share, limits_.body_memory);
        if (!reserve(share))
            return closeConnection(c, 503, "The server is busy with other large requests. Please try again.",
                                   "Retry-After: 1\r\n");
        bool keep = false;
        uint64_t moved = 0;
        {
            Stream stream(*this, *c);
            const bool last = c->served + 1 >= KEEP_ALIVE_REQUESTS || stopping();
            bool closed = false;
            const bool ok = host_.process_request(stream, last, closed, nullptr);
            keep = ok && !closed && !last && !stream.failed() && !c->body.chunked &&
                   stream.bodyRead() == c->body.length;
            if (keep) c->buffer = stream.leftover();
            moved = stream.moved();
        }
        release(share);
#if defined(__GLIBC__)
        // A large body or reply is freed by now; the heap pages the request
        // touched around it go back to the system instead of staying
        // resident (a catalogue reply of 100 MB leaves its traces in the
        // heap of whichever worker built it).
        if (moved >= TRIM_AFTER) malloc_trim(0);
#endif
        if (!keep) return closeConnection(c);
        ++c->served;
        c->nextRequest(limits_, Clock::now());
        hand(std::move(c));
    }

    HttpHost& host_;
    const ConnectionLimits& limits_;
    int wake_ = -1;  // the watcher's wake-up: a connection was handed to it
    int stop_ = -1;  // readable once the host stops

    std::mutex mutex_;
    bool running_ = false;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Connection>> incoming_;  // handed to the watcher, not taken yet
    std::vector<std::unique_ptr<Connection>> waiting_;   // the watcher's (its thread only)
    std::deque<std::unique_ptr<Connection>> queue_;      // heads complete, for the workers
    std::condition_variable ready_;
    std::thread watcher_;
    std::vector<std::thread> workers_;

    std::mutex budgetMutex_;
    std::condition_variable budgetCv_;
    size_t budgetUsed_ = 0;
};

namespace {

// httplib's task queue for the accept loop: the socket goes to the watcher at
// once (on the accepting thread); stopping the loop stops the connections.
class HandOver : public httplib::TaskQueue {
public:
    explicit HandOver(std::shared_ptr<HttpHost::Connections> connections) : connections_(std::move(connections)) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { connections_->shutdown(); }

private:
    std::shared_ptr<HttpHost::Connections> connections_;
};

}  // namespace

HttpHost::HttpHost(ConnectionLimits limits)
    : limits_(limits), connections_(std::make_shared<Connections>(*this, limits_)) {
    set_payload_max_length(limits_.max_body);
    new_task_queue = [this] {
        connections_->start();
        return new HandOver(connections_);
    };
}

HttpHost::~HttpHost() {
    stop();
    connections_->shutdown();
}

bool HttpHost::process_and_close_socket(socket_t sock) {
    connections_->accepted(sock);
    return true;
}

}  // namespace ivraserver
