// The file system on std::filesystem, with the two roots set by the program.
#include "platform/Files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace platform::files {

namespace {

// A function-local static is built on first use, so the root can be set or read even while other
// globals are still being initialised. It is an empty path until set.
Path& documentsRoot() {
    static Path p;
    return p;
}

Path& storageRoot() {
    static Path p;
    return p;
}

[[noreturn]] void fail(const char* what, const Path& p, int error) {
    throw std::filesystem::filesystem_error(what, p, std::error_code(error, std::generic_category()));
}

// The file is opened, and so created or truncated by the mode, before the bytes are looked at:
// empty input still leaves a file. Each failure reads errno at the call to fail(), before
// unwinding closes the handle.
void writeBytes(const Path& p, std::string_view bytes, const char* mode, const char* what) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), mode), &std::fclose);
    if (!f) fail(what, p, errno);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) fail(what, p, errno);
    // stdio buffers, so a full disk may show up only when the close flushes. release() gives up
    // ownership first; otherwise the deleter would close the handle a second time.
    if (std::fclose(f.release()) != 0) fail(what, p, errno);
}

}  // namespace

void setDocumentsDirectory(const Path& dir) { documentsRoot() = dir; }
Path documentsDirectory() { return documentsRoot(); }
void setStorageDirectory(const Path& dir) { storageRoot() = dir; }
Path storageDirectory() { return storageRoot(); }

std::optional<Path> safeJoin(const Path& base, std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
    Path out = base;
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        // For "a/b" the passes yield "a" (start 0, end 1), then "b" (start 2, no further slash).
        // For "a/" the second pass starts at the end of the name and yields an empty component,
        // which is refused.
        std::string_view component = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        out /= Path(std::string(component));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool exists(const Path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

bool isDirectory(const Path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

int64_t fileSize(const Path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return -1;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

void createDirectories(const Path& p) { std::filesystem::create_directories(p); }

std::vector<std::string> list(const Path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // increment(ec) stands in for ++, which would throw. An error part-way ends the loop, and the
    // names gathered so far are returned.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> readFile(const Path& p) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), "rb"), &std::fclose);
    if (!f || isDirectory(p)) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.append(buffer, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(f.get())) return std::nullopt;
    return bytes;
}

void writeFile(const Path& p, std::string_view bytes) { writeBytes(p, bytes, "wb", "writeFile"); }

void writeFileAtomic(const Path& p, std::string_view bytes) {
    // Unique among the writers of this machine: the process and a count.
    static std::atomic<unsigned> written{0};
    Path partial = p;
    // += extends the last component instead of adding one: "a.txt" in process 412 gives
    // "a.txt.412.0.partial" on the first call, in the same folder.
    partial += "." + std::to_string(getpid()) + "." + std::to_string(written++) + ".partial";
    try {
        writeBytes(partial, bytes, "wb", "writeFileAtomic");
        moveReplace(partial, p);
    } catch (...) {
        // The error_code overload keeps a failed removal from replacing the exception being
        // rethrown.
        std::error_code ec;
        std::filesystem::remove(partial, ec);
        throw;
    }
}

void appendFile(const Path& p, std::string_view bytes) { writeBytes(p, bytes, "ab", "appendFile"); }

bool remove(const Path& p) {
    std::error_code ec;
    auto count = std::filesystem::remove_all(p, ec);
    return !ec && count != static_cast<std::uintmax_t>(-1) && count > 0;
}

void moveReplace(const Path& from, const Path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw std::filesystem::filesystem_error("moveReplace", from, to, ec);
    // Another file system: copy, then remove the source.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // Reached only after a complete copy, since copy_file throws on failure and so leaves the
    // source in place.
    std::filesystem::remove(from);
}

}  // namespace platform::files
