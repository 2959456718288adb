// User: the signed-in learner, as stored in table sr_users of the core
// database (one row at most) and announced by the sign-in services.
//
// An observable record: each setter that changes a field tells the record's
// listeners the field's name with the old and the new value. The constructor
// takes the first eighteen fields in the order below, then the group text.
// Defaults: numbers 0, texts empty, flags false, date-times and the four
// attached records absent. Date-times are milliseconds since 1970-01-01 UTC.
//
// The user's groups are held as one text joined with ","; the list form
// splits that text at "," (so an empty text is a list of one empty text) and
// setting a list joins it.
//
// The picture: user_thumbnail is a relative path, both on the picture server
// and under the private storage root. A name that would leave the storage
// root (absolute, "..", empty components) names no picture: nothing is
// downloaded, deleted or shown for it. Nor does a name that would replace
// the core library's own files: one that names a folder, one any part of
// which starts with "." (the key store ".keystore" among them), or one that
// lies in the default database prefix's folder "orbenta" (any case; it holds
// the installation identifier) or in a folder that holds a core database.
// The old picture stays until a completed download replaces it.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classes/models/ClassLevel.h"
#include "classes/models/KorState.h"
#include "classes/models/Major.h"
#include "classes/models/School.h"
#include "theme/StickerIcon.h"
#include "common/Observable.h"

namespace corelib {

// What shows the user's picture: the local picture file when there is one,
// otherwise the no-photo sticker of the current theme.
struct UserThumbnailImage {
    std::optional<std::filesystem::path> file;
    const theme::StickerPicture* sticker = nullptr;

    // "file://" and the file's path, or "sticker:" and the sticker's name
    // ("sticker:ORB_NO_PHOTO").
    std::string url() const;
};

class User : public common::Observable {
public:
    User() = default;
    User(int32_t user_id, std::string username, std::string user_display_name = {}, std::string user_email = {},
         bool user_allow_email = false, std::string user_tel = {}, std::string user_mobile = {},
         bool user_is_blocked = false, std::optional<double> user_registered = std::nullopt,
         std::optional<double> user_last_visited = std::nullopt, std::string user_activation = {},
         std::string user_params = {}, std::string user_thumbnail = {}, std::string user_comment = {},
         bool user_active = false, bool user_deleted = false, double user_first_fee = 0,
         std::optional<double> user_last_login = std::nullopt, std::string user_usergroups_id = {});

    bool operator==(const User&) const = default;

    // The group numbers: the group text split at ",".
    std::vector<std::string> user_usergroups_id() const;
    // Joins groups with "," into the group text (told as "user_usergroups_id").
    void set_user_usergroups_id(const std::vector<std::string>& groups);
    // The group text as stored.
    const std::string& usergroupsText() const { return user_usergroups_id_; }
    void setUsergroupsText(std::string text) { change("user_usergroups_id", user_usergroups_id_, std::move(text)); }

    // The local picture file (storage root / user_thumbnail) when user_thumbnail
    // names one inside the storage root and that file exists; otherwise the
    // theme's no-photo sticker.
    UserThumbnailImage getUserThumbnailImageURL() const;

    // The picture file's path under the storage root, or none when
    // user_thumbnail is empty, would leave the storage root or would replace
    // the core library's own files (see above).
    std::optional<std::filesystem::path> thumbnailFile() const;

    // Starts the download of the picture: a non-empty base replaces the
    // record's picture base for good (the built-in picture server address
    // until then). When user_thumbnail names a file inside the storage root,
    // an existing file there is deleted and base + user_thumbnail is fetched
    // into it. Nothing is announced; a failed download leaves no picture. The
    // download goes on after the record is gone.
    void downloadThumbnail(const std::string& p_user_thumbnail_url = {});
    // The base the next download uses.
    std::string pictureBase() const;

    IVRA_OBSERVABLE_FIELD(int32_t, user_id)
    IVRA_OBSERVABLE_FIELD(std::string, username)
    IVRA_OBSERVABLE_FIELD(std::string, user_display_name)
    IVRA_OBSERVABLE_FIELD(std::string, user_email)
    IVRA_OBSERVABLE_FIELD(bool, user_allow_email)
    IVRA_OBSERVABLE_FIELD(std::string, user_tel)
    IVRA_OBSERVABLE_FIELD(std::string, user_mobile)
    IVRA_OBSERVABLE_FIELD(bool, user_is_blocked)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, user_registered)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, user_last_visited)
    IVRA_OBSERVABLE_FIELD(std::string, user_activation)
    IVRA_OBSERVABLE_FIELD(std::string, user_params)
    IVRA_OBSERVABLE_FIELD(std::string, user_thumbnail)
    IVRA_OBSERVABLE_FIELD(std::string, user_comment)
    IVRA_OBSERVABLE_FIELD(bool, user_active)
    IVRA_OBSERVABLE_FIELD(bool, user_deleted)
    IVRA_OBSERVABLE_FIELD(double, user_first_fee)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, user_last_login)
    IVRA_OBSERVABLE_FIELD(std::optional<KorState>, schoolState)
    IVRA_OBSERVABLE_FIELD(std::optional<School>, school)
    IVRA_OBSERVABLE_FIELD(std::optional<ClassLevel>, classLevel)
    IVRA_OBSERVABLE_FIELD(std::optional<Major>, major)

private:
    std::string user_usergroups_id_;
    std::string pictureBase_;  // empty: the built-in picture server address
};

}  // namespace corelib
