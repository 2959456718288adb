#include "classes/models/User.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "classes/CoreModelLocator.h"
#include "classes/connectors/CoreConnecter.h"
#include "classes/services/PictureDownloads.h"
#include "platform/Files.h"

namespace corelib {

std::string UserThumbnailImage::url() const {
    if (file) return "file://" + file->string();
    if (sticker) return "sticker:" + std::string(sticker->name());
    return {};
}

// Takes the groups as the stored comma-separated text, whereas the setter takes a list.
User::User(int32_t user_id, std::string username, std::string user_display_name, std::string user_email,
           bool user_allow_email, std::string user_tel, std::string user_mobile, bool user_is_blocked,
           std::optional<double> user_registered, std::optional<double> user_last_visited, std::string user_activation,
           std::string user_params, std::string user_thumbnail, std::string user_comment, bool user_active,
           bool user_deleted, double user_first_fee, std::optional<double> user_last_login,
           std::string user_usergroups_id)
    : user_id_(user_id),
      username_(std::move(username)),
      user_display_name_(std::move(user_display_name)),
      user_email_(std::move(user_email)),
      user_allow_email_(user_allow_email),
      user_tel_(std::move(user_tel)),
      user_mobile_(std::move(user_mobile)),
      user_is_blocked_(user_is_blocked),
      user_registered_(user_registered),
      user_last_visited_(user_last_visited),
      user_activation_(std::move(user_activation)),
      user_params_(std::move(user_params)),
      user_thumbnail_(std::move(user_thumbnail)),
      user_comment_(std::move(user_comment)),
      user_active_(user_active),
      user_deleted_(user_deleted),
      user_first_fee_(user_first_fee),
      user_last_login_(user_last_login),
      user_usergroups_id_(std::move(user_usergroups_id)) {}

// Splits at each comma and keeps empty parts: "1,,3" gives "1", "" and "3", and an empty text
// gives one empty entry, not an empty list.
std::vector<std::string> User::user_usergroups_id() const {
    std::vector<std::string> groups;
    size_t start = 0;
    while (true) {
        size_t comma = user_usergroups_id_.find(',', start);
        // After the last comma the length is a huge number, which substr cuts down to the rest of
        // the text.
        groups.push_back(user_usergroups_id_.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return groups;
}

// Joins without escaping, so a group that contains a comma reads back as two.
void User::set_user_usergroups_id(const std::vector<std::string>& groups) {
    std::string joined;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i) joined += ",";
        joined += groups[i];
    }
    setUsergroupsText(std::move(joined));
}

namespace {

// True when a picture of that name would replace what the core library keeps
// in the storage root: a folder, a name any part of which starts with "."
// (the key store ".keystore", temporary files, hidden files), or anything in
// the folder of the default database prefix (which also holds the
// installation identifier) or in a folder that holds a core database. The
// name is a safeJoin() one.
bool namesLibraryFiles(const std::filesystem::path& root, const std::string& name) {
    for (size_t start = 0; start <= name.size();) {
        if (name[start] == '.') return true;
        const size_t slash = name.find('/', start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string first = name.substr(0, name.find('/'));
    std::string lower = first;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == CoreConnecter::DEFAULT_PREFIX) return true;  // whatever the case, on any file system
    if (first.size() < name.size() && CoreConnecter::holdsCoreDatabase(root / first)) return true;
    return platform::files::isDirectory(root / name);
}

}  // namespace

std::optional<std::filesystem::path> User::thumbnailFile() const {
    // An empty name or "null" means that there is no picture.
    if (user_thumbnail_.empty() || user_thumbnail_ == "null") return std::nullopt;
    const std::filesystem::path root = platform::files::storageDirectory();
    auto file = platform::files::safeJoin(root, user_thumbnail_);
    if (!file || namesLibraryFiles(root, user_thumbnail_)) return std::nullopt;
    return file;
}

UserThumbnailImage User::getUserThumbnailImageURL() const {
    UserThumbnailImage image;
    if (auto file = thumbnailFile(); file && platform::files::exists(*file) && !platform::files::isDirectory(*file)) {
        image.file = *file;
    } else {
        image.sticker = &theme::StickerIcon::NO_PHOTO();
    }
    return image;
}

// The built-in address is looked up on each call and not stored in the record.
std::string User::pictureBase() const {
    return pictureBase_.empty() ? CoreModelLocator::instance().builtInPictureServerUrl() : pictureBase_;
}

// A non-empty address is remembered for later calls, even when there is no picture to fetch now.
void User::downloadThumbnail(const std::string& p_user_thumbnail_url) {
    if (!p_user_thumbnail_url.empty()) pictureBase_ = p_user_thumbnail_url;
    auto file = thumbnailFile();
    if (!file) return;  // no picture, or a name that would leave the storage root
    // Address and name are joined without a separator, so the slash between them must come from
    // one of the two.
    PictureDownloads::start(pictureBase() + user_thumbnail_, *file);
}

}  // namespace corelib
