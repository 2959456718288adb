// The rights of files and folders, for the tests of who may read them.
//
//   { ScopedUmask wide(0); run(...); }          // what a careless umask would open
//   EXPECT_EQ(rightsOf(dir / "ivra.db"), 0600u);
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace testing_support {

// The permission bits of a path (a link itself, not what it points to);
// 01000 when nothing is there.
inline unsigned rightsOf(const std::filesystem::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return 01000;
    return st.st_mode & 07777;
}

// The process's umask while it lives (children started meanwhile inherit it).
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
    ~ScopedUmask() { umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

}  // namespace testing_support
