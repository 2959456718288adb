// The process-wide configuration of the application core.
//
// One instance per process, created on first use with every field empty, zero
// or false. Only InitializeManager's constructor writes it; every manager
// copies what it needs when it is constructed, so the configuration must be
// complete before the first manager exists.
#pragma once

#include <filesystem>
#include <string>

namespace ivracore {

struct IvraCoreConfig {
    using Path = std::filesystem::path;

    static IvraCoreConfig& instance();

    std::string APP_ID;
    std::string APP_SECRET;
    // Base address of the catalogue web API; endpoint paths are appended with
    // no separator, so it ends with "/".
    std::string BASE_URL_API;
    std::string DATA_FOLDER_NAME;
    Path DATA_DIR;
    Path SPLASH_DIR;
    Path COURSE_DIR;
    Path CONTENT_DIR;
    Path TEST_DIR;
    Path LESSON_DIR;
    Path TEST_CHOICE_PICTURE_DIR;
    Path TEST_CHOICE_SPEECH_DIR;
    Path TEST_QUESTION_PICTURE_DIR;
    Path TEST_QUESTION_SPEECH_DIR;
    Path APP_DB;
    std::string DB_NAME;
    // 16 raw bytes.
    std::string DB_KEY;
    int DB_VERSION = 0;
    bool ENABLE_LESSON_LIST = false;
};

}  // namespace ivracore
