#include "FormRoute.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>


#include "HttpHost.h"

namespace ivraserver {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes an application/x-www-form-urlencoded body piece by piece as it
// arrives, straight into the fields: the encoded bytes are never kept.
class FormDecoder {
public:
    // expected: the body's length when known (0 otherwise).
    FormDecoder(FormRoute::Fields& fields, size_t expected) : fields_(fields), expected_(expected) {}

    void feed(const char* data, size_t n) {
        received_ += n;
        for (size_t i = 0; i < n;) {
            // Runs of plain characters go in at once.
            size_t j = i;
            if (percent_.empty())
                while (j < n && data[j] != '%' && data[j] != '+' && data[j] != '&' && data[j] != '=') ++j;
            if (j > i) {
                if (!inValue_)
                    key_.append(data + i, j - i);
                else if (value_)
                    append(data + i, j - i);
                i = j;
            } else {
                take(data[i++]);
            }
        }
    }
    void finish() {
        flushPercent();
        endPair();
    }

private:
    void take(char c) {
        if (!percent_.empty()) {
            if (hexValue(c) >= 0) {
                percent_ += c;
                if (percent_.size() == 3) {
                    put(static_cast<char>(hexValue(percent_[1]) * 16 + hexValue(percent_[2])));
                    percent_.clear();
                }
                return;
            }
            flushPercent();  // a "%" without two hex digits stays as it is
        }
        if (c == '&') {
            endPair();
        } else if (c == '=' && !inValue_) {
            inValue_ = true;
            if (!key_.empty()) value_ = &fields_.emplace(std::move(key_), std::string())->second;
            key_.clear();
        } else if (c == '%') {
            percent_ = "%";
        } else {
            put(c == '+' ? ' ' : c);
        }
    }
    void put(char c) {
        if (!inValue_)
            key_ += c;
        else if (value_)
            append(&c, 1);
    }
    // A large value (the records of an upload) gets room for the rest of the
    // body at once instead of doubling: pages never written are never
    // resident, and no copy of the whole value is made on the way.
    void append(const char* data, size_t n) {
        if (value_->size() + n > value_->capacity() && value_->size() >= BIG && expected_ > received_)
            value_->reserve(value_->size() + n + (expected_ - received_));
        value_->append(data, n);
    }
    static constexpr size_t BIG = 64 * 1024;
    void flushPercent() {
        const std::string pending = std::move(percent_);
        percent_.clear();
        for (char p : pending) put(p);
    }
    void endPair() {
        if (!inValue_ && !key_.empty()) fields_.emplace(std::move(key_), std::string());
        key_.clear();
        inValue_ = false;
        value_ = nullptr;
    }

    FormRoute::Fields& fields_;
    const size_t expected_;
    size_t received_ = 0;  // bytes fed so far
    std::string key_;
    std::string* value_ = nullptr;  // the field being decoded; none for a pair without a name
    bool inValue_ = false;
    std::string percent_;  // a "%" and the hex digits after it so far
};

}  // namespace

void FormRoute::decode(std::string_view body, Fields& fields) {
    FormDecoder decoder(fields, body.size());
    decoder.feed(body.data(), body.size());
    decoder.finish();
}

void FormRoute::post(HttpHost& host, const std::string& pattern, Handler handler) {
    const size_t maxBody = host.limits().max_body;
    host.Post(pattern, [handler = std::move(handler), maxBody](const httplib::Request& req, httplib::Response& res,
                                                                const httplib::ContentReader& reader) {
        Fields fields;
        if (req.is_multipart_form_data()) {
            // Not form fields of ours: read the parts and drop them.
            reader([](const httplib::MultipartFormData&) { return true; },
                   [](const char*, size_t) { return true; });
        } else if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
            const std::string length = req.get_header_value("Content-Length");
            FormDecoder decoder(fields, std::min<size_t>(std::strtoull(length.c_str(), nullptr, 10), maxBody));
            size_t received = 0;
            if (!reader([&](const char* data, size_t length) {
                    received += length;
                    decoder.feed(data, length);
                    return received <= maxBody;
                })) {
                res.status = 413;
                return;
            }
            decoder.finish();
        } else {
            // Not a form: read and drop.
            size_t received = 0;
            if (!reader([&](const char*, size_t length) { return (received += length) <= maxBody; })) {
                res.status = 413;
                return;
            }
        }
        handler(req, res, fields);
    });
}

}  // namespace ivraserver
