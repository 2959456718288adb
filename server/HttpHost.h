// One host of ivra-server: cpp-httplib's router and request parser over a
// connection layer of our own that bounds what a client can make it spend
// (ConnectionLimits).
//
// httplib gives every accepted connection a worker thread of its pool until
// the connection ends, and its read timeout is per read: 40 connections that
// send a byte of their head every two seconds hold every worker, and a
// sign-in waits behind them. Here a connection takes a worker only once the
// whole head of a request has arrived:
// - one watcher thread per host polls every connection that waits for a
//   request head or idles between requests. The head must arrive within
//   header_timeout seconds of its start (else HTTP 408), be at most
//   max_header_bytes long (else 431); an idle connection is closed after
//   keep_alive seconds; above max_connections the oldest waiting connection
//   is closed.
// - `threads` workers run the requests whose head is complete, through
//   httplib's request processing (routes, handlers, the reply), on a stream
//   that applies the low-speed rule to the body and to the reply (fewer than
//   speed_limit bytes a second over speed_time seconds ends the connection).
// - a body longer than max_body is answered 413 before a byte of it is read;
//   bodies above SMALL_BODY take their share of body_memory while they are
//   read and handled, and one that finds no room within speed_time seconds is
//   answered 503 with Retry-After.
// A connection is kept for its next request only after a whole request and
// reply (at most KEEP_ALIVE_REQUESTS on one connection, as httplib does).
//
// Use it like httplib::Server (routes, bind, listen_after_bind, stop); stop()
// also ends the connections held and cuts transfers in progress.
#pragma once

#include <httplib.h>

#include <memory>

#include "ServerLimits.h"

namespace ivraserver {

class HttpHost : public httplib::Server {
public:
    static constexpr int KEEP_ALIVE_REQUESTS = 5;

    explicit HttpHost(ConnectionLimits limits);
    ~HttpHost() override;
    HttpHost(const HttpHost&) = delete;
    HttpHost& operator=(const HttpHost&) = delete;

    const ConnectionLimits& limits() const { return limits_; }

    class Connections;

private:
    // Called by httplib's accept loop for every accepted socket (on that
    // thread): hands the socket to the watcher.
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    std::shared_ptr<Connections> connections_;
};

}  // namespace ivraserver
