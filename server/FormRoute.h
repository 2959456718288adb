// POST routes whose form bodies may be large, for every host of ivra-server.
//
// cpp-httplib parses an application/x-www-form-urlencoded body of at most
// 8 KB by itself and answers a larger one with HTTP 413; that limit is fixed
// when the library is built, and set_payload_max_length does not lift it. A
// route registered with FormRoute::post reads the body itself instead, so a
// form body as large as the host's max_body (a result upload with a long
// backlog of practice records) arrives whole; the host answers a longer one
// with 413 before it is read (HttpHost). The body is decoded into fields
// as it arrives, so a form costs its decoded size once.
//
// Thread: handlers run on the host's threads, like any httplib handler.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace ivraserver {

class HttpHost;

class FormRoute {
public:
    using Fields = std::multimap<std::string, std::string>;
    // fields: the decoded form fields of a url-encoded body; none for any
    // other body (whose bytes are read and dropped).
    using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Fields& fields)>;

    // The fields of an application/x-www-form-urlencoded body: pairs split
    // at "&", name and value at the first "=", each percent-decoded ("+" a
    // space; a "%" without two hex digits stays). Pairs without a name are
    // skipped. The routes decode the same way, piece by piece.
    static void decode(std::string_view body, Fields& fields);
    // Registers a POST route (pattern as httplib takes it) for handler.
    static void post(HttpHost& host, const std::string& pattern, Handler handler);
};

}  // namespace ivraserver
