/*
 * Finds files of the catalogue on this device from an item, course, lesson, test or the signed-in
 * user. The functions check a type or kind given as text first, then start the core and ask the
 * manager concerned for a path. That path goes through found(), which checks the file itself and
 * fills in its size. The user's picture takes a shorter way, through the account data of the core
 * library.
 */
#include "learner/DeviceFiles.h"

#include <algorithm>
#include <optional>

#include "classes/connectors/ConnecterUser.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/TestManager.h"
#include "learner/Browse.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"

namespace learner {

namespace fs = std::filesystem;

namespace {

// Gives the same kind and cause whether no path was found or the file has vanished; what names the
// thing asked for, such as "12 video".
Error notOnDevice(const std::string& what) {
    return Error(ErrorKind::NotFound, Learner::tr("The file is not on this device.") + " (" + what + ")",
                 Cause{CauseKind::StoreMissing, what + " is not on this device"});
}

// A path is not enough: the size is read from the file now, and a negative size means there is no
// file to hand out. A returned DeviceFile therefore had a readable size at this moment.
Result<DeviceFile> found(const std::optional<fs::path>& path, std::string name, const std::string& what) {
    if (!path) return notOnDevice(what);
    const int64_t bytes = platform::files::fileSize(*path);
    if (bytes < 0) return notOnDevice(what);  // gone meanwhile
    return DeviceFile{*path, std::move(name), bytes};
}

}  // namespace

nlohmann::json toJson(const DeviceFile& f) {
    // A default DeviceFile, as a failed call leaves it, has no path and becomes an empty object.
    if (f.path.empty()) return nlohmann::json::object();
    return {{"path", f.path.string()}, {"name", f.name}, {"bytes", f.bytes}};
}

Result<DeviceFile> contentFile(Learner& learner, int mc_id, const std::string& item_type) {
    return reading<DeviceFile>([&]() -> Result<DeviceFile> {
        // The type is matched against the table of media items before the core is started, so a
        // wrong type gives BadInput even when the database cannot be opened. The message lists the
        // table's types, separated by commas.
        const ivracore::IvraMediaItem* item = nullptr;
        for (const auto& m : ivracore::ivraMediaItems())
            if (item_type == m.item_type) item = &m;
        if (!item) {
            std::string types;
            for (const auto& m : ivracore::ivraMediaItems()) types += (types.empty() ? "" : ", ") + std::string(m.item_type);
            return Error(ErrorKind::BadInput, "Unknown file type \"" + item_type + "\"; the types are " + types + ".");
        }
        learner.startCore();
        ivracore::IvraManager manager;
        // A failed query and an empty result are different answers: the first is a Store error
        // with the query's cause, the second means the id is unknown.
        common::QueryResult r = manager.queryIvraById(mc_id);
        if (!r.ok()) return Error(ErrorKind::Store, Learner::tr("Cannot read the database."), queryCause(r));
        if (!r.hasRows())
            return Error(ErrorKind::NotFound, Learner::tr("Content not found.") + " (" + std::to_string(mc_id) + ")");
        const ivracore::IvraModel m(r.data->front());
        const std::string what = std::to_string(mc_id) + " " + item_type;
        // The table entry holds a pointer to a member, so the type chosen above picks which file
        // name of the row is read, without a branch for each type.
        const std::string& file = m.*(item->filename);
        // Tested before a path is asked for, so that an item without such a file gets a different
        // message from one whose file is merely not on the device.
        if (!ivracore::IvraModel::hasFile(file))
            return Error(ErrorKind::NotFound, Learner::tr("The item has no such file.") + " (" + what + ")",
                         Cause{CauseKind::StoreMissing, "item " + std::to_string(mc_id) + " has no " + item_type});
        return found(manager.mediaFile(mc_id, file), file, what);
    });
}

Result<DeviceFile> courseThumbnail(Learner& learner, int crs_id) {
    return reading<DeviceFile>([&]() -> Result<DeviceFile> {
        learner.startCore();
        ivracore::CourseManager manager;
        // The name stays empty because only the id is known here, not the server's name for the
        // picture.
        return found(manager.thumbnailFile(crs_id), "", "course " + std::to_string(crs_id) + " thumbnail");
    });
}

Result<DeviceFile> lessonThumbnail(Learner& learner, int lss_id) {
    return reading<DeviceFile>([&]() -> Result<DeviceFile> {
        learner.startCore();
        ivracore::LessonManager manager;
        return found(manager.thumbnailFile(lss_id), "", "lesson " + std::to_string(lss_id) + " thumbnail");
    });
}

Result<DeviceFile> testAsset(Learner& learner, int tst_id, const std::string& kind, int id) {
    return reading<DeviceFile>([&]() -> Result<DeviceFile> {
        // Only an exact match with one of the manager's asset folders goes on to assetFile, so a
        // free text from the caller never takes part in making the path.
        const auto& kinds = ivracore::TestManager::assetFolders();
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            std::string names;
            for (const auto& k : kinds) names += (names.empty() ? "" : ", ") + k;
            return Error(ErrorKind::BadInput, "Unknown asset kind \"" + kind + "\"; the kinds are " + names + ".");
        }
        learner.startCore();
        ivracore::TestManager manager;
        // The id is left out for a thumbnail, which belongs to the test itself: "test 4
        // thumbnail", but "test 4 question_speech 17".
        const std::string what = "test " + std::to_string(tst_id) + " " + kind +
                                 (kind == "thumbnail" ? std::string() : " " + std::to_string(id));
        return found(manager.assetFile(tst_id, kind, std::to_string(id)), "", what);
    });
}

Result<DeviceFile> userPicture(Learner&) {
    return reading<DeviceFile>([&]() -> Result<DeviceFile> {
        corelib::ConnecterUser users;
        auto user = users.readUser();
        // No user together with an error means the account data could not be read; no user without
        // an error means nobody is signed in. Testing in this order keeps a broken store from
        // being shown as a missing sign-in.
        if (!user && !users.lastError().empty())
            throw Failure(coreStoreFailureOf(Learner::tr("Cannot read the local account data."), users));
        if (!user) return Error(ErrorKind::NotSignedIn, Learner::tr("Not signed in (run `ivra login`)."));
        // The path comes from the image record and the name from the user's own thumbnail field;
        // found() then reports NotFound when the picture is not on the device.
        const corelib::UserThumbnailImage image = user->getUserThumbnailImageURL();
        return found(image.file, user->user_thumbnail(), "the picture of " + user->username());
    });
}

}  // namespace learner
