/*
 * Converts a JSON object or a database row into an IvraModel by walking one table, kFields, which
 * pairs each field's name with a pointer to that field. Both data constructors pass fill a lookup
 * from name to value, and fill picks the conversion from the field's C++ type. The two name lists
 * come from the same table, so their order follows it. A second table, built by a macro from name
 * stems, ties each media type to its columns and fields. The tables are constant and the lists are
 * built once, on first use.
 */
#include "ivracore/models/IvraModel.h"

#include <string_view>
#include <type_traits>
#include <variant>

#include "common/ValueConvert.h"

namespace ivracore {

namespace {

using IntField = int32_t IvraModel::*;
using FlagField = bool IvraModel::*;
using TextField = std::string IvraModel::*;

// The array size must change together with the list of entries. An entry too many does not
// compile, but one too few leaves a last element with a null name and a null member pointer, which
// fill would then use.
struct FieldInfo {
    const char* name;
    // The alternative held here selects the conversion in fill, so a field of a new type needs its
    // own alternative and its own branch there.
    std::variant<IntField, FlagField, TextField> member;
};

// The field's identifier becomes the lookup key through #f, so renaming a field also changes the
// JSON key and the column it is read from. This is why a spelling such as mc_enable_leeson_video
// has to stay in step with the data.
#define IVRA_FIELD(f) FieldInfo{#f, &IvraModel::f}

// Every field in declared order; the record's conversions walk this table.
const std::array<FieldInfo, 74> kFields = {{
    IVRA_FIELD(mc_id),
    IVRA_FIELD(mc_title),
    IVRA_FIELD(mc_description),
    IVRA_FIELD(mc_status),
    IVRA_FIELD(mc_video_filename),
    IVRA_FIELD(mc_lesson_video_filename),
    IVRA_FIELD(mc_enable_leeson_video),
    IVRA_FIELD(mc_subtitle_lesson_filename),
    IVRA_FIELD(mc_subtitle_listen_filename),
    IVRA_FIELD(mc_subtitle_semantics_filename),
    IVRA_FIELD(mc_subtitle_pronunciation_filename),
    IVRA_FIELD(mc_subtitle_reading_filename),
    IVRA_FIELD(mc_subtitle_simulation_filename),
    IVRA_FIELD(mc_subtitle_audition_filename),
    IVRA_FIELD(mc_thumbnail_filename),
    IVRA_FIELD(mc_modified),
    IVRA_FIELD(mc_language),
    IVRA_FIELD(mc_show_external_link),
    IVRA_FIELD(mc_external_link),
    IVRA_FIELD(mc_lesson_sorting),
    IVRA_FIELD(mc_listen_sorting),
    IVRA_FIELD(mc_semantics_sorting),
    IVRA_FIELD(mc_pronunciation_sorting),
    IVRA_FIELD(mc_reading_sorting),
    IVRA_FIELD(mc_simulation_sorting),
    IVRA_FIELD(mc_audition_sorting),
    IVRA_FIELD(mc_test_sorting),
    IVRA_FIELD(mc_lesson_show),
    IVRA_FIELD(mc_listen_show),
    IVRA_FIELD(mc_semantics_show),
    IVRA_FIELD(mc_pronunciation_show),
    IVRA_FIELD(mc_reading_show),
    IVRA_FIELD(mc_simulation_show),
    IVRA_FIELD(mc_audition_show),
    IVRA_FIELD(mc_test_show),
    IVRA_FIELD(mc_type),
    IVRA_FIELD(mc_thumbnail_modified),
    IVRA_FIELD(mc_video_modified),
    IVRA_FIELD(mc_lesson_video_modified),
    IVRA_FIELD(mc_subtitle_lesson_modified),
    IVRA_FIELD(mc_subtitle_listen_modified),
    IVRA_FIELD(mc_subtitle_semantics_modified),
    IVRA_FIELD(mc_subtitle_pronunciation_modified),
    IVRA_FIELD(mc_subtitle_simulation_modified),
    IVRA_FIELD(mc_subtitle_reading_modified),
    IVRA_FIELD(mc_subtitle_audition_modified),
    IVRA_FIELD(mc_thumbnail_redownload),
    IVRA_FIELD(mc_video_redownload),
    IVRA_FIELD(mc_lesson_video_redownload),
    IVRA_FIELD(mc_subtitle_lesson_redownload),
    IVRA_FIELD(mc_subtitle_listen_redownload),
    IVRA_FIELD(mc_subtitle_semantics_redownload),
    IVRA_FIELD(mc_subtitle_pronunciation_redownload),
    IVRA_FIELD(mc_subtitle_simulation_redownload),
    IVRA_FIELD(mc_subtitle_reading_redownload),
    IVRA_FIELD(mc_subtitle_audition_redownload),
    IVRA_FIELD(mc_youtube_video_link),
    IVRA_FIELD(mc_youtube_video_show),
    IVRA_FIELD(mc_youtube_video_sorting),
    IVRA_FIELD(mc_subtitle_ivra_filename),
    IVRA_FIELD(mc_subtitle_ivra_modified),
    IVRA_FIELD(mc_subtitle_ivra_redownload),
    IVRA_FIELD(mc_ivra_show),
    IVRA_FIELD(mc_ivra_sorting),
    IVRA_FIELD(mc_subtitle_experiment_filename),
    IVRA_FIELD(mc_subtitle_experiment_modified),
    IVRA_FIELD(mc_subtitle_experiment_redownload),
    IVRA_FIELD(mc_experiment_show),
    IVRA_FIELD(mc_experiment_sorting),
    IVRA_FIELD(mc_external_link_title),
    IVRA_FIELD(mc_external_link_open_behaviour),
    IVRA_FIELD(mc_external_link_sorting),
    IVRA_FIELD(mc_file_size),
    IVRA_FIELD(mc_expiry_date),
}};

#undef IVRA_FIELD

// Fills every field from source(name), which gives a JSON value or a
// database value (null when the key is absent).
template <class Lookup>
void fill(IvraModel& m, Lookup source) {
    // Each field is assigned even when its key is absent, so the initialisers in the struct do not
    // survive: without mc_language the field becomes 0, not 1, and a missing title becomes "null",
    // not empty.
    for (const FieldInfo& f : kFields) {
        const auto& v = source(f.name);
        std::visit(
            [&](auto member) {
                using M = decltype(member);
                // The branches must be resolved at compile time, because an assignment such as
                // text to an int32_t member would not compile for the other pointer types.
                if constexpr (std::is_same_v<M, IntField>) m.*member = common::convert::toInt(v);
                else if constexpr (std::is_same_v<M, FlagField>) m.*member = common::convert::toFlag(v);
                else m.*member = common::convert::toText(v);
            },
            f.member);
    }
}

}  // namespace

IvraModel::IvraModel(const nlohmann::json& data) {
    // The explicit reference return type hands the found value on without copying it, which
    // matters with 74 lookups for each record.
    fill(*this, [&](const char* name) -> const nlohmann::json& { return common::convert::member(data, name); });
}

IvraModel::IvraModel(const platform::Row& row) {
    fill(*this, [&](const char* name) -> const platform::Value& { return row[name]; });
}

const std::vector<std::string>& IvraModel::fieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const FieldInfo& f : kFields) out.emplace_back(f.name);
        return out;
    }();
    return names;
}

// Leaves out mc_type, so 74 table entries give 73 names. The string_view makes the comparison one
// of characters rather than of pointer addresses.
const std::vector<std::string>& IvraModel::columnNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const FieldInfo& f : kFields)
            if (std::string_view(f.name) != "mc_type") out.emplace_back(f.name);
        return out;
    }();
    return names;
}

// Both tests are needed: a default record has an empty name, while a NULL column arrives as the
// text "null". The match is exact, so "NULL" would count as a file.
bool IvraModel::hasFile(const std::string& file_name) { return !file_name.empty() && file_name != "null"; }

// The item type literal is also the stem of the three column names.
#define IVRA_MEDIA(stem)                                                                                   \
    IvraMediaItem {                                                                                        \
        #stem, "mc_" #stem "_filename", "mc_" #stem "_modified", "mc_" #stem "_redownload",                \
            &IvraModel::mc_##stem##_filename, &IvraModel::mc_##stem##_modified,                            \
            &IvraModel::mc_##stem##_redownload                                                             \
    }

// The stem video, for example, expands to "video", "mc_video_filename", "mc_video_modified" and
// "mc_video_redownload" plus the three matching member pointers. The order is set here
// independently of kFields, where the simulation stamp precedes the reading one.
const std::array<IvraMediaItem, 12>& ivraMediaItems() {
    static const std::array<IvraMediaItem, 12> items = {{
        IVRA_MEDIA(thumbnail),
        IVRA_MEDIA(video),
        IVRA_MEDIA(lesson_video),
        IVRA_MEDIA(subtitle_lesson),
        IVRA_MEDIA(subtitle_listen),
        IVRA_MEDIA(subtitle_semantics),
        IVRA_MEDIA(subtitle_pronunciation),
        IVRA_MEDIA(subtitle_reading),
        IVRA_MEDIA(subtitle_simulation),
        IVRA_MEDIA(subtitle_audition),
        IVRA_MEDIA(subtitle_ivra),
        IVRA_MEDIA(subtitle_experiment),
    }};
    return items;
}

#undef IVRA_MEDIA

}  // namespace ivracore
