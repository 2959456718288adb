// One notice of the account server to the learners of a course (table
// sr_zindra_notification), kept for reading offline.
//
// A plain record built from its six values in column order. mn_created is
// the server's creation time in seconds since 1970-01-01 UTC (with its
// fraction); mn_readed is the device's own read mark, false for every notice
// as it arrives from the server.
//
// mn_created_string() shows mn_created in local time with the shared
// formatter DATE_COMMON_FORMATTER, "YYYY/MM/DD HH:NN:SS", the hour counted
// from 1 to 24 (the hour after midnight prints as 24); a time the calendar
// cannot hold gives the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "classes/models/Course.h"
#include "platform/DateFormatter.h"

namespace corelib {

struct ZindraNotification {
    // The one common date formatter of the core library's records.
    static inline const platform::DateFormatter& DATE_COMMON_FORMATTER = Course::DATE_COMMON_FORMATTER;

    int32_t mn_id = 0;
    int32_t crs_id = 0;
    std::string mn_message;
    double mn_created = 0;
    std::string mn_created_by;
    bool mn_readed = false;

    ZindraNotification() = default;
    ZindraNotification(int32_t mn_id_, int32_t crs_id_, std::string mn_message_, double mn_created_,
                       std::string mn_created_by_, bool mn_readed_)
        : mn_id(mn_id_),
          crs_id(crs_id_),
          mn_message(std::move(mn_message_)),
          mn_created(mn_created_),
          mn_created_by(std::move(mn_created_by_)),
          mn_readed(mn_readed_) {}

    std::string mn_created_string() const { return DATE_COMMON_FORMATTER.format(mn_created * 1000.0); }

    bool operator==(const ZindraNotification&) const = default;
};

}  // namespace corelib
