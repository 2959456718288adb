// Favourite marks that the content server has not been told about yet.
//
// favourite (Catalogue.h) stores the mark on the device and sends it to the server;
// the favourite request has no outcome notification of its own, so the
// layer looks at the request itself (RequestLog). When the server was not
// told (down, or it refused), the change waits here, and a sync sends
// every waiting change of the learner again before the sync's course stage
// (which would otherwise overwrite the mark with the server's value). A
// change is cleared once the server accepted it; while it waits, the sync
// puts the learner's mark back after the course stage.
//
// File: "pending_favorites.json" in the data folder, {"changes": [{"user_id":
// 1, "crs_id": 2, "crs_favorite": 1}, ...]}, one change per learner and
// course (the latest), written through a temporary file that is then renamed
// over it, so a killed command leaves the old file or the new one.
//
// Thread: the event thread.
#pragma once

#include <filesystem>
#include <vector>

namespace learner {

class PendingFavorites {
public:
    static constexpr const char* FILE_NAME = "pending_favorites.json";

    struct Change {
        int user_id = 0;
        int crs_id = 0;
        int crs_favorite = 0;
        bool operator==(const Change&) const = default;
    };

    explicit PendingFavorites(std::filesystem::path dataDir);

    // The waiting changes (none when the file does not exist). Throws
    // Failure (ErrorKind::Store) for a file that cannot be read or is damaged.
    std::vector<Change> load() const;
    // The waiting changes of one learner.
    std::vector<Change> of(int user_id) const;
    // Records a change, replacing an earlier one of the same learner and course.
    void put(const Change& change) const;
    // Forgets the change of that learner and course, if any.
    void clear(int user_id, int crs_id) const;

private:
    // Replaces the file (removes it when nothing waits). Throws Failure (ErrorKind::Store).
    void save(const std::vector<Change>& changes) const;

    std::filesystem::path file_;
};

}  // namespace learner
