// Themed status pictures: nine kinds, each drawn once per theme (27 PNG
// pictures carried inside the application).
//
// The sets are ORB_ for "orbenta", TMS_ for "tamsel" and RVK_ for "ruvik".
// The accessors of the kinds (OK(), NO_PHOTO(), ...) choose the set from
// UIModelLocator::instance().theme at each call, so a theme change takes
// effect at the next request; any other theme text gives the ORB_ set.
//
// Thread: the event thread. The pictures are constant data of the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace theme {

// One picture: its name (e.g. "ORB_OK") and its PNG bytes.
class StickerPicture {
public:
    constexpr StickerPicture(const char* name, const unsigned char* data, const std::size_t& size)
        : name_(name), data_(data), size_(&size) {}
    std::string_view name() const { return name_; }
    std::string_view bytes() const { return {reinterpret_cast<const char*>(data_), *size_}; }

private:
    const char* name_;
    const unsigned char* data_;
    const std::size_t* size_;
};

class StickerIcon {
public:
    enum class Kind { OK, ANNOUNCEMENT, BAD, CONGRATULATION, ERROR, GOOD, INFORMATION, YEAH, NO_PHOTO };

    // The picture of kind in the current theme.
    static const StickerPicture& picture(Kind kind);

    static const StickerPicture& OK() { return picture(Kind::OK); }
    static const StickerPicture& ANNOUNCEMENT() { return picture(Kind::ANNOUNCEMENT); }
    static const StickerPicture& BAD() { return picture(Kind::BAD); }
    static const StickerPicture& CONGRATULATION() { return picture(Kind::CONGRATULATION); }
    static const StickerPicture& ERROR() { return picture(Kind::ERROR); }
    static const StickerPicture& GOOD() { return picture(Kind::GOOD); }
    static const StickerPicture& INFORMATION() { return picture(Kind::INFORMATION); }
    static const StickerPicture& YEAH() { return picture(Kind::YEAH); }
    static const StickerPicture& NO_PHOTO() { return picture(Kind::NO_PHOTO); }

    static const StickerPicture ORB_OK, ORB_ANNOUNCEMENT, ORB_BAD, ORB_CONGRATULATION, ORB_ERROR, ORB_GOOD,
        ORB_INFORMATION, ORB_YEAH, ORB_NO_PHOTO;
    static const StickerPicture TMS_OK, TMS_ANNOUNCEMENT, TMS_BAD, TMS_CONGRATULATION, TMS_ERROR, TMS_GOOD,
        TMS_INFORMATION, TMS_YEAH, TMS_NO_PHOTO;
    static const StickerPicture RVK_OK, RVK_ANNOUNCEMENT, RVK_BAD, RVK_CONGRATULATION, RVK_ERROR, RVK_GOOD,
        RVK_INFORMATION, RVK_YEAH, RVK_NO_PHOTO;
};

}  // namespace theme
