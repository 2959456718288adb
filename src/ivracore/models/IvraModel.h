// IvraModel: the in-memory record of one content item, one field per column
// of sr_zindra_contents plus mc_type, which has no column.
//
// A plain value with public fields. Built without data every field holds its
// default (empty texts, zero integers, false flags, mc_language 1). Built from
// a database row or a server object, each of the 74 fields is read from the
// key of the same name through the conversion module: integers with the
// fraction dropped and wrapped to 32 bits (absent, NULL or not numeric: 0),
// flags by truth value (absent, NULL, 0, false and "" are false), texts by
// their text form with NULL (or an absent key) as "null". Other keys are
// ignored. A file name that is empty or "null" means the item has no such file.
//
// IvraMediaItem describes the twelve media files of an item in download
// order: the type literal of the download list, the column names of the file
// name, change stamp and fetch-again flag, and the matching fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Database.h"

namespace ivracore {

struct IvraModel {
    int32_t mc_id = 0;
    std::string mc_title;
    std::string mc_description;
    int32_t mc_status = 0;  // 0 not downloaded, 1 downloaded and current, 2 update pending
    std::string mc_video_filename;
    std::string mc_lesson_video_filename;
    bool mc_enable_leeson_video = false;
    std::string mc_subtitle_lesson_filename;
    std::string mc_subtitle_listen_filename;
    std::string mc_subtitle_semantics_filename;
    std::string mc_subtitle_pronunciation_filename;
    std::string mc_subtitle_reading_filename;
    std::string mc_subtitle_simulation_filename;
    std::string mc_subtitle_audition_filename;
    std::string mc_thumbnail_filename;
    int32_t mc_modified = 0;
    int32_t mc_language = 1;
    bool mc_show_external_link = false;
    std::string mc_external_link;
    std::string mc_lesson_sorting;
    std::string mc_listen_sorting;
    std::string mc_semantics_sorting;
    std::string mc_pronunciation_sorting;
    std::string mc_reading_sorting;
    std::string mc_simulation_sorting;
    std::string mc_audition_sorting;
    std::string mc_test_sorting;
    bool mc_lesson_show = false;
    bool mc_listen_show = false;
    bool mc_semantics_show = false;
    bool mc_pronunciation_show = false;
    bool mc_reading_show = false;
    bool mc_simulation_show = false;
    bool mc_audition_show = false;
    bool mc_test_show = false;
    int32_t mc_type = 0;  // no column feeds it
    int32_t mc_thumbnail_modified = 0;
    int32_t mc_video_modified = 0;
    int32_t mc_lesson_video_modified = 0;
    int32_t mc_subtitle_lesson_modified = 0;
    int32_t mc_subtitle_listen_modified = 0;
    int32_t mc_subtitle_semantics_modified = 0;
    int32_t mc_subtitle_pronunciation_modified = 0;
    int32_t mc_subtitle_simulation_modified = 0;
    int32_t mc_subtitle_reading_modified = 0;
    int32_t mc_subtitle_audition_modified = 0;
    bool mc_thumbnail_redownload = false;
    bool mc_video_redownload = false;
    bool mc_lesson_video_redownload = false;
    bool mc_subtitle_lesson_redownload = false;
    bool mc_subtitle_listen_redownload = false;
    bool mc_subtitle_semantics_redownload = false;
    bool mc_subtitle_pronunciation_redownload = false;
    bool mc_subtitle_simulation_redownload = false;
    bool mc_subtitle_reading_redownload = false;
    bool mc_subtitle_audition_redownload = false;
    std::string mc_youtube_video_link;
    bool mc_youtube_video_show = false;
    std::string mc_youtube_video_sorting;
    std::string mc_subtitle_ivra_filename;
    int32_t mc_subtitle_ivra_modified = 0;
    bool mc_subtitle_ivra_redownload = false;
    bool mc_ivra_show = false;
    std::string mc_ivra_sorting;
    std::string mc_subtitle_experiment_filename;
    int32_t mc_subtitle_experiment_modified = 0;
    bool mc_subtitle_experiment_redownload = false;
    bool mc_experiment_show = false;
    std::string mc_experiment_sorting;
    std::string mc_external_link_title;
    int32_t mc_external_link_open_behaviour = 0;  // the table's column default is 1
    std::string mc_external_link_sorting;
    int32_t mc_file_size = 0;
    int32_t mc_expiry_date = 0;

    IvraModel() = default;
    // From a server object keyed by the column names (anything that is not
    // an object gives the defaults of every key being absent).
    explicit IvraModel(const nlohmann::json& data);
    // From a row of sr_zindra_contents (or any row with those column names).
    explicit IvraModel(const platform::Row& row);

    bool operator==(const IvraModel&) const = default;

    // The 74 field names in declared order.
    static const std::vector<std::string>& fieldNames();
    // The 73 columns of sr_zindra_contents that the record mirrors (every
    // field but mc_type), in declared order.
    static const std::vector<std::string>& columnNames();
    // True when a file name names a file (neither empty nor "null").
    static bool hasFile(const std::string& file_name);
};

struct IvraMediaItem {
    const char* item_type;         // "thumbnail", "video", ..., "subtitle_experiment"
    const char* filename_column;   // e.g. "mc_video_filename"
    const char* modified_column;   // e.g. "mc_video_modified"
    const char* redownload_column; // e.g. "mc_video_redownload"
    std::string IvraModel::*filename;
    int32_t IvraModel::*modified;
    bool IvraModel::*redownload;
};

// The twelve media items of a content item, in download order.
const std::array<IvraMediaItem, 12>& ivraMediaItems();

}  // namespace ivracore
