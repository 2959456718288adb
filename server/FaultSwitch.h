// Fault switches of ivra-server: rules that make chosen replies late, cut
// short, answered with a wrong status or not JSON at all, so that a client can
// be shown failing the way a real network and server fail.
//
// A rule applies to the requests whose path starts with its prefix (every
// path when the prefix is empty), on the host it names ("api", "media" or
// "account"; every host when empty), never to the admin endpoints. Of several
// rules the first one that matches applies. A rule with a positive `times`
// applies to that many requests and then expires; otherwise it stays until
// the rules are cleared.
//
// Switches of one rule combine: the delay comes first; then `reset` closes
// the connection abortively without any reply, or `status`, `code` and the
// body switches (`broken_json`, `empty_body`, `cut_json`) replace the reply
// (the endpoint itself does not run, so nothing is stored): `status` sets the
// HTTP status, with the JSON body {"code": status, "message": ...} unless a
// body switch gives the body; `code` answers HTTP 200 with {"code": code}.
// `drop_after_bytes` cuts whatever reply is sent after that many body bytes
// and closes the connection (the announced length stays the full one, so the
// client sees a transfer cut short).
//
// Not thread-safe: ContentServer calls it under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServerReply.h"

namespace ivraserver {

struct FaultRule {
    int id = 0;                     // given by FaultSwitch::add
    std::string host;               // "api", "media" or "account" ("" = every host)
    std::string prefix;             // request paths starting with this ("" = every path)
    int64_t delay_ms = 0;           // wait this long before answering (0: off)
    int64_t drop_after_bytes = -1;  // close after this many body bytes (-1: off)
    int status = 0;                 // answer with this HTTP status (0: off)
    std::optional<int64_t> code;    // answer HTTP 200 with {"code": this} (none: off)
    bool broken_json = false;       // answer with an HTML page, which is not JSON
    bool empty_body = false;        // answer with an empty body
    bool cut_json = false;          // answer with a JSON text that breaks off in the middle
    bool reset = false;             // close the connection abortively, without any reply
    int64_t times = 0;              // matching requests left (0: until cleared)

    // True when a body switch is on (broken_json, empty_body or cut_json).
    bool replacesBody() const { return broken_json || empty_body || cut_json; }
    // True when the rule replaces the endpoint's reply (status, code or a body switch).
    bool replacesReply() const { return status != 0 || code.has_value() || replacesBody(); }
    // True when at least one switch is on.
    bool hasSwitch() const { return delay_ms > 0 || drop_after_bytes >= 0 || reset || replacesReply(); }
    // True when the rule applies to a request of host ("api", "media", "account") and path.
    bool matches(const std::string& requestHost, const std::string& path) const;
    // The reply that replaces the endpoint's. REQUIRES: replacesReply().
    ServerReply reply() const;
    // The rule as a JSON object with the field names of the admin endpoint.
    nlohmann::json toJson() const;
    // One line for the request log, e.g. "fault #2 (delay 500 ms, status 503)".
    std::string describe() const;

    // Builds a rule from named text values (admin form fields or program
    // arguments): delay_ms, drop_after_bytes, status, code, broken_json,
    // empty_body, cut_json, reset, host, prefix, times; `field` gives the
    // value of a name or none when absent. Throws std::invalid_argument with a
    // message naming the bad value, also when no switch is on or when switches
    // exclude each other.
    static FaultRule parse(const std::function<std::optional<std::string>(const std::string&)>& field);
};

class FaultSwitch {
public:
    // Adds a rule after the existing ones and returns its id (from 1).
    int add(FaultRule rule);
    void clear();
    // The rule that applies to a request of path on host ("api", "media",
    // "account"), counting the request against the rule's `times`; none when
    // no rule matches.
    std::optional<FaultRule> take(const std::string& host, const std::string& path);
    const std::vector<FaultRule>& rules() const { return rules_; }

private:
    std::vector<FaultRule> rules_;
    int nextId_ = 1;
};

}  // namespace ivraserver
