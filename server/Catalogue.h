// The catalogue folder of ivra-server, read once at start-up.
//
// Layout of the folder (server/README.md tells it in full):
//   catalogue.json            every list of the first revision, plus
//                             registrations, accounts, api_key, application
//   media/<mc_id>/<name>      media files of a content item
//   media/common/<name>       media files shared by several items
//   files/<path>              course and lesson thumbnails, test assets,
//                             splash pictures (named by server paths)
//   revision2/patch.json      optional: the second revision as changes to
//                             the first ("update" merges records by key or
//                             adds them, "remove" drops records by key)
//   revision2/media, revision2/files
//                             files of the second revision that differ
//
// Loading completes every record with the fields the sample leaves out (at
// their defaults), computes `mc_file_size` of each item from its files, and
// checks the whole revision: keys present and unique, links pointing to
// existing records, every named file present. Any problem stops the load
// with a CatalogueError that lists each problem on a line of its own.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "CatalogueRevision.h"

namespace ivraserver {

class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Catalogue {
public:
    // Reads and checks the folder. Throws CatalogueError.
    static Catalogue load(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    // True for 1, and for 2 when the folder has revision2/patch.json.
    bool hasRevision(int number) const { return number == 1 || (number == 2 && hasSecond_); }
    // REQUIRES: hasRevision(number).
    const CatalogueRevision& revision(int number) const { return number == 2 ? second_ : first_; }

private:
    std::filesystem::path folder_;
    CatalogueRevision first_;
    CatalogueRevision second_;
    bool hasSecond_ = false;
};

}  // namespace ivraserver
