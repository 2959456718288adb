// The parts of the HTTP client that every implementation shares: the texts of
// the fault causes, the two-argument form of the fault callback, and form
// encoding.
#include "platform/HttpClient.h"

#include <array>
#include <utility>

namespace platform {

namespace {

struct CauseEntry {
    TransportCause cause;
    const char* name;
    const char* prefix;  // what the body of such a fault begins with
};

// Stalled comes before TimedOut: its whole body, "timed out after N s without
// data", also begins with "timed out".
constexpr std::array<CauseEntry, 13> kCauses = {{
    {TransportCause::None, "HTTP status", ""},
    {TransportCause::ConnectionRefused, "connection refused", "connection refused: "},
    {TransportCause::UnknownHost, "unknown host", "unknown host: "},
    {TransportCause::ConnectionFailed, "connection failed", "connection failed: "},
    {TransportCause::Stalled, "stalled", "timed out after "},
    {TransportCause::TimedOut, "timed out", "timed out: "},
    {TransportCause::TooSlow, "too slow", "too slow: "},
    {TransportCause::ConnectionLost, "connection lost", "connection lost: "},
    {TransportCause::Tls, "TLS failure", "TLS failure: "},
    {TransportCause::BadAddress, "bad address", "bad address: "},
    {TransportCause::BadReply, "bad reply", "bad reply: "},
    {TransportCause::ReplyTooLarge, "reply too large", "reply too large: "},
    {TransportCause::Other, "transport error", "transport error: "},
}};

// The cause whose fixed text a transport fault's body begins with.
TransportCause causeOfBody(std::string_view body) {
    for (const auto& entry : kCauses) {
        const std::string_view prefix = entry.prefix;
        if (!prefix.empty() && body.substr(0, prefix.size()) == prefix) return entry.cause;
    }
    return TransportCause::Other;
}

}  // namespace

const char* causeName(TransportCause cause) {
    for (const auto& entry : kCauses)
        if (entry.cause == cause) return entry.name;
    return "transport error";
}

const char* faultPrefix(TransportCause cause) {
    for (const auto& entry : kCauses)
        if (entry.cause == cause) return entry.prefix;
    return "transport error: ";
}

void FaultCallback::operator()(long status, const std::string& body) const {
    fn_(HttpFault{status, body, status != 0 ? TransportCause::None : causeOfBody(body)});
}

std::string urlEncode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace platform
