// The files of the catalogue on this device, by the ids of what they belong
// to: a content item's media (by its item type), the pictures of courses and
// lessons, a test's assets and the signed-in user's picture.
//
// A front end that shows or streams a file (the web app's media routes)
// asks for it here and never builds a path itself: each path is made by the
// manager that owns the folder, from the data folder's own layout and
// decimal ids (server names through files::safeJoin), so nothing a caller
// passes can name a file outside those folders. Every operation reads only
// (no lock, nothing sent) and needs the local store.
//
// Results: the file when it is on the device; NotFound (cause StoreMissing)
// when the id names nothing or the file is not on the device (not
// downloaded, not fetched yet, removed); BadInput for an item type or an
// asset kind that does not exist; Store when the database cannot be read.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "learner/Learner.h"

namespace learner {

struct DeviceFile {
    std::filesystem::path path;  // on this device
    std::string name;            // the server's name of the file ("market.mp4"), for its type; "" when unknown
    int64_t bytes = -1;          // its size
};
// {"path", "name", "bytes"}.
nlohmann::json toJson(const DeviceFile& file);

// A media file of a content item. item_type is a type of the item's media
// ("thumbnail", "video", "lesson_video", "subtitle_lesson", ...
// "subtitle_experiment", as content() lists them). NotFound also when the
// item has no file of that type.
Result<DeviceFile> contentFile(Learner& learner, int mc_id, const std::string& item_type);

// The picture of a course, of a lesson (fetched by a sync).
Result<DeviceFile> courseThumbnail(Learner& learner, int crs_id);
Result<DeviceFile> lessonThumbnail(Learner& learner, int lss_id);

// An asset of a downloaded test: kind is "question_attachment" or
// "question_speech" (id: the question's tq_id), "choice_speech" (the
// choice's tqc_id), "choice_attachment" (the attachment's tqca_id), or
// "thumbnail" (the test's picture; id is not used).
Result<DeviceFile> testAsset(Learner& learner, int tst_id, const std::string& kind, int id);

// The signed-in user's picture. NotSignedIn when nobody is signed in;
// NotFound when the user has no picture on this device.
Result<DeviceFile> userPicture(Learner& learner);

}  // namespace learner
