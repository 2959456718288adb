/*
 * Builds a practice chunk by handing each constructor argument to the field of the same name,
 * moving the texts and the optional list instead of copying them again.
 */
#include "ivracore/models/ChunkModel.h"

#include <utility>

namespace ivracore {

// The initialisers follow the declared field order, which is the order C++ runs them in.
// Neighbouring parameters often share a type, so swapped arguments at a call still compile.
ChunkModel::ChunkModel(int index, int number, std::string label, std::string begin_text, std::string after_text,
                       std::string sample_text, std::optional<std::vector<std::string>> sample_set, bool done,
                       int score, std::string original_sentance, std::string user_sentance, bool lock,
                       int record_count, int fav_score, int temp_score, bool temp, bool tag_exist,
                       std::string user_input, std::string plain_text)
    : index(index),
      number(number),
      label(std::move(label)),
      begin_text(std::move(begin_text)),
      after_text(std::move(after_text)),
      sample_text(std::move(sample_text)),
      sample_set(std::move(sample_set)),
      done(done),
      score(score),
      original_sentance(std::move(original_sentance)),
      user_sentance(std::move(user_sentance)),
      lock(lock),
      record_count(record_count),
      fav_score(fav_score),
      temp_score(temp_score),
      temp(temp),
      tag_exist(tag_exist),
      user_input(std::move(user_input)),
      plain_text(std::move(plain_text)) {}

}  // namespace ivracore
