// The settings file: the learner's preferences (GlobalSettingModel) in a
// small XML file whose location the caller chooses.
//
// File format (UTF-8, no XML declaration, two-space indent):
//
//   <setting>
//     <video_auto_play>true</video_auto_play>
//     <video_sound>true</video_sound>
//     <language>th</language>
//     <school_mode>false</school_mode>
//   </setting>
//
// Reading looks the children up by local name in the namespace of the root
// element. A boolean is true exactly when its element's text is "true" (lower
// case); a missing element reads as false, or as the empty text for
// `language`. A file that is missing, empty or not XML reads as if every
// element were missing; it is never an error, and the next saveSetting writes
// a good file again.
//
// Thread: the event thread. Synchronous; no state beyond the file name.
#pragma once

#include <filesystem>

#include "ivracore/models/GlobalSettingModel.h"

namespace ivracore {

class SettingManager {
public:
    // Remembers the file; when it does not exist, writes the defaults into it
    // at once. Failures of the file system (e.g. a missing folder) throw
    // std::filesystem::filesystem_error.
    explicit SettingManager(std::filesystem::path GLOBAL_SETTING_FILE);

    // Reads and parses the whole file (see the rules above). Never throws for
    // the file's content.
    GlobalSettingModel readSetting() const;

    // Writes the four values of setting in the format above, replacing the
    // file as one step (a save that fails part-way keeps the old file).
    // Failures of the file system throw.
    void saveSetting(const GlobalSettingModel& setting) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace ivracore
