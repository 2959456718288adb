// The direction of dependency between the libraries, read from the sources:
// a library includes headers of its own and of the libraries below it only.
//
//   platform < common < theme < (ivracore, corelib, extensions) < learner
//
// The build gives each library an include root holding only its own folder,
// so most violations already fail to compile; this test also catches an
// include that a relative path or an extra include folder would let through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folder of src/ -> the folders of src/ its files may include from.
const std::map<std::string, std::set<std::string>>& allowedIncludes() {
    static const std::map<std::string, std::set<std::string>> table = {
        {"platform", {"platform"}},
        {"common", {"platform", "common"}},
        {"theme", {"platform", "common", "theme"}},
        {"ivracore", {"platform", "common", "theme", "ivracore"}},
        {"classes", {"platform", "common", "theme", "classes"}},
        {"extensions", {"platform", "common", "theme", "extensions"}},
        {"learner", {"platform", "common", "theme", "ivracore", "classes", "extensions", "learner"}},
    };
    return table;
}

struct Include {
    std::string file;
    int line;
    std::string target;
};

// Every quoted include of the C++ files under folder.
std::vector<Include> includesUnder(const fs::path& folder) {
    static const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<Include> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".in")) continue;
        std::ifstream in(entry.path());
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            ++number;
            std::smatch m;
            if (std::regex_search(text, m, quoted)) found.push_back({entry.path().string(), number, m[1]});
        }
    }
    return found;
}

// The src/ folder an include names, or "" for a file outside the libraries
// (the generated build settings).
std::string folderOf(const std::string& target) {
    const auto slash = target.find('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash);
}

TEST(Layering, EachLibraryIncludesOnlyItselfAndTheLibrariesBelowIt) {
    const fs::path src = fs::path(IVRA_SOURCE_DIR) / "src";
    std::vector<std::string> wrong;
    for (const auto& [folder, allowed] : allowedIncludes()) {
        for (const auto& inc : includesUnder(src / folder)) {
            const std::string named = folderOf(inc.target);
            const bool relative = inc.target.find("..") != std::string::npos;
            const bool known = allowedIncludes().count(named) > 0;
            if (relative || (known && !allowed.count(named)) || (!known && !named.empty()))
                wrong.push_back(inc.file + ":" + std::to_string(inc.line) + " includes \"" + inc.target + "\"");
        }
    }
    for (const auto& w : wrong) ADD_FAILURE() << w;
}

TEST(Layering, EverySourceFolderHasItsPlaceInTheOrder) {
    // A new library folder must be given its place in the table above.
    const fs::path src = fs::path(IVRA_SOURCE_DIR) / "src";
    for (const auto& entry : fs::directory_iterator(src)) {
        if (!entry.is_directory()) continue;
        EXPECT_TRUE(allowedIncludes().count(entry.path().filename().string()))
            << entry.path() << " is a library folder without a place in the order of dependencies";
    }
}

}  // namespace
