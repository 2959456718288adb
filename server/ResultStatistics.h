// Statistics and graph data of a learner, computed by ivra-server from the
// practice records uploaded to it.
//
// A record counts for a learner when its `mrh_created_by` equals the user id
// (by value), for a mode when its `mrh_mode` equals it (every mode when none
// is given), and for a duration of N days when its `mrh_created` lies within
// the N days before `now` (every record when none is given). `mrh_created` may
// be Unix time in seconds or milliseconds (number or digits) or an ISO 8601
// date and time ("2024-06-01T09:30:00Z", "2024-06-01 09:30:00", offsets
// allowed); a record whose time cannot be read counts only when no duration
// is given and never in the graph.
//
// Scores are percentages of `mrh_total_score` over `mrh_full_score`.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ivraserver {

struct ResultFilter {
    std::string user_id;
    std::optional<int64_t> mode;  // none: every mode
    std::optional<int64_t> days;  // none: all time
};

class ResultStatistics {
public:
    // The records to count: calls its argument with each (in any order), so
    // that they are read one at a time and never held as one list.
    using Records = std::function<void(const std::function<void(const nlohmann::json&)>&)>;
    // The records of a JSON array.
    static Records of(const nlohmann::json& results) {
        return [&results](const std::function<void(const nlohmann::json&)>& f) {
            for (const auto& r : results) f(r);
        };
    }

    // Days shown by the graph data, today included.
    static constexpr int GRAPH_DAYS = 7;

    // One object: user_id, mode ("all" or the number), duration ("all" or the
    // days), practice_count, content_count, course_count, total_time_used,
    // total_score, full_score, average_score and best_score (percent, one
    // decimal), chunk_count, chunks_done, last_practice (ISO 8601 UTC or null).
    static nlohmann::json statistics(const Records& results, const ResultFilter& filter, std::time_t now);
    // GRAPH_DAYS points, oldest first, one per calendar day (UTC) ending with
    // today: date ("YYYY-MM-DD"), practice_count, average_score, total_time_used.
    // The filter's days are not used.
    static nlohmann::json graphData(const Records& results, const ResultFilter& filter, std::time_t now);
    // The time of a record's mrh_created, or none.
    static std::optional<std::time_t> createdTime(const nlohmann::json& value);
};

}  // namespace ivraserver
