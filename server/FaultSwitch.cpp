#include "FaultSwitch.h"

#include <charconv>
#include <stdexcept>

namespace ivraserver {

namespace {

int64_t parseNumber(const std::string& name, const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        throw std::invalid_argument(name + " must be a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ", not \"" + text + "\"");
    return value;
}

bool parseFlag(const std::string& name, const std::string& text) {
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "false" || text == "no" || text == "off" || text.empty()) return false;
    throw std::invalid_argument(name + " must be 1 or 0, not \"" + text + "\"");
}

}  // namespace

nlohmann::json FaultRule::toJson() const {
    nlohmann::json j = {{"id", id}, {"prefix", prefix}, {"times", times}};
    if (delay_ms > 0) j["delay_ms"] = delay_ms;
    if (drop_after_bytes >= 0) j["drop_after_bytes"] = drop_after_bytes;
    if (status != 0) j["status"] = status;
    if (code) j["code"] = *code;
    if (broken_json) j["broken_json"] = true;
    return j;
}

std::string FaultRule::describe() const {
    std::string parts;
    auto add = [&parts](const std::string& p) { parts += (parts.empty() ? "" : ", ") + p; };
    if (delay_ms > 0) add("delay " + std::to_string(delay_ms) + " ms");
    if (status != 0) add("status " + std::to_string(status));
    if (code) add("code " + std::to_string(*code));
    if (broken_json) add("broken json");
    if (drop_after_bytes >= 0) add("drop after " + std::to_string(drop_after_bytes) + " bytes");
    return "fault #" + std::to_string(id) + " (" + parts + ")";
}

FaultRule FaultRule::parse(const std::function<std::optional<std::string>(const std::string&)>& field) {
    FaultRule rule;
    if (auto v = field("prefix")) rule.prefix = *v;
    if (auto v = field("delay_ms")) rule.delay_ms = parseNumber("delay_ms", *v, 0, 600000);
    if (auto v = field("drop_after_bytes")) rule.drop_after_bytes = parseNumber("drop_after_bytes", *v, 0, INT64_MAX);
    if (auto v = field("status")) rule.status = static_cast<int>(parseNumber("status", *v, 100, 599));
    if (auto v = field("code")) rule.code = parseNumber("code", *v, INT32_MIN, INT32_MAX);
    if (auto v = field("broken_json")) rule.broken_json = parseFlag("broken_json", *v);
    if (auto v = field("times")) rule.times = parseNumber("times", *v, 0, INT32_MAX);
    if (!rule.prefix.empty() && rule.prefix.front() != '/') rule.prefix.insert(rule.prefix.begin(), '/');
    if (int(rule.status != 0) + int(rule.code.has_value()) + int(rule.broken_json) > 1)
        throw std::invalid_argument("status, code and broken_json each replace the reply: give only one of them");
    if (!rule.hasSwitch())
        throw std::invalid_argument(
            "no fault switch given: set delay_ms, drop_after_bytes, status, code or broken_json");
    return rule;
}

int FaultSwitch::add(FaultRule rule) {
    rule.id = nextId_++;
    rules_.push_back(std::move(rule));
    return rules_.back().id;
}

void FaultSwitch::clear() { rules_.clear(); }

std::optional<FaultRule> FaultSwitch::take(const std::string& path) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (path.compare(0, it->prefix.size(), it->prefix) != 0) continue;
        FaultRule applied = *it;
        if (it->times > 0 && --it->times == 0) rules_.erase(it);
        return applied;
    }
    return std::nullopt;
}

}  // namespace ivraserver
