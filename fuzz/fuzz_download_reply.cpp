// Any run of replies to FileDownloader's requests for one file: their
// statuses and headers (Content-Range above all, also ETag and
// Last-Modified) as the input gives them, for a target that may already hold
// part of the file (or more than the file: a stale one) with or without the
// validator kept beside it.
//
// The input is text, one item a line:
//   FILE HAVE [VALIDATOR]   the server's file has FILE bytes (at most 65536);
//                           the target holds HAVE bytes before the run: the
//                           file's first ones, then "z" past the file's end;
//                           a validator file beside it holds VALIDATOR
//   then per reply, replies apart by an empty line:
//   STATUS                  the reply's status (0: a transport fault)
//   name: value             a header, the name in lower case
//   body LENGTH             the body: for a status of 2xx the file's bytes
//                           where the reply says they are (a 206 from the
//                           first byte of its Content-Range, at most up to its
//                           last one; anything else from byte 0), LENGTH of
//                           them at most; for any other status LENGTH times "X"
// Requests past the last reply fail as transport faults. The file's bytes
// are letters "a" to "y", so an "X" or a "z" in the target tells where it
// came from.
//
// What must hold:
//   - the run ends in exactly one of "complete" (then "DownloadComplete"
//     naming the address and the target) and "ioError", after at most one
//     request per reply and one more;
//   - every request asks for the bytes from the target's length as it is
//     then ("Range: bytes=N-"), and sends "If-Range" only for a non-empty
//     target, with the validator kept beside it;
//   - nothing of a reply outside 2xx reaches the target, and a target that
//     began as a part of the file stays a part of it (its bytes are the
//     file's first ones);
//   - after "complete" no validator file is left, and when the last reply was
//     a range of the file that told its true length, the target holds that
//     length;
//   - nothing but the target and its validator file appears in its folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "classes/FileDownloader.h"
#include "classes/events/FileDownloaderEvent.h"
#include "platform/Files.h"
#include "support/FuzzApp.h"

using corelib::FileDownloader;
using corelib::FileDownloaderEvent;
using fuzzing::CannedHttpClient;
using fuzzing::FuzzApp;

namespace {

constexpr int64_t kMaxFile = 65536;
constexpr const char* kUrl = "http://media.fuzz/contents/7/video";

char fileByte(int64_t i) { return static_cast<char>('a' + (i * 7 + i / 13) % 25); }

std::string fileBytes(int64_t from, int64_t length) {
    std::string bytes;
    for (int64_t i = from; i < from + length; ++i) bytes += fileByte(i);
    return bytes;
}

int64_t number(std::string_view text, int64_t low, int64_t high) {
    const std::string s(text);
    const long long n = std::strtoll(s.c_str(), nullptr, 10);
    return std::clamp<int64_t>(n, low, high);
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(by, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

struct Script {
    int64_t file = 0;
    int64_t have = 0;
    std::string validator;
    bool hasValidator = false;
    std::vector<CannedHttpClient::Reply> replies;
    std::vector<int64_t> bodyLengths;  // per reply (missing: 0)
};

// "bytes FIRST-LAST/TOTAL" as plainly written (TOTAL -1 for "*").
struct Range {
    int64_t first = -1, last = -1, total = -1;
};

std::optional<Range> rangeOf(const CannedHttpClient::Reply& reply) {
    for (const auto& [name, value] : reply.headers) {
        if (name != "content-range") continue;
        long long first = 0, last = 0, total = 0;
        int used = 0;
        if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld%n", &first, &last, &total, &used) == 3 &&
            static_cast<size_t>(used) == value.size())
            return Range{first, last, total};
        used = 0;
        if (std::sscanf(value.c_str(), "bytes %lld-%lld/*%n", &first, &last, &used) == 2 &&
            static_cast<size_t>(used) == value.size())
            return Range{first, last, -1};
    }
    return std::nullopt;
}

// The bodies: what each reply says it holds, of the file's bytes.
void fillBodies(Script& script) {
    script.bodyLengths.resize(script.replies.size(), 0);
    for (size_t i = 0; i < script.replies.size(); ++i) {
        CannedHttpClient::Reply& reply = script.replies[i];
        const int64_t length = script.bodyLengths[i];
        if (reply.status < 200 || reply.status >= 300) {
            reply.body.assign(static_cast<size_t>(length), 'X');
            continue;
        }
        int64_t first = 0, end = script.file;
        if (reply.status == 206) {
            const auto range = rangeOf(reply);
            if (range && range->first >= 0 && range->first <= range->last) {
                first = std::min(range->first, script.file);
                end = range->last >= script.file ? script.file : range->last + 1;
            }
        }
        reply.body = fileBytes(first, std::clamp<int64_t>(std::min(length, end - first), 0, kMaxFile));
    }
}

Script parse(std::string_view input) {
    Script script;
    const auto lines = split(input, '\n');
    if (lines.empty()) return script;
    const auto head = split(lines[0], ' ');
    script.file = number(head[0], 0, kMaxFile);
    if (head.size() > 1) script.have = number(head[1], 0, script.file + 64);
    if (head.size() > 2) {
        script.hasValidator = true;
        script.validator = std::string(lines[0].substr(head[0].size() + head[1].size() + 2));
    }
    bool inReply = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) {
            inReply = false;
            continue;
        }
        if (!inReply) {
            script.replies.push_back({number(line, 0, 999), {}, {}});
            inReply = true;
            continue;
        }
        CannedHttpClient::Reply& reply = script.replies.back();
        if (line.rfind("body ", 0) == 0) {
            script.bodyLengths.resize(script.replies.size(), 0);
            script.bodyLengths.back() = number(line.substr(5), 0, kMaxFile + 64);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        reply.headers.emplace_back(std::move(name), std::string(value));
    }
    fillBodies(script);
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = FuzzApp::instance();
    const Script script = parse(std::string_view(reinterpret_cast<const char*>(data), size));

    namespace files = platform::files;
    const files::Path folder = app.folder() / "downloads";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    const files::Path target = folder / "7";
    const files::Path validator = FileDownloader::validatorFile(target);
    const bool startsAsPart = script.have <= script.file;
    if (script.have > 0)
        files::writeFile(target, fileBytes(0, std::min(script.have, script.file)) +
                                     std::string(static_cast<size_t>(std::max<int64_t>(script.have - script.file, 0)), 'z'));
    if (script.hasValidator) files::writeFile(validator, script.validator);

    app.http().script(script.replies);
    app.http().onSend([&](const platform::HttpRequest& request) {
        const int64_t length = std::max<int64_t>(files::fileSize(target), 0);
        FUZZ_CHECK(request.url == kUrl);
        FUZZ_CHECK(request.rangeStart == length);
        for (const auto& [name, value] : request.headers) {
            if (name != "If-Range") continue;
            FUZZ_CHECK(length > 0);
            FUZZ_CHECK(files::readFile(validator) == value);
        }
    });

    int completes = 0, named = 0, errors = 0;
    {
        FileDownloader downloader;
        downloader.addEventListener(FileDownloader::COMPLETE, [&](const platform::Event&) {
            FUZZ_CHECK(named == 0 && errors == 0);
            ++completes;
        });
        downloader.on<FileDownloaderEvent>(FileDownloaderEvent::DOWNLOAD_COMPLETE, [&](const FileDownloaderEvent& e) {
            FUZZ_CHECK(completes == 1);
            FUZZ_CHECK(e.url == kUrl && e.file == target);
            ++named;
        });
        downloader.addEventListener(FileDownloader::IO_ERROR, [&](const platform::Event&) { ++errors; });
        downloader.download(kUrl, target);
        app.loop().run();
    }
    app.http().onSend({});

    FUZZ_CHECK((completes == 1 && named == 1 && errors == 0) || (completes == 0 && named == 0 && errors == 1));
    FUZZ_CHECK(app.http().requestCount() <= script.replies.size() + 1);
    const std::string held = files::readFile(target).value_or(std::string());
    FUZZ_CHECK(held.find('X') == std::string::npos);
    if (startsAsPart) FUZZ_CHECK(held == fileBytes(0, static_cast<int64_t>(held.size())));
    if (completes == 1) {
        FUZZ_CHECK(!files::exists(validator));
        // The reply that completed the run is the last one the server sent.
        const size_t answered = std::min(app.http().requestCount(), script.replies.size());
        if (answered > 0 && script.replies[answered - 1].status == 206) {
            const auto range = rangeOf(script.replies[answered - 1]);
            if (range && range->total == script.file) FUZZ_CHECK(static_cast<int64_t>(held.size()) == script.file);
        }
    }
    std::set<std::string> left;
    for (const auto& name : files::list(folder)) left.insert(name);
    left.erase("7");
    left.erase("7.validator");
    FUZZ_CHECK(left.empty());
    FUZZ_CHECK(app.outsideUntouched());
    return 0;
}
