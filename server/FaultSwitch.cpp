/*
 * Turns named text values into fault rules and picks the rule that applies to a request. parse()
 * checks each value and then the combination, so a rule it returns has at least one switch on and
 * none that exclude each other. FaultSwitch keeps the rules in the order they were added; take()
 * hands out a copy of the first match and counts down its limit. For a rule that replaces the
 * reply, reply() then builds the substitute.
 */
#include "FaultSwitch.h"

#include <charconv>
#include <stdexcept>

namespace ivraserver {

namespace {

int64_t parseNumber(const std::string& name, const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars skips no blanks and takes no plus sign, and it stops at the first character that
    // does not fit. "12x" therefore leaves ptr short of end and is refused, while a number too
    // large for int64_t sets ec.
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        throw std::invalid_argument(name + " must be a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ", not \"" + text + "\"");
    return value;
}

bool parseFlag(const std::string& name, const std::string& text) {
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    // An empty value counts as off, unlike in parseNumber, which refuses empty text.
    if (text == "0" || text == "false" || text == "no" || text == "off" || text.empty()) return false;
    throw std::invalid_argument(name + " must be 1 or 0, not \"" + text + "\"");
}

const char* const BROKEN_BODY =
    "<html><body><h1>502 Bad Gateway</h1>The content server is not answering.</body></html>";
const char* const CUT_JSON = R"({"code": 200, "message": "OK", "data": [{"id": 1, "name": "cut sh)";

}  // namespace

bool FaultRule::matches(const std::string& requestHost, const std::string& path) const {
    // compare() clamps the length to the path, so a path shorter than the prefix is simply
    // unequal, and an empty prefix matches every path.
    return (host.empty() || host == requestHost) && path.compare(0, prefix.size(), prefix) == 0;
}

ServerReply FaultRule::reply() const {
    const int httpStatus = status != 0 ? status : 200;
    // A code takes precedence over the other switches; parse() refuses to combine them.
    if (code) return ServerReply::code(static_cast<int>(*code), "Fault switch: code " + std::to_string(*code));
    ServerReply r;
    // A body switch without a status goes out with 200, so the client sees success with an
    // unusable body.
    r.status = httpStatus;
    if (broken_json) {
        r.contentType = "text/html; charset=utf-8";
        r.body = BROKEN_BODY;
    } else if (cut_json) {
        r.body = CUT_JSON;
    } else if (empty_body) {
        r.contentType = "text/plain";
    } else {
        // Reached only with a status set, given the precondition replacesReply(): code and the
        // body switches are handled above.
        r = ServerReply::code(status, "Fault switch: status " + std::to_string(status), status);
    }
    return r;
}

nlohmann::json FaultRule::toJson() const {
    // id, prefix and times are written even at their defaults; the other members appear only when
    // they differ from their off value.
    nlohmann::json j = {{"id", id}, {"prefix", prefix}, {"times", times}};
    if (!host.empty()) j["host"] = host;
    if (delay_ms > 0) j["delay_ms"] = delay_ms;
    // Zero is a real setting here (cut before the first body byte), hence the off value -1 and the
    // test >= 0.
    if (drop_after_bytes >= 0) j["drop_after_bytes"] = drop_after_bytes;
    if (status != 0) j["status"] = status;
    if (code) j["code"] = *code;
    if (broken_json) j["broken_json"] = true;
    if (empty_body) j["empty_body"] = true;
    if (cut_json) j["cut_json"] = true;
    if (reset) j["reset"] = true;
    return j;
}

std::string FaultRule::describe() const {
    std::string parts;
    auto add = [&parts](const std::string& p) { parts += (parts.empty() ? "" : ", ") + p; };
    if (delay_ms > 0) add("delay " + std::to_string(delay_ms) + " ms");
    if (status != 0) add("status " + std::to_string(status));
    if (code) add("code " + std::to_string(*code));
    if (broken_json) add("broken json");
    if (empty_body) add("empty body");
    if (cut_json) add("cut json");
    if (reset) add("reset");
    if (drop_after_bytes >= 0) add("drop after " + std::to_string(drop_after_bytes) + " bytes");
    return "fault #" + std::to_string(id) + " (" + parts + ")";
}

// An absent field keeps the member's default. Single values are checked first, then the
// combinations, so the first bad value is the one reported.
FaultRule FaultRule::parse(const std::function<std::optional<std::string>(const std::string&)>& field) {
    FaultRule rule;
    if (auto v = field("prefix")) rule.prefix = *v;
    if (auto v = field("delay_ms")) rule.delay_ms = parseNumber("delay_ms", *v, 0, 600000);
    if (auto v = field("drop_after_bytes")) rule.drop_after_bytes = parseNumber("drop_after_bytes", *v, 0, INT64_MAX);
    // The lower bound of 100 keeps 0 free to mean that no status was given.
    if (auto v = field("status")) rule.status = static_cast<int>(parseNumber("status", *v, 100, 599));
    if (auto v = field("code")) rule.code = parseNumber("code", *v, INT32_MIN, INT32_MAX);
    if (auto v = field("broken_json")) rule.broken_json = parseFlag("broken_json", *v);
    if (auto v = field("empty_body")) rule.empty_body = parseFlag("empty_body", *v);
    if (auto v = field("cut_json")) rule.cut_json = parseFlag("cut_json", *v);
    if (auto v = field("reset")) rule.reset = parseFlag("reset", *v);
    if (auto v = field("times")) rule.times = parseNumber("times", *v, 0, INT32_MAX);
    if (auto v = field("host")) {
        rule.host = *v;
        if (!rule.host.empty() && rule.host != "api" && rule.host != "media" && rule.host != "account")
            throw std::invalid_argument("host must be api, media or account, not \"" + rule.host + "\"");
    }
    // Request paths start with a slash, so "admin" becomes "/admin"; without it the rule would
    // match nothing. An empty prefix stays empty to cover every path.
    if (!rule.prefix.empty() && rule.prefix.front() != '/') rule.prefix.insert(rule.prefix.begin(), '/');
    if (int(rule.broken_json) + int(rule.empty_body) + int(rule.cut_json) > 1)
        throw std::invalid_argument("broken_json, empty_body and cut_json each give the body: give only one of them");
    if (rule.code && (rule.status != 0 || rule.replacesBody()))
        throw std::invalid_argument("code gives the whole reply: give neither status nor a body switch with it");
    if (rule.reset && (rule.replacesReply() || rule.drop_after_bytes >= 0))
        throw std::invalid_argument("reset sends no reply: give no other switch with it but delay_ms");
    // delay_ms=0 passes the range check but is no switch, so a rule with only that is refused,
    // whereas drop_after_bytes=0 counts as one.
    if (!rule.hasSwitch())
        throw std::invalid_argument(
            "no fault switch given: set delay_ms, drop_after_bytes, status, code, broken_json, empty_body, cut_json "
            "or reset");
    return rule;
}

int FaultSwitch::add(FaultRule rule) {
    // Overwrites any id the caller set. clear() leaves nextId_ alone, so ids are not reused after
    // the rules are cleared.
    rule.id = nextId_++;
    rules_.push_back(std::move(rule));
    return rules_.back().id;
}

void FaultSwitch::clear() { rules_.clear(); }

std::optional<FaultRule> FaultSwitch::take(const std::string& host, const std::string& path) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (!it->matches(host, path)) continue;
        // Copied before the count changes, because erase() below destroys the rule. The copy's
        // times still includes the current request.
        FaultRule applied = *it;
        // With times 2, the first request leaves 1 and the second reaches 0 and removes the rule.
        // A rule with times 0 skips the decrement and stays. The loop must not go on after
        // erase(), which invalidates the iterator.
        if (it->times > 0 && --it->times == 0) rules_.erase(it);
        return applied;
    }
    return std::nullopt;
}

}  // namespace ivraserver
