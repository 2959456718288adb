/*
 * Keeps favourite changes that wait for the server in one JSON file, which is the only state: each
 * call reads it afresh. Changing calls load the whole list, edit it in memory and hand it to save,
 * which rewrites or removes the file. File trouble that load or save detects is thrown as a
 * Failure of kind Store.
 */
#include "learner/PendingFavorites.h"

#include <nlohmann/json.hpp>

#include "common/ValueConvert.h"
#include "learner/Failure.h"
#include "platform/Files.h"

namespace learner {

PendingFavorites::PendingFavorites(std::filesystem::path dataDir) : file_(std::move(dataDir) / FILE_NAME) {}

std::vector<PendingFavorites::Change> PendingFavorites::load() const {
    std::vector<Change> changes;
    // A missing file means an empty list, matching save, which removes the file when nothing
    // waits.
    if (!platform::files::exists(file_)) return changes;
    auto text = platform::files::readFile(file_);
    if (!text) throw Failure(ErrorKind::Store, "Cannot read " + file_.string() + ".");
    // Parsing without exceptions yields a discarded value on bad JSON, which the object test below
    // rejects.
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("changes") || !doc["changes"].is_array())
        throw Failure(ErrorKind::Store, file_.string() + " is damaged: expected {\"changes\": [...]}; remove it to drop the "
                                                    "favourite changes that wait for the server.");
    for (const auto& c : doc["changes"]) {
        if (!c.is_object()) continue;
        // A missing member counts as 0, so an entry without an id is dropped below. A crs_favorite
        // of 2 becomes 0.
        Change change{common::convert::toInt(c.value("user_id", nlohmann::json(0))),
                      common::convert::toInt(c.value("crs_id", nlohmann::json(0))),
                      common::convert::toInt(c.value("crs_favorite", nlohmann::json(0))) == 1 ? 1 : 0};
        if (change.user_id > 0 && change.crs_id > 0) changes.push_back(change);
    }
    return changes;
}

std::vector<PendingFavorites::Change> PendingFavorites::of(int user_id) const {
    std::vector<Change> mine;
    for (const auto& c : load())
        if (c.user_id == user_id) mine.push_back(c);
    return mine;
}

// The newest change replaces an earlier one for the same user and course: 1 followed by 0 leaves
// just the 0, at the end. If load throws, the file stays untouched.
void PendingFavorites::put(const Change& change) const {
    std::vector<Change> changes = load();
    std::erase_if(changes, [&](const Change& c) { return c.user_id == change.user_id && c.crs_id == change.crs_id; });
    changes.push_back(change);
    save(changes);
}

void PendingFavorites::clear(int user_id, int crs_id) const {
    std::vector<Change> changes = load();
    const size_t before = changes.size();
    std::erase_if(changes, [&](const Change& c) { return c.user_id == user_id && c.crs_id == crs_id; });
    // Without a match the file is not rewritten.
    if (changes.size() != before) save(changes);
}

void PendingFavorites::save(const std::vector<Change>& changes) const {
    try {
        if (changes.empty()) {
            platform::files::remove(file_);
            // Checks that the file is really gone, as a leftover would bring cleared changes back
            // on the next load. The throw lands in the catch below.
            if (platform::files::exists(file_)) throw std::runtime_error("cannot remove it");
            return;
        }
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : changes)
            list.push_back({{"user_id", c.user_id}, {"crs_id", c.crs_id}, {"crs_favorite", c.crs_favorite}});
        platform::files::writeFileAtomic(file_, nlohmann::json({{"changes", list}}).dump(2) + "\n");
    } catch (const std::exception& e) {
        throw Failure(ErrorKind::Store, "Cannot write " + file_.string() + " (" + e.what() + ").");
    }
}

}  // namespace learner
