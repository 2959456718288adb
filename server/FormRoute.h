// POST routes whose form bodies may be large, for every httplib::Server of
// ivra-server.
//
// cpp-httplib parses an application/x-www-form-urlencoded body of at most
// 8 KB by itself and answers a larger one with HTTP 413; that limit is fixed
// when the library is built, and set_payload_max_length does not lift it. A
// route registered with FormRoute::post reads the body itself instead, so a
// form body as large as MAX_BODY (a result upload with a long backlog of
// practice records) arrives whole. limitBodies sets MAX_BODY as the host's
// payload limit: a larger body is answered 413 before it is read.
//
// Thread: handlers run on the host's threads, like any httplib handler.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ivraserver {

class FormRoute {
public:
    // The largest request body a host takes.
    static constexpr size_t MAX_BODY = 64 * 1024 * 1024;

    using Fields = std::multimap<std::string, std::string>;
    // fields: the decoded form fields of a url-encoded body; none for any
    // other body (whose bytes are read and dropped).
    using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Fields& fields)>;

    // Sets the host's payload limit to MAX_BODY. Call it on every host.
    static void limitBodies(httplib::Server& host);
    // Registers a POST route (pattern as httplib takes it) for handler.
    static void post(httplib::Server& host, const std::string& pattern, Handler handler);
};

}  // namespace ivraserver
