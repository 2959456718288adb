// The bounds on what a client can make ivra-server spend: connections,
// threads, time, request bodies in memory, the JSON it parses, and the
// sign-in attempts it answers. Each is a command-line setting
// (ServerArguments); the defaults suit the stand-in on one machine and are far
// above what the learner app sends (a result upload of 2,000 runs is about
// 6 MB; each run about 3 KB).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ivraserver {

// The connection layer of every host (HttpHost).
struct ConnectionLimits {
    // Threads that run requests, per host. A connection holds one only while
    // a request of it runs: connections waiting for a request head or idle
    // between requests are watched by one thread of the host.
    int threads = 8;
    // Connections a host keeps open while they wait for a request head or
    // idle between requests; above it the oldest of them is closed.
    int max_connections = 512;
    // Seconds a connection has for the whole head of a request (request line
    // and headers) from its start: from the accept, or from the first byte
    // of a later request on the same connection. Then HTTP 408.
    int header_timeout = 10;
    // Seconds an idle connection is kept between two requests.
    int keep_alive = 1;
    // Longest request head in bytes (HTTP 431 when longer).
    size_t max_header_bytes = 64 * 1024;
    // A request body or a reply that moves fewer than speed_limit bytes a
    // second over any speed_time seconds is cut off (curl's low-speed rule;
    // a silence of speed_time seconds is always cut off).
    int64_t speed_limit = 1024;
    int speed_time = 10;
    // Largest request body in bytes (HTTP 413 before it is read).
    size_t max_body = 64 * 1024 * 1024;
    // Bytes of request bodies held in memory at once over the host (a form
    // body is decoded into its fields as it arrives: it counts its length);
    // bodies of up to SMALL_BODY bytes do not count. A body that does not fit
    // waits up to speed_time seconds for others to end, else HTTP 503.
    size_t body_memory = 256 * 1024 * 1024;
    static constexpr size_t SMALL_BODY = 64 * 1024;
};

// The JSON texts of requests (the practice records of a result upload).
struct JsonLimits {
    // Deepest nesting of arrays and objects; checked over the bytes before
    // anything is parsed.
    int max_depth = 32;
    // Longest single practice record of an upload in bytes. An upload is
    // parsed record by record, so this bounds the tree held at once.
    size_t max_record_bytes = 1024 * 1024;
};

// Failed password sign-ins (the account host's sign-in and the password
// change of the API host), counted per account name and per client address.
struct SignInLimits {
    // Failures allowed per account name, and per client address (a school
    // behind one address signs many learners in), before attempts are
    // refused for a while.
    int free_failures = 5;
    int address_failures = 20;
    // After that, each failure makes the next attempt wait twice as long as
    // the one before, from one second up to max_delay seconds. A success
    // clears the account's count (never the address's); a count is
    // forgotten FORGET_AFTER seconds after its last failure.
    int max_delay = 300;
    static constexpr int FORGET_AFTER = 3600;
};

}  // namespace ivraserver
