/*
 * Holds the full constructor of the state record, which carries its arguments unchanged into the
 * fields; the default values of the parameters stand in the class declaration.
 */
#include "classes/models/KorState.h"

#include <utility>

namespace corelib {

// Arguments are matched by position alone, and many neighbours share a type or convert silently
// (texts beside texts, bool beside double and int32_t), so two swapped arguments still compile. A
// new field has to be added at the same place in the declaration, in this signature and in the
// initializer list. Texts are taken by value and moved, which spares a second copy when the caller
// passes a temporary.
KorState::KorState(int32_t stte_no, std::string stte_code, std::string stte_name1, std::string stte_name2,
                   std::optional<double> stte_start_date, double stte_target, bool stte_flag, std::string stte_ref,
                   bool stte_status, std::string stte_userdefine1, std::string stte_userdefine2,
                   std::string stte_userdefine3, bool stte_userdefine4, double stte_userdefine5,
                   double stte_userdefine6, int32_t stte_userdefine7, int32_t stte_userdefine8,
                   std::optional<double> stte_userdefine9, std::optional<double> stte_userdefine10,
                   std::string stte_sorting, bool stte_sys_delete_flag, int32_t stte_leaddays)
    : stte_no_(stte_no),
      stte_code_(std::move(stte_code)),
      stte_name1_(std::move(stte_name1)),
      stte_name2_(std::move(stte_name2)),
      stte_start_date_(std::move(stte_start_date)),
      stte_target_(stte_target),
      stte_flag_(stte_flag),
      stte_ref_(std::move(stte_ref)),
      stte_status_(stte_status),
      stte_userdefine1_(std::move(stte_userdefine1)),
      stte_userdefine2_(std::move(stte_userdefine2)),
      stte_userdefine3_(std::move(stte_userdefine3)),
      stte_userdefine4_(stte_userdefine4),
      stte_userdefine5_(stte_userdefine5),
      stte_userdefine6_(stte_userdefine6),
      stte_userdefine7_(stte_userdefine7),
      stte_userdefine8_(stte_userdefine8),
      stte_userdefine9_(std::move(stte_userdefine9)),
      stte_userdefine10_(std::move(stte_userdefine10)),
      stte_sorting_(std::move(stte_sorting)),
      stte_sys_delete_flag_(stte_sys_delete_flag),
      stte_leaddays_(stte_leaddays) {}

}  // namespace corelib
