/*
 * Registers POST routes that read the request body themselves and pass its form fields to a
 * handler. Bodies that are not URL-encoded forms still reach the handler, with no fields; a failed
 * or oversized read is answered here with 413.
 */
#include "FormRoute.h"

#include <httplib.h>

namespace ivraserver {

void FormRoute::limitBodies(httplib::Server& host) { host.set_payload_max_length(MAX_BODY); }

void FormRoute::post(httplib::Server& host, const std::string& pattern, Handler handler) {
    // The lambda owns the handler, which thus lives as long as the route.
    host.Post(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& reader) {
        Fields fields;
        if (req.is_multipart_form_data()) {
            // Not form fields of ours: read the parts and drop them.
            reader([](const httplib::MultipartFormData&) { return true; },
                   [](const char*, size_t) { return true; });
        } else {
            std::string body;
            if (!reader([&body](const char* data, size_t length) {
                    body.append(data, length);
                    // Returning false stops the read; a body of exactly MAX_BODY bytes still
                    // passes.
                    return body.size() <= MAX_BODY;
                })) {
                res.status = 413;
                return;
            }
            // Matching only the start accepts a trailing "; charset=UTF-8".
            if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
                httplib::detail::parse_query_text(body, fields);
        }
        handler(req, res, fields);
    });
}

}  // namespace ivraserver
