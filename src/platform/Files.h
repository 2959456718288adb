// The file system as the application core sees it.
//
// Two roots are set by the program (or a test): the device's documents
// directory and the application's private storage directory. safeJoin() is
// the only way to turn a name that comes from outside (a server, a user) into
// a path: it refuses anything that could leave the base folder.
//
// Failures of the write operations throw std::filesystem::filesystem_error
// (or std::runtime_error) unless the function says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

using Path = std::filesystem::path;

void setDocumentsDirectory(const Path& dir);
Path documentsDirectory();
void setStorageDirectory(const Path& dir);
Path storageDirectory();

// base joined with name, where name is one or more components separated by
// "/". Refused (nullopt): an empty name, an absolute name, a "\\", an empty
// component ("a//b", trailing "/"), "." or ".." components, and NUL bytes.
std::optional<Path> safeJoin(const Path& base, std::string_view name);

bool exists(const Path& p);
bool isDirectory(const Path& p);
// Size in bytes of a regular file, -1 when it does not exist.
int64_t fileSize(const Path& p);
// Creates the folder and its parents when missing.
void createDirectories(const Path& p);
// Names of the entries of a folder, sorted; empty when it does not exist.
std::vector<std::string> list(const Path& dir);

std::optional<std::string> readFile(const Path& p);
void writeFile(const Path& p, std::string_view bytes);   // replaces the file
// Replaces the file as one step: the bytes go to a temporary file beside it
// (named after it, ending in ".partial") that is moved over it only when
// complete, so a failure part-way (a full disk, the program killed) leaves
// the old file, never a partial one. The temporary file is removed when the
// write fails.
void writeFileAtomic(const Path& p, std::string_view bytes);
void appendFile(const Path& p, std::string_view bytes);  // creates when missing
// Removes a file or a whole folder; false when nothing was there or it failed.
bool remove(const Path& p);
// Moves from over to, replacing an existing file at to.
void moveReplace(const Path& from, const Path& to);

}  // namespace platform::files
