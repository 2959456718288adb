// The core library's local store: where the core database is and what the
// account server is told about this installation, and the log of received
// push messages, kept for reading offline.
//
// They need no application database and no server: they use the core
// database, so the first of them installs or upgrades it as any first
// access of the core library does. The key is never given.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "classes/models/PushNotificationLog.h"
#include "learner/Learner.h"

namespace learner {

struct DeviceReport {
    std::string storage_root;
    std::string core_database;
    std::string uid;
    std::string os;
};
nlohmann::json toJson(const DeviceReport& r);
Result<DeviceReport> device(Learner& learner);

struct PushLog {
    std::vector<corelib::PushNotificationLog> entries;  // newest first
    size_t unread = 0;
    double latest = 0;
};
nlohmann::json toJson(const PushLog& log);
nlohmann::json pushEntryJson(const corelib::PushNotificationLog& e);
// The stored messages (reads).
Result<PushLog> pushLog(Learner& learner);

struct PushAdded {
    size_t added = 0;
    size_t already_stored = 0;
    size_t entries = 0;
};
nlohmann::json toJson(const PushAdded& r);
// Parses a JSON document of messages (an object or a list of objects with
// pnl_id, pnl_message, pnl_custom_json, pnl_created in ms, pnl_created_by,
// pnl_creator_thumbnail); BadInput names the entry that is wrong.
Result<std::vector<corelib::PushNotificationLog>> parsePushEntries(const std::string& json);
// Stores the messages (writes); stored ids are kept.
void addPushEntries(Learner& learner, const std::vector<corelib::PushNotificationLog>& entries,
                    const ProgressFn& progress, Done<PushAdded> done);

struct PushMarked {
    std::optional<int32_t> id;  // none: every message
    bool read = true;
    size_t unread = 0;
};
nlohmann::json toJson(const PushMarked& r);
// Marks one message (or all with none) read or unread (writes). NotFound
// for an id that is not stored.
void markPush(Learner& learner, std::optional<int32_t> id, bool read, const ProgressFn& progress, Done<PushMarked> done);

struct PushCleared {
    size_t cleared = 0;
};
nlohmann::json toJson(const PushCleared& r);
// Deletes every message (writes).
void clearPush(Learner& learner, const ProgressFn& progress, Done<PushCleared> done);

}  // namespace learner
