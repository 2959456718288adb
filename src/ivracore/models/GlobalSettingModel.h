// The learner's device-wide preferences, as kept in the settings file by
// SettingManager.
//
// A plain value: constructed empty it holds the defaults (videos start by
// themselves with sound, Thai user interface, school mode off); constructed
// from another record it copies the four fields.
#pragma once

#include <string>

namespace ivracore {

struct GlobalSettingModel {
    bool video_auto_play = true;  // start videos without a tap
    bool video_sound = true;      // play the sound of videos
    std::string language = "th";  // language code of the user interface, "en" or "th"
    bool school_mode = false;     // stored with the others; its effect lies in the user interface

    GlobalSettingModel() = default;
    GlobalSettingModel(bool videoAutoPlay, bool videoSound, std::string languageCode, bool schoolMode)
        : video_auto_play(videoAutoPlay), video_sound(videoSound), language(std::move(languageCode)),
          school_mode(schoolMode) {}

    bool operator==(const GlobalSettingModel&) const = default;
};

}  // namespace ivracore
