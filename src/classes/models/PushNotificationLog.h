// One received push notification in the log (table sr_push_notification_log).
//
// Observable like Course: each setter that changes a field tells the
// listeners its name with the old and the new value. The constructor takes
// pnl_id, pnl_message, pnl_custom_json, pnl_created, pnl_created_by,
// pnl_creator_thumbnail and, last and optional, pnl_readed: the picture
// reference comes before the read flag, unlike the field order.
// pnl_custom_json is the notification's payload as JSON text, kept verbatim.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/Observable.h"

namespace corelib {

class PushNotificationLog : public common::Observable {
public:
    PushNotificationLog() = default;
    PushNotificationLog(int32_t pnl_id, std::string pnl_message, std::string pnl_custom_json, double pnl_created,
                        std::string pnl_created_by, std::string pnl_creator_thumbnail, bool pnl_readed = false)
        : pnl_id_(pnl_id),
          pnl_message_(std::move(pnl_message)),
          pnl_custom_json_(std::move(pnl_custom_json)),
          pnl_created_(pnl_created),
          pnl_created_by_(std::move(pnl_created_by)),
          pnl_readed_(pnl_readed),
          pnl_creator_thumbnail_(std::move(pnl_creator_thumbnail)) {}

    int32_t pnl_id() const { return pnl_id_; }
    const std::string& pnl_message() const { return pnl_message_; }
    const std::string& pnl_custom_json() const { return pnl_custom_json_; }
    double pnl_created() const { return pnl_created_; }
    const std::string& pnl_created_by() const { return pnl_created_by_; }
    bool pnl_readed() const { return pnl_readed_; }
    const std::string& pnl_creator_thumbnail() const { return pnl_creator_thumbnail_; }

    void set_pnl_id(int32_t v) { change("pnl_id", pnl_id_, v); }
    void set_pnl_message(std::string v) { change("pnl_message", pnl_message_, std::move(v)); }
    void set_pnl_custom_json(std::string v) { change("pnl_custom_json", pnl_custom_json_, std::move(v)); }
    void set_pnl_created(double v) { change("pnl_created", pnl_created_, v); }
    void set_pnl_created_by(std::string v) { change("pnl_created_by", pnl_created_by_, std::move(v)); }
    void set_pnl_readed(bool v) { change("pnl_readed", pnl_readed_, v); }
    void set_pnl_creator_thumbnail(std::string v) {
        change("pnl_creator_thumbnail", pnl_creator_thumbnail_, std::move(v));
    }

private:
    int32_t pnl_id_ = 0;
    std::string pnl_message_;
    std::string pnl_custom_json_;
    double pnl_created_ = 0;
    std::string pnl_created_by_;
    bool pnl_readed_ = false;
    std::string pnl_creator_thumbnail_;
};

}  // namespace corelib
