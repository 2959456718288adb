// One Cantrel item of a lesson (table sr_cantrels): a main media file, a
// fallback media file, a subtitle file, a thumbnail and a folder of pictures.
//
// Observable like Course: each setter that changes a field tells the
// listeners its name with the old and the new value. The constructor takes
// the fifteen stored fields in order; cnl_exist and subtitle_exist are
// derived by checkCantrel and false until then.
//
// checkCantrel(directory, subtitle_directory) sets cnl_exist when the file
// named cnl_url inside directory exists and is not empty, and subtitle_exist
// likewise for cnl_subtitles inside subtitle_directory. A name is joined to
// its folder with platform::files::safeJoin: a name that would leave its
// folder (absolute, "..", empty) counts as absent, and so does "null", the
// system's text for no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "common/Observable.h"

namespace corelib {

class Cantrel : public common::Observable {
public:
    Cantrel() = default;
    Cantrel(int32_t cnl_id, int32_t lss_id, std::string cnl_code, std::string cnl_title, std::string cnl_description,
            std::string cnl_url, std::string cnl_filetype, std::string cnl_fallback_url,
            std::string cnl_fallback_filetype, std::string cnl_password, int32_t cnl_duration,
            std::string cnl_thumbnail, std::string cnl_subtitles, std::string cnl_picture_folder,
            bool cnl_picture_random)
        : cnl_id_(cnl_id),
          lss_id_(lss_id),
          cnl_code_(std::move(cnl_code)),
          cnl_title_(std::move(cnl_title)),
          cnl_description_(std::move(cnl_description)),
          cnl_url_(std::move(cnl_url)),
          cnl_filetype_(std::move(cnl_filetype)),
          cnl_fallback_url_(std::move(cnl_fallback_url)),
          cnl_fallback_filetype_(std::move(cnl_fallback_filetype)),
          cnl_password_(std::move(cnl_password)),
          cnl_duration_(cnl_duration),
          cnl_thumbnail_(std::move(cnl_thumbnail)),
          cnl_subtitles_(std::move(cnl_subtitles)),
          cnl_picture_folder_(std::move(cnl_picture_folder)),
          cnl_picture_random_(cnl_picture_random) {}

    int32_t cnl_id() const { return cnl_id_; }
    int32_t lss_id() const { return lss_id_; }
    const std::string& cnl_code() const { return cnl_code_; }
    const std::string& cnl_title() const { return cnl_title_; }
    const std::string& cnl_description() const { return cnl_description_; }
    const std::string& cnl_url() const { return cnl_url_; }
    const std::string& cnl_filetype() const { return cnl_filetype_; }
    const std::string& cnl_fallback_url() const { return cnl_fallback_url_; }
    const std::string& cnl_fallback_filetype() const { return cnl_fallback_filetype_; }
    const std::string& cnl_password() const { return cnl_password_; }
    int32_t cnl_duration() const { return cnl_duration_; }
    const std::string& cnl_thumbnail() const { return cnl_thumbnail_; }
    const std::string& cnl_subtitles() const { return cnl_subtitles_; }
    const std::string& cnl_picture_folder() const { return cnl_picture_folder_; }
    bool cnl_picture_random() const { return cnl_picture_random_; }
    bool cnl_exist() const { return cnl_exist_; }
    bool subtitle_exist() const { return subtitle_exist_; }

    void set_cnl_id(int32_t v) { change("cnl_id", cnl_id_, v); }
    void set_lss_id(int32_t v) { change("lss_id", lss_id_, v); }
    void set_cnl_code(std::string v) { change("cnl_code", cnl_code_, std::move(v)); }
    void set_cnl_title(std::string v) { change("cnl_title", cnl_title_, std::move(v)); }
    void set_cnl_description(std::string v) { change("cnl_description", cnl_description_, std::move(v)); }
    void set_cnl_url(std::string v) { change("cnl_url", cnl_url_, std::move(v)); }
    void set_cnl_filetype(std::string v) { change("cnl_filetype", cnl_filetype_, std::move(v)); }
    void set_cnl_fallback_url(std::string v) { change("cnl_fallback_url", cnl_fallback_url_, std::move(v)); }
    void set_cnl_fallback_filetype(std::string v) {
        change("cnl_fallback_filetype", cnl_fallback_filetype_, std::move(v));
    }
    void set_cnl_password(std::string v) { change("cnl_password", cnl_password_, std::move(v)); }
    void set_cnl_duration(int32_t v) { change("cnl_duration", cnl_duration_, v); }
    void set_cnl_thumbnail(std::string v) { change("cnl_thumbnail", cnl_thumbnail_, std::move(v)); }
    void set_cnl_subtitles(std::string v) { change("cnl_subtitles", cnl_subtitles_, std::move(v)); }
    void set_cnl_picture_folder(std::string v) { change("cnl_picture_folder", cnl_picture_folder_, std::move(v)); }
    void set_cnl_picture_random(bool v) { change("cnl_picture_random", cnl_picture_random_, v); }
    void set_cnl_exist(bool v) { change("cnl_exist", cnl_exist_, v); }
    void set_subtitle_exist(bool v) { change("subtitle_exist", subtitle_exist_, v); }

    void checkCantrel(const std::filesystem::path& directory, const std::filesystem::path& subtitle_directory);

private:
    int32_t cnl_id_ = 0;
    int32_t lss_id_ = 0;
    std::string cnl_code_;
    std::string cnl_title_;
    std::string cnl_description_;
    std::string cnl_url_;
    std::string cnl_filetype_;
    std::string cnl_fallback_url_;
    std::string cnl_fallback_filetype_;
    std::string cnl_password_;
    int32_t cnl_duration_ = 0;
    std::string cnl_thumbnail_;
    std::string cnl_subtitles_;
    std::string cnl_picture_folder_;
    bool cnl_picture_random_ = false;
    bool cnl_exist_ = false;
    bool subtitle_exist_ = false;
};

}  // namespace corelib
