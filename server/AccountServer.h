// The endpoints of ivra-server's account host: sign-in (by name and password,
// by a Facebook identity, by a TVU university account, by a token pair), the
// check of a signed-in user, the token refresh, the learners' notices and
// result comments with their mark-read report, and the picture server under
// /dastro/. Also the admin endpoints that go with them (on the API host):
// verification codes sent, sessions, making tokens run out, adding a notice
// or a comment, the mark-read reports received. server/README.md lists every
// endpoint with its fields and replies.
//
// Replies follow the account server's conventions: a JSON object with `code`
// (200 on success) and `message`, in an HTTP 200 reply, plus the data of the
// call. Token failures are HTTP errors with the same body: an expired access
// token answers 419, an unknown one 401; the refresh answers 401 for an
// unknown refresh token, 419 for an expired one and 410 for an account that
// is gone or blocked. Form fields app_id and app_secret are optional here,
// but when a request carries either, both must be the server's (else 401).
//
// It signs in the accounts of the server's AccountBook (one account store
// with the account management endpoints of the API host), keeps sessions in
// its TokenStore and notices and comments on its NoticeBoard, all in the
// server's state. No password, token or TVU access token is ever logged or
// returned, and none is kept in the clear.
//
// Thread-safe: handlers run on the hosts' workers at once; each change they
// make is one transaction of the state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServerReply.h"
#include "SignInThrottle.h"

namespace ivraserver {

class CatalogueRevision;
class ServerState;

class AccountServer {
public:
    using Fields = std::multimap<std::string, std::string>;

    // What the account host needs of the server around it.
    struct Context {
        ServerState* state = nullptr;
        // The catalogue revision served now (courses, content items, registrations).
        std::function<const CatalogueRevision&()> catalogue;
        // The first revision of the catalogue, which the sample notices and comments are checked against.
        const CatalogueRevision* first = nullptr;
        // The catalogue folder: notices.json and pictures/ are read from it.
        std::filesystem::path folder;
        int64_t access_token_lifetime = 3600;
        int64_t refresh_token_lifetime = 30 * 24 * 3600;
        // Seconds since 1970-01-01 UTC, with a fraction.
        std::function<double()> clock;
        std::function<void(const std::string&)> log;
        // True when the fields carry the server's app_id and app_secret.
        std::function<bool(const Fields&)> credentialsMatch;
        // The counts of failed sign-ins.
        SignInThrottle* throttle = nullptr;
    };

    struct Request {
        std::string path;           // decoded path of the request
        const Fields& fields;       // form fields (none for a GET)
        std::string authorization;  // the Authorization header, "" when absent
        std::string remote_addr;    // the client's address
    };
    using Handler = std::function<ServerReply(const Request&)>;
    struct Route {
        std::string method;   // "GET" or "POST"
        std::string pattern;  // path pattern of cpp-httplib (a regular expression)
        Handler handler;
    };
    using AdminHandler = std::function<ServerReply(const Fields&)>;

    // Adds the sample notices and comments (notices.json of the folder) to
    // the board and checks them. Throws CatalogueError.
    explicit AccountServer(Context context);

    // The endpoints of the account host.
    std::vector<Route> routes();
    // The admin endpoints, for the API host ("/admin/codes", ...).
    std::vector<std::pair<std::string, AdminHandler>> adminRoutes();

    // Paths of the account host.
    static constexpr const char* SIGNIN = "/authentication/authentication_api/signin";
    static constexpr const char* CHECK_SIGNIN = "/authentication/authentication_api/check_signin";
    static constexpr const char* SIGNIN_BY_FACEBOOK = "/authentication/authentication_api/signin_by_facebook";
    static constexpr const char* REFRESH_TOKEN = "/authentication/authentication_api/refresh_token";
    static constexpr const char* VALIDATE_TVU_USER = "/authentication/authentication_api/validate_tvu_user";
    static constexpr const char* SIGNIN_BY_TOKEN = "/authentication/authentication_api/signin_by_token";
    static constexpr const char* NOTICE_BY_ID = "/zindra/zindra_api/get_zindra_notification_by_id";
    static constexpr const char* LATEST_NOTICES = "/zindra/zindra_api/get_latest_zindra_notification_by_user";
    static constexpr const char* COMMENTS = "/zindra/zindra_api/get_zindra_result_comments";
    static constexpr const char* MARK_COMMENTS_READ = "/zindra/zindra_api/update_zindra_result_comments";
    static constexpr const char* PICTURES = "/dastro/";

private:
    // The outcome of the bearer check: the signed-in user, or the refusal to send.
    struct Bearer {
        int64_t user_id = 0;
        int64_t session = 0;
        std::optional<ServerReply> refused;
    };

    // The learner, course and content item of a comment request.
    struct Triple {
        int64_t user_id = 0;
        int64_t crs_id = 0;
        int64_t mc_id = 0;
        std::optional<ServerReply> refused;
    };

    Bearer bearer(const Request& r) const;
    // The triple of the fields: three numbers, the learner the bearer's, the
    // item one of the course; or the reply that refuses the request.
    Triple triple(const Fields& f, const Bearer& b) const;
    // Wraps a POST endpoint with the optional credential check.
    Handler form(std::function<ServerReply(const Request&)> endpoint) const;
    // Wraps a POST endpoint with the credential check and the bearer check.
    Handler withBearer(std::function<ServerReply(const Request&, const Bearer&)> endpoint) const;

    // The sign-in reply for an account: user, usergroups_id and a new token pair.
    ServerReply signedIn(nlohmann::json account, const Fields& f, const std::string& how);

    ServerReply signIn(const Request& r);
    ServerReply checkSignIn(const Request& r, const Bearer& b);
    ServerReply signInByFacebook(const Request& r);
    ServerReply refreshToken(const Request& r);
    ServerReply validateTvuUser(const Request& r);
    ServerReply signInByToken(const Request& r, const Bearer& b);
    ServerReply noticeById(const Request& r, const Bearer& b);
    ServerReply latestNotices(const Request& r, const Bearer& b);
    ServerReply comments(const Request& r, const Bearer& b);
    ServerReply markCommentsRead(const Request& r, const Bearer& b);
    ServerReply picture(const Request& r) const;
    // The file of a picture name under pictures/; none for a missing file or
    // a name that tries to leave the folder.
    std::optional<std::filesystem::path> pictureFile(const std::string& name) const;

    ServerReply addNotice(const Fields& f);
    ServerReply addComment(const Fields& f);
    ServerReply expireTokens(const Fields& f);

    int64_t nowSeconds() const;
    void log(const std::string& line) const;

    Context c_;
    std::filesystem::path pictures_;
};

}  // namespace ivraserver
