// One reply of ivra-server before it is sent: an HTTP status, a content type
// and a body, which is either text in memory or a file streamed from disk.
// The hosts of ContentServer send it (answering a Range request when the reply
// allows ranges, and cutting it short when a fault rule says so).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ivraserver {

struct ServerReply {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::optional<std::filesystem::path> file;  // streamed from disk instead of body
    bool ranges = false;                        // honour a Range request
    std::vector<std::pair<std::string, std::string>> headers;  // further reply headers

    static ServerReply ofJson(const nlohmann::json& j, int status = 200) {
        ServerReply r;
        r.status = status;
        r.body = j.dump();
        return r;
    }
    // {"code": 429, "message": ..., "retry_after": seconds} with a Retry-After header.
    static ServerReply tooManyFailures(const std::string& what, int64_t seconds) {
        ServerReply r = ofJson({{"code", 429},
                                {"message", what + " Please try again in " + std::to_string(seconds) +
                                                (seconds == 1 ? " second." : " seconds.")},
                                {"retry_after", seconds}});
        r.headers.emplace_back("Retry-After", std::to_string(seconds));
        return r;
    }
    // {"code": code, "message": message} in an HTTP reply of httpStatus.
    static ServerReply code(int code, const std::string& message, int httpStatus = 200) {
        return ofJson({{"code", code}, {"message", message}}, httpStatus);
    }
    // The content type of a file, by its extension.
    static std::string contentTypeOf(const std::filesystem::path& p) {
        std::string ext = p.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".png") return "image/png";
        if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
        if (ext == ".mp4") return "video/mp4";
        if (ext == ".webm") return "video/webm";
        if (ext == ".wav") return "audio/wav";
        if (ext == ".mp3") return "audio/mpeg";
        if (ext == ".srt") return "application/x-subrip; charset=utf-8";
        if (ext == ".json") return "application/json; charset=utf-8";
        return "application/octet-stream";
    }
    static ServerReply bytes(std::optional<std::filesystem::path> file, std::string contentType) {
        ServerReply r;
        r.contentType = std::move(contentType);
        r.file = std::move(file);
        return r;
    }
};

}  // namespace ivraserver
