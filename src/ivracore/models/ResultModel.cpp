/*
 * Moves the chunk list and screen name into the record, so a caller passing temporaries pays for
 * no chunk copies.
 */
#include "ivracore/models/ResultModel.h"

#include <utility>

namespace ivracore {

ResultModel::ResultModel(std::optional<std::vector<ChunkModel>> lc_chunk_list, int time_used, int mode,
                         std::string return_screen_name)
    : lc_chunk_list(std::move(lc_chunk_list)),
      time_used(time_used),
      mode(mode),
      return_screen_name(std::move(return_screen_name)) {}

}  // namespace ivracore
