// Files of the core library that must never be seen half-written: the core
// database when it is installed or copied from an older file, and the
// installation identifier.
//
// placeNewFile writes the bytes to a temporary file beside the target (a
// unique name ending in ".partial", which no reader takes for the target) and
// moves it into place only when it is complete and flushed, and only while
// nothing is at the target: when another writer (another process of the app)
// placed a file there first, that file is kept and ours is dropped. The
// folder is flushed after the placing, so a crash or a power cut part-way
// leaves at most a ".partial" file, never a partial target. The file is
// owner-only (0600).
#pragma once

#include <filesystem>
#include <string_view>

namespace corelib::localfiles {

// True when these bytes were placed, false when a file was at the target
// first. The target's folder must exist. Throws std::filesystem::
// filesystem_error (or std::runtime_error) when the bytes cannot be written;
// the temporary file is then removed.
bool placeNewFile(const std::filesystem::path& target, std::string_view bytes);

}  // namespace corelib::localfiles
