// The practice modes of a content item as the front end numbers and plays
// them.
//
// Each script mode has its own subtitle script and one exercise tag: the
// words its author marks with that tag are the ones the learner supplies.
//
//   number  mode           tag   script field
//   1       lesson         del   mc_subtitle_lesson_filename
//   2       listen         u     mc_subtitle_listen_filename
//   3       semantics      i     mc_subtitle_semantics_filename
//   4       pronunciation  b     mc_subtitle_pronunciation_filename
//   5       reading        del   mc_subtitle_reading_filename
//   6       simulation     i     mc_subtitle_simulation_filename
//   7       audition       u     mc_subtitle_audition_filename
//   8       ivra           b     mc_subtitle_ivra_filename
//   9       experiment     any   mc_subtitle_experiment_filename
//
// The number is the practice mode stored with a practice run (mrh_mode) and
// sent with the statistics requests. In the experiment mode each line uses
// the first kind of tag it holds (del, u, i, b in turn).
#pragma once

#include <string>
#include <vector>

#include "ivracore/classes/KorSrt.h"
#include "ivracore/models/IvraModel.h"

namespace learner {

struct PracticeMode {
    const char* name;
    int number;
    const char* tag;  // "del", "u", "i", "b", or "" for any
    std::string ivracore::IvraModel::*filename;
    bool ivracore::IvraModel::*shown;

    static const std::vector<PracticeMode>& all();
    // The mode of that name or number, or nullptr.
    static const PracticeMode* find(const std::string& name);
    static const PracticeMode* byNumber(int number);
    // The names joined by ", " (for messages).
    static std::string names();

    // The tag kind this mode practises in line index of script; for the
    // experiment mode the first kind the line holds, "del" when it holds none.
    std::string tagOf(const ivracore::KorSrt& script, int index) const;
    // The tag kinds in the order the scripts use them.
    static const std::vector<std::string>& tagKinds();
};

}  // namespace learner
