/*
 * Turns practice records into a learner's totals and a daily graph. Both entry points take records
 * one by one through a callback, drop those that fail matches(), read the time with createdTime()
 * and sum the rest in Totals. statistics() keeps one Totals and can filter by a rolling window of
 * seconds, while graphData() keeps one per UTC calendar day. The callbacks write to local
 * variables by reference, so a Records function must finish all its calls before it returns.
 */
#include "ResultStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "JsonValue.h"

namespace ivraserver {

using nlohmann::json;

namespace {

constexpr int64_t DAY = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months 10 and 11 of the year before (March is 0), which puts
    // the leap day at the very end of a year.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe between 0 and 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // For January the month term is (153 * 10 + 2) / 5 = 306, the days from 1 March to 1 January.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 era is 4 and doe is 135080, so the
    // result is 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::string isoDate(std::time_t t, bool withTime) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    if (withTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Rounds to one decimal by rounding tenths of a percent: 2 of 3 gives 666.7, then 667, then 66.7.
// A full score of zero or less gives 0 instead of a division by zero.
double percent(double score, double full) { return full > 0 ? std::round(score * 1000.0 / full) / 10.0 : 0.0; }

bool matches(const json& record, const ResultFilter& filter) {
    // value() throws on JSON that is not an object, so this test has to come first.
    if (!record.is_object()) return false;
    if (JsonValue::text(record.value("mrh_created_by", json())) != filter.user_id) return false;
    // A mode that cannot be read as an integer is an empty optional, which differs from the wanted
    // mode and rejects the record.
    if (filter.mode && JsonValue::integer(record.value("mrh_mode", json(0))) != filter.mode) return false;
    return true;
}

struct Totals {
    int64_t runs = 0;
    double time = 0, score = 0, full = 0, best = 0;
    void add(const json& r) {
        ++runs;
        time += JsonValue::number(r.value("mrh_time_used", json(0)));
        const double s = JsonValue::number(r.value("mrh_total_score", json(0)));
        const double f = JsonValue::number(r.value("mrh_full_score", json(0)));
        score += s;
        full += f;
        // The best score is taken per record, whereas averages are made later from the sums, so
        // longer exercises weigh more: 1 of 2 and 8 of 8 average 90.0, with a best of 100.
        best = std::max(best, percent(s, f));
    }
};

}  // namespace

std::optional<std::time_t> ResultStatistics::createdTime(const json& value) {
    if (value.is_number()) {
        double v = value.get<double>();
        if (!std::isfinite(v) || v < 0) return std::nullopt;
        // 1717234200000 becomes 1717234200, which is 2024-06-01 09:30 UTC.
        if (v > 1e11) v /= 1000;  // milliseconds
        return static_cast<std::time_t>(v);
    }
    if (!value.is_string()) return std::nullopt;
    const std::string s = value.get<std::string>();
    // Digits go back through the numeric branch, so the millisecond rule and the refusal of
    // negative times hold for them too. The recursion ends there because the argument is now a
    // number.
    if (auto i = JsonValue::integer(s)) return createdTime(json(*i));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, n = 0;
    double sec = 0;
    // %n stores how many characters were read but does not add to the return value, hence 3 and
    // not 4.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || mo < 1 || mo > 12 || d < 1 || d > 31)
        return std::nullopt;
    size_t pos = static_cast<size_t>(n);
    int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
        int m = 0;
        if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d%n", &h, &mi, &m) != 2) return std::nullopt;
        pos += 1 + static_cast<size_t>(m);
        if (pos < s.size() && s[pos] == ':') {
            if (std::sscanf(s.c_str() + pos + 1, "%lf%n", &sec, &m) != 1) return std::nullopt;
            pos += 1 + static_cast<size_t>(m);
        }
        // With no sign here, as after Z or with no suffix, offset stays 0 and the time is taken as
        // UTC.
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            int oh = 0, om = 0;
            const int sign = s[pos] == '-' ? -1 : 1;
            if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d", &oh, &om) < 1 &&
                std::sscanf(s.c_str() + pos + 1, "%2d%2d", &oh, &om) < 1)
                return std::nullopt;
            offset = sign * (oh * 3600 + om * 60);
        }
    }
    // Local time is ahead of UTC by the offset, so it is subtracted: 09:30 at +02:00 is 07:30 UTC.
    // Fractions of a second are dropped.
    return static_cast<std::time_t>(daysFromCivil(y, mo, d) * DAY + h * 3600 + mi * 60 + static_cast<int64_t>(sec) -
                                    offset);
}

json ResultStatistics::statistics(const Records& results, const ResultFilter& filter, std::time_t now) {
    Totals totals;
    std::set<std::string> contents, courses;
    int64_t chunks = 0, done = 0;
    std::optional<std::time_t> last;
    results([&](const json& r) {
        if (!matches(r, filter)) return;
        const auto created = createdTime(r.value("mrh_created", json()));
        // Both ends of the window are included, and a time later than now is left out. Without a
        // duration even a record with no readable time goes on to the totals.
        if (filter.days && (!created || *created > now || *created < now - *filter.days * DAY)) return;
        totals.add(r);
        contents.insert(JsonValue::text(r.value("mc_id", json())));
        courses.insert(JsonValue::text(r.value("crs_id", json())));
        // Records come in any order, so the latest time has to be searched for.
        if (created && (!last || *created > *last)) last = created;
        const json detail = r.value("detail", json());
        if (detail.is_array()) {
            chunks += static_cast<int64_t>(detail.size());
            for (const auto& d : detail)
                if (d.is_object() && JsonValue::flag(d.value("mrd_done", json(0)))) ++done;
        }
    });
    return {{"user_id", filter.user_id},
            {"mode", filter.mode ? json(*filter.mode) : json("all")},
            {"duration", filter.days ? json(*filter.days) : json("all")},
            {"practice_count", totals.runs},
            {"content_count", contents.size()},
            {"course_count", courses.size()},
            {"total_time_used", totals.time},
            {"total_score", totals.score},
            {"full_score", totals.full},
            {"average_score", percent(totals.score, totals.full)},
            {"best_score", totals.best},
            {"chunk_count", chunks},
            {"chunks_done", done},
            {"last_practice", last ? json(isoDate(*last, true)) : json()}};
}

json ResultStatistics::graphData(const Records& results, const ResultFilter& filter, std::time_t now) {
    const int64_t today = static_cast<int64_t>(now) / DAY - (now < 0 ? 1 : 0);
    std::vector<Totals> days(GRAPH_DAYS);
    results([&](const json& r) {
        if (!matches(r, filter)) return;
        const auto created = createdTime(r.value("mrh_created", json()));
        if (!created) return;
        // Slot 0 is the oldest day. If today is day 19875 and seven days are shown, slot 0 is day
        // 19869, and a record of day 19868 gets -1 and is dropped.
        const int64_t index = static_cast<int64_t>(*created) / DAY - (today - GRAPH_DAYS + 1);
        if (index >= 0 && index < GRAPH_DAYS) days[static_cast<size_t>(index)].add(r);
    });
    json points = json::array();
    // Days without records still give a point, with zeros, so the graph has no gaps.
    for (int i = 0; i < GRAPH_DAYS; ++i) {
        const Totals& t = days[static_cast<size_t>(i)];
        points.push_back({{"date", isoDate(static_cast<std::time_t>((today - GRAPH_DAYS + 1 + i) * DAY), false)},
                          {"practice_count", t.runs},
                          {"average_score", percent(t.score, t.full)},
                          {"total_time_used", t.time}});
    }
    return points;
}

}  // namespace ivraserver
