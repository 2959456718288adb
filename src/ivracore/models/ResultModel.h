// The outcome of one practice run, handed from the practice screen to the
// result screen: its chunks, the time it took, its practice mode and the
// screen to go back to.
//
// A plain value with public fields. The constructor takes the four values in
// this order, each optional; the chunk list is held only when one is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ivracore/models/ChunkModel.h"

namespace ivracore {

struct ResultModel {
    std::optional<std::vector<ChunkModel>> lc_chunk_list;  // none by default
    int time_used = 0;                                     // time the practice run took
    int mode = 0;                                          // practice mode number
    std::string return_screen_name = "mode_screen";        // screen after the result screen

    explicit ResultModel(std::optional<std::vector<ChunkModel>> lc_chunk_list = std::nullopt, int time_used = 0,
                         int mode = 0, std::string return_screen_name = "mode_screen");

    bool operator==(const ResultModel&) const = default;
};

}  // namespace ivracore
