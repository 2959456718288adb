/*
 * Defines the 27 sticker constants and picks one of them for a kind and the current theme. A
 * macro, expanded once per picture, declares the embedded bytes with their size and defines the
 * static member of the same name. picture() reads the theme from UIModelLocator, chooses one of
 * three pointer tables and indexes it with the kind, so each table must keep the order of Kind.
 */
#include "theme/StickerIcon.h"

#include <array>
#include <string>

#include "theme/MobileAppUI.h"
#include "theme/UIModelLocator.h"

// Each picture is the file resources/embed/stickers/<NAME>.png (drawn by
// tools/make_stickers.py), embedded at build time as embedded::stickers_<NAME>_png.
#define IVRA_STICKER(NAME)                                                        \
    namespace embedded {                                                          \
    extern const unsigned char stickers_##NAME##_png[];                           \
    extern const std::size_t stickers_##NAME##_png_size;                          \
    }                                                                             \
    const theme::StickerPicture theme::StickerIcon::NAME{                         \
        #NAME, embedded::stickers_##NAME##_png, embedded::stickers_##NAME##_png_size};

// These lines stay outside namespace theme: the macro opens namespace embedded and names the
// members in full, so inside theme both would resolve differently. The picture keeps the address
// of the size, and bytes() reads the size through it.
IVRA_STICKER(ORB_OK)
IVRA_STICKER(ORB_ANNOUNCEMENT)
IVRA_STICKER(ORB_BAD)
IVRA_STICKER(ORB_CONGRATULATION)
IVRA_STICKER(ORB_ERROR)
IVRA_STICKER(ORB_GOOD)
IVRA_STICKER(ORB_INFORMATION)
IVRA_STICKER(ORB_YEAH)
IVRA_STICKER(ORB_NO_PHOTO)
IVRA_STICKER(TMS_OK)
IVRA_STICKER(TMS_ANNOUNCEMENT)
IVRA_STICKER(TMS_BAD)
IVRA_STICKER(TMS_CONGRATULATION)
IVRA_STICKER(TMS_ERROR)
IVRA_STICKER(TMS_GOOD)
IVRA_STICKER(TMS_INFORMATION)
IVRA_STICKER(TMS_YEAH)
IVRA_STICKER(TMS_NO_PHOTO)
IVRA_STICKER(RVK_OK)
IVRA_STICKER(RVK_ANNOUNCEMENT)
IVRA_STICKER(RVK_BAD)
IVRA_STICKER(RVK_CONGRATULATION)
IVRA_STICKER(RVK_ERROR)
IVRA_STICKER(RVK_GOOD)
IVRA_STICKER(RVK_INFORMATION)
IVRA_STICKER(RVK_YEAH)
IVRA_STICKER(RVK_NO_PHOTO)

#undef IVRA_STICKER

namespace theme {

const StickerPicture& StickerIcon::picture(Kind kind) {
    using Set = std::array<const StickerPicture*, 9>;  // in the order of Kind
    // A kind that is added or moved needs the same change in all three tables and in the length 9.
    // BAD, for example, has the value 2 and so takes the third entry.
    static const Set orb = {&ORB_OK, &ORB_ANNOUNCEMENT, &ORB_BAD, &ORB_CONGRATULATION, &ORB_ERROR,
                            &ORB_GOOD, &ORB_INFORMATION, &ORB_YEAH, &ORB_NO_PHOTO};
    static const Set tms = {&TMS_OK, &TMS_ANNOUNCEMENT, &TMS_BAD, &TMS_CONGRATULATION, &TMS_ERROR,
                            &TMS_GOOD, &TMS_INFORMATION, &TMS_YEAH, &TMS_NO_PHOTO};
    static const Set rvk = {&RVK_OK, &RVK_ANNOUNCEMENT, &RVK_BAD, &RVK_CONGRATULATION, &RVK_ERROR,
                            &RVK_GOOD, &RVK_INFORMATION, &RVK_YEAH, &RVK_NO_PHOTO};
    const std::string& theme = UIModelLocator::instance().theme;
    // The theme is a std::string, so == compares characters and not addresses.
    const Set& set = theme == MobileAppUI::THEME_TAMSEL ? tms : theme == MobileAppUI::THEME_RUVIK ? rvk : orb;
    return *set[static_cast<std::size_t>(kind)];
}

}  // namespace theme
