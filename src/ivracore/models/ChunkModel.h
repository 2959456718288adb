// One subtitle line being practised (a chunk) in a practice run: what the
// practice screens show and keep for it, and what the practice records store
// of it (label, score, index, done flag, number of recordings, input).
//
// A plain value with public fields. The constructor takes the fields in their
// declared order, each optional with the default shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ivracore {

struct ChunkModel {
    int index = 0;                    // position of the line in the script
    int number = 0;                   // number of the chunk in the practice run
    std::string label;                // text shown for the chunk
    std::string begin_text;           // the line's part before the exercise's tag
    std::string after_text;           // the line's part after it
    std::string sample_text;          // the expected answer
    std::optional<std::vector<std::string>> sample_set;  // the alternatives; none by default
    bool done = false;                // the chunk has been completed
    int score = 0;
    std::string original_sentance;    // original_sentence of the last comparison
    std::string user_sentance;        // user_sentence of the last comparison
    bool lock = false;
    int record_count = 0;             // how often the learner recorded this chunk
    int fav_score = 0;
    int temp_score = 0;               // a provisional score
    bool temp = false;                // the chunk holds a provisional result
    bool tag_exist = false;           // the line holds the exercise's tag
    std::string user_input;           // what the learner entered or said
    std::string plain_text;           // the line's plain text

    explicit ChunkModel(int index = 0, int number = 0, std::string label = {}, std::string begin_text = {},
                        std::string after_text = {}, std::string sample_text = {},
                        std::optional<std::vector<std::string>> sample_set = std::nullopt, bool done = false,
                        int score = 0, std::string original_sentance = {}, std::string user_sentance = {},
                        bool lock = false, int record_count = 0, int fav_score = 0, int temp_score = 0,
                        bool temp = false, bool tag_exist = false, std::string user_input = {},
                        std::string plain_text = {});

    bool operator==(const ChunkModel&) const = default;
};

}  // namespace ivracore
