/*
 * Holds the full constructor of the school record. It stores the arguments as they come, with no
 * check or conversion, and the default values of its trailing parameters stand in the class
 * declaration.
 */
#include "classes/models/School.h"

#include <utility>

namespace corelib {

// The five school_nature numbers, the userdefine values and the two last_mod numbers are matched
// by position only, so a swap within such a group compiles without a warning. Members are
// initialized in the order the class declares them, whatever the order of this list; keeping both
// the same avoids reorder warnings and makes a forgotten field easy to spot. The fields are set
// directly, before a listener could have been attached to the new record.
School::School(int32_t school_no, std::string school_code, std::string school_name1, std::string school_name2,
               bool school_flag, bool school_status, int32_t school_nature1, int32_t school_nature2,
               int32_t school_nature3, int32_t school_nature4, int32_t school_nature5, std::string school_userdefine1,
               std::string school_userdefine2, std::string school_userdefine3, bool school_userdefine4,
               double school_userdefine5, double school_userdefine6, int32_t school_userdefine7,
               int32_t school_userdefine8, std::optional<double> school_userdefine9,
               std::optional<double> school_userdefine10, std::string school_sorting, int32_t school_sys_last_mod_date,
               int32_t school_sys_last_mod_user, bool school_sys_delete_flag)
    : school_no_(school_no),
      school_code_(std::move(school_code)),
      school_name1_(std::move(school_name1)),
      school_name2_(std::move(school_name2)),
      school_flag_(school_flag),
      school_status_(school_status),
      school_nature1_(school_nature1),
      school_nature2_(school_nature2),
      school_nature3_(school_nature3),
      school_nature4_(school_nature4),
      school_nature5_(school_nature5),
      school_userdefine1_(std::move(school_userdefine1)),
      school_userdefine2_(std::move(school_userdefine2)),
      school_userdefine3_(std::move(school_userdefine3)),
      school_userdefine4_(school_userdefine4),
      school_userdefine5_(school_userdefine5),
      school_userdefine6_(school_userdefine6),
      school_userdefine7_(school_userdefine7),
      school_userdefine8_(school_userdefine8),
      school_userdefine9_(std::move(school_userdefine9)),
      school_userdefine10_(std::move(school_userdefine10)),
      school_sorting_(std::move(school_sorting)),
      school_sys_last_mod_date_(school_sys_last_mod_date),
      school_sys_last_mod_user_(school_sys_last_mod_user),
      school_sys_delete_flag_(school_sys_delete_flag) {}

}  // namespace corelib
