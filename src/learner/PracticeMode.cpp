/*
 * Keeps the fixed table of practice modes and answers lookups against it by name, number or tag.
 * The table is built once, on first use, and is constant afterwards, so the pointers that find and
 * byNumber return stay valid and belong to the table, not to the caller.
 */
#include "learner/PracticeMode.h"

namespace learner {

using ivracore::IvraModel;

const std::vector<PracticeMode>& PracticeMode::all() {
    static const std::vector<PracticeMode> modes = {
        {"lesson", 1, "del", &IvraModel::mc_subtitle_lesson_filename, &IvraModel::mc_lesson_show},
        {"listen", 2, "u", &IvraModel::mc_subtitle_listen_filename, &IvraModel::mc_listen_show},
        {"semantics", 3, "i", &IvraModel::mc_subtitle_semantics_filename, &IvraModel::mc_semantics_show},
        {"pronunciation", 4, "b", &IvraModel::mc_subtitle_pronunciation_filename, &IvraModel::mc_pronunciation_show},
        {"reading", 5, "del", &IvraModel::mc_subtitle_reading_filename, &IvraModel::mc_reading_show},
        {"simulation", 6, "i", &IvraModel::mc_subtitle_simulation_filename, &IvraModel::mc_simulation_show},
        {"audition", 7, "u", &IvraModel::mc_subtitle_audition_filename, &IvraModel::mc_audition_show},
        {"ivra", 8, "b", &IvraModel::mc_subtitle_ivra_filename, &IvraModel::mc_ivra_show},
        {"experiment", 9, "", &IvraModel::mc_subtitle_experiment_filename, &IvraModel::mc_experiment_show},
    };
    return modes;
}

const PracticeMode* PracticeMode::find(const std::string& name) {
    // A number matches through its decimal text: "3" finds semantics, while "03" finds nothing.
    // Names are compared with their case.
    for (const auto& m : all())
        if (name == m.name || name == std::to_string(m.number)) return &m;
    return nullptr;
}

const PracticeMode* PracticeMode::byNumber(int number) {
    for (const auto& m : all())
        if (m.number == number) return &m;
    return nullptr;
}

std::string PracticeMode::names() {
    std::string out;
    for (const auto& m : all()) out += (out.empty() ? "" : ", ") + std::string(m.name);
    return out;
}

const std::vector<std::string>& PracticeMode::tagKinds() {
    static const std::vector<std::string> kinds = {"del", "u", "i", "b"};
    return kinds;
}

std::string PracticeMode::tagOf(const ivracore::KorSrt& script, int index) const {
    // Only experiment has an empty tag, so the other eight modes answer here without looking at
    // the script.
    if (*tag) return tag;
    // The order of tagKinds decides when a line holds several kinds: with both b and u the answer
    // is "u".
    for (const auto& kind : tagKinds())
        if (script.tagExistByIndex(index, kind)) return kind;
    return "del";
}

}  // namespace learner
