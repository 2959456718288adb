/*
 * Holds the full constructor of the study major record.
 */
#include "classes/models/Major.h"

#include <utility>

namespace corelib {

// rm_flag and rm_sys_delete_flag are both bool with rm_sorting between them, so keep the positions
// when adding a parameter.
Major::Major(int32_t rm_no, std::string rm_name1, std::string rm_name2, bool rm_flag, std::string rm_sorting,
             bool rm_sys_delete_flag)
    : rm_no_(rm_no),
      rm_name1_(std::move(rm_name1)),
      rm_name2_(std::move(rm_name2)),
      rm_flag_(rm_flag),
      rm_sorting_(std::move(rm_sorting)),
      rm_sys_delete_flag_(rm_sys_delete_flag) {}

}  // namespace corelib
