// SplashManager: the content server's splash pictures (a background and a
// logo) kept in the splash folder, and the record in sr_applications of which
// versions the device holds.
//
// BACKGROUND_FILE is SPLASH_DIR/"background_<id>" and ICON_FILE is
// SPLASH_DIR/"icon_<id>", the id given at construction; both hold the
// server's bytes unchanged. updateSplashData stores a changed record, deletes
// a picture whose version stamp changed and downloads what is missing. No
// outcome is reported: the user interface shows the pictures whose files
// exist, and a picture whose download failed is asked for again at the next
// update.
//
// Thread: the event thread only; construct after InitializeManager.
// Destroying the manager cancels its downloads in flight.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BaseManager.h"
#include "platform/HttpClient.h"

namespace ivracore {

class SplashManager : public BaseManager {
public:
    static constexpr const char* SPLASH_PATH = "course/course_api/download_splashscreen";

    // The four text fields of the server's splash data and of the stored row;
    // none stands for an absent (or null) value.
    struct SplashData {
        std::optional<std::string> ap_splash_screen;
        std::optional<std::string> ap_logo_splash_screen;
        std::optional<std::string> ap_splash_screen_modified;
        std::optional<std::string> ap_logo_splash_screen_modified;
        bool operator==(const SplashData&) const = default;
        // From a JSON object keyed by the four names (numbers as their text).
        static SplashData fromJson(const nlohmann::json& data);
    };

    explicit SplashManager(int _DB_ID);
    ~SplashManager() override;

    // Brings the stored record and the two files in line with _data (a JSON
    // object with the four fields): when any field differs from the stored
    // record the record is replaced and each picture whose stamp changed is
    // deleted; then each picture whose reference is not empty and whose file
    // is missing is requested. Returns at once; downloads finish later
    // without a notification (a transport error is logged with "ERR : ").
    // Raises platform::DatabaseError when the database file cannot be opened.
    void updateSplashData(const nlohmann::json& _data);

    bool checkExistSplashBackground() const;
    bool checkExistSplashIcons() const;

    const std::filesystem::path& backgroundFile() const { return BACKGROUND_FILE; }
    const std::filesystem::path& iconFile() const { return ICON_FILE; }

private:
    SplashData storedData();
    void storeData(const SplashData& data);
    void download(const char* action, const std::filesystem::path& target, platform::HttpRequestHandle& slot);

    std::filesystem::path SPLASH_DIR;
    std::filesystem::path BACKGROUND_FILE;
    std::filesystem::path ICON_FILE;
    platform::HttpRequestHandle backgroundRequest_;
    platform::HttpRequestHandle iconRequest_;
};

}  // namespace ivracore
