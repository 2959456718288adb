/*
 * Turns the command line and some environment variables into a ServerArguments, using CLI11.
 * parse() first binds each option to a field or a local variable by reference, then runs the
 * parser once, which writes through those references. Fault switches are gathered as text under
 * short names and become a single FaultRule. Help, version and errors do not leave as exceptions
 * of the parser: they come back as an exit code with a message, so a caller must look at exitCode
 * before it uses the options.
 */
#include "ServerArguments.h"

#include <cstdint>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <CLI/CLI.hpp>

namespace ivraserver {

namespace {

// The sample catalogue: beside an installed program (<prefix>/share/ivra/sample
// for <prefix>/bin/ivra-server), else the one of the source tree it was built from.
std::string defaultCatalogue() {
    // The error_code overloads report failure without throwing, so an unreadable link or an absent
    // folder simply leads to the fallback at the end.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // The first parent_path() drops the program name and the second drops bin:
        // /usr/local/bin/ivra-server gives /usr/local/share/ivra/sample.
        const std::filesystem::path installed = self.parent_path().parent_path() / "share" / "ivra" / "sample";
        if (std::filesystem::is_directory(installed, ec)) return installed.string();
    }
    return IVRA_SERVER_SAMPLE_DIR;
}

}  // namespace

ServerArguments ServerArguments::parse(int argc, const char* const* argv) {
    ServerArguments out;
    ServerOptions& o = out.options;
    // Set before the options are declared, because capture_default_str() copies the value of that
    // moment into the help text.
    std::string catalogue = defaultCatalogue();
    std::string state;

    CLI::App app{
        "ivra-server: the stand-in content and account servers of the ivra learner app, on 127.0.0.1 only.\n"
        "It serves the catalogue web API and the media files of a catalogue folder, and the account server\n"
        "(sign-in, tokens, notices, comments, pictures); keeps uploaded practice records, favourites, accounts,\n"
        "sessions and read marks, and can be told to fail on purpose (delays, dropped transfers, resets,\n"
        "wrong statuses, bodies that are not JSON). The first line it prints names its three addresses:\n"
        "  ivra-server listening api=http://127.0.0.1:PORT/ media=http://127.0.0.1:PORT2/ "
        "account=http://127.0.0.1:PORT3/",
        "ivra-server"};
    app.set_version_flag("--version", std::string("ivra-server ") + IVRA_VERSION);
    app.add_option("--catalogue", catalogue, "Catalogue folder (catalogue.json, media/, files/, revision2/)")
        ->capture_default_str();
    app.add_option("--state", state, "State file for favourites, uploaded results and accounts (default: memory only)");
    app.add_option("--port", o.api_port, "Port of the API host; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--media-port", o.media_port, "Port of the media host; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--account-port", o.account_port, "Port of the account host; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    // Both ends are int64_t because Range needs one type for the two. The upper end is ten years
    // of 365 days, 315,360,000 seconds.
    app.add_option("--access-token-lifetime", o.access_token_lifetime, "Seconds an access token is valid")
        ->check(CLI::Range(int64_t{1}, int64_t{10} * 365 * 24 * 3600))
        ->capture_default_str();
    app.add_option("--refresh-token-lifetime", o.refresh_token_lifetime, "Seconds a refresh token is valid")
        ->check(CLI::Range(int64_t{1}, int64_t{10} * 365 * 24 * 3600))
        ->capture_default_str();
    // A value from the environment also satisfies required(); the variable is read only when the
    // option is not on the command line.
    app.add_option("--app-id", o.app_id, "Application id every request must carry")->envname("IVRA_APP_ID")->required();
    app.add_option("--app-secret", o.app_secret,
                   "Application secret every request must carry (better: IVRA_APP_SECRET)")
        ->envname("IVRA_APP_SECRET")
        ->required();
    // Unlike the application id and secret this is not required, so the server can start without
    // it.
    app.add_option("--admin-secret", o.admin_secret,
                   "Secret every admin request must carry in the field admin_secret; without it the admin endpoints "
                   "refuse every call (better: IVRA_ADMIN_SECRET)")
        ->envname("IVRA_ADMIN_SECRET");
    app.add_option("--revision", o.revision, "Catalogue revision served at start (2 needs revision2/patch.json)")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
    // The bounds on what a client can make the server spend (ServerLimits.h).
    ConnectionLimits& c = o.connection;
    const std::string bounds = "Bounds (what a client can make the server spend)";
    // Declares one numeric bound. The range is cast to the type of the bound field, so least and
    // most must fit that type: a limit of 2^40 works for an int64_t field but not for an int. The
    // field must already hold its default, which is shown in the help.
    auto number = [&](const std::string& flag, auto& value, const std::string& help, int64_t least, int64_t most) {
        using T = std::remove_reference_t<decltype(value)>;
        app.add_option(flag, value, help)
            ->check(CLI::Range(static_cast<T>(least), static_cast<T>(most)))
            ->capture_default_str()
            ->group(bounds);
    };
    // Declares one size in bytes. The transform runs before the range check, so the check sees
    // plain bytes: 64KB becomes 65536, since false makes a KB 1024 bytes. The text in shown only
    // appears in the help and sets nothing, so it must be changed together with the field's
    // default in ServerLimits.h.
    auto size = [&](const std::string& flag, size_t& value, const std::string& help, const std::string& shown) {
        app.add_option(flag, value, help + " (a size: 64MB, 512KB or bytes)")
            ->transform(CLI::AsSizeValue(false))
            ->check(CLI::Range(size_t{1024}, size_t{1} << 40))
            ->default_str(shown)
            ->group(bounds);
    };
    number("--threads", c.threads, "Threads that run requests, per host", 1, 1024);
    number("--max-connections", c.max_connections,
           "Connections a host keeps waiting for a request or idle; above it the oldest is closed", 1, 100000);
    number("--header-timeout", c.header_timeout, "Seconds for the whole head of a request (else HTTP 408)", 1, 3600);
    number("--keep-alive", c.keep_alive, "Seconds an idle connection is kept between requests", 1, 3600);
    // 64KB restates the default of 64 * 1024 that the field already holds; the other size options
    // follow the same pattern.
    size("--max-header-bytes", c.max_header_bytes, "Longest request head (else HTTP 431)", "64KB");
    number("--speed-limit", c.speed_limit,
           "Bytes a second a request body or a reply must move over --speed-time seconds, else it is cut off", 0,
           int64_t{1} << 40);
    number("--speed-time", c.speed_time, "Seconds over which --speed-limit is measured", 1, 3600);
    size("--max-body", c.max_body, "Largest request body (else HTTP 413 before it is read)", "64MB");
    size("--body-memory", c.body_memory, "Request bodies held in memory at once (else a wait, then HTTP 503)", "256MB");
    number("--max-json-depth", o.json.max_depth, "Deepest nesting of a JSON text in a request (else code 400)", 2,
           10000);
    size("--max-record-bytes", o.json.max_record_bytes, "Longest practice record of a result upload (else code 400)",
         "1MB");
    // The sign-in bounds go into o.signin, apart from the connection bounds in c, but share the
    // same help group.
    number("--signin-failures", o.signin.free_failures,
           "Failed password sign-ins of one account name before attempts must wait", 1, 1000000);
    number("--signin-address-failures", o.signin.address_failures,
           "Failed password sign-ins from one client address before attempts must wait", 1, 1000000);
    number("--signin-max-delay", o.signin.max_delay,
           "Longest wait in seconds after failed sign-ins (the wait doubles from 1 s)", 1, 86400);
    app.add_option("--log", out.logFile, "Append the request log to this file (default: no request log)");
    // Both switches are only stored here, and giving them together is not an error; the caller has
    // to let quiet win.
    app.add_flag("--verbose,-v", out.verbose, "Write the request log to standard error");
    app.add_flag("--quiet", out.quiet, "Never a request log on standard error, also with --verbose");

    // Holds the text of each fault switch under its short name. Options keep references to the
    // entries, which is sound because a std::map does not move its elements when others are added.
    // The map must outlive the call of app.parse().
    std::map<std::string, std::string> fault;
    // fault[name] creates an empty entry for every switch, given or not, so an empty text later
    // means not given. The name is the key that FaultRule::parse asks for, not the flag:
    // --fault-status is looked up as status.
    auto faultOption = [&](const std::string& flag, const std::string& name, const std::string& help) {
        app.add_option(flag, fault[name], help)->group("Fault switches (one rule, active from the start)");
    };
    faultOption("--delay-ms", "delay_ms", "Delay every matching reply by this many milliseconds");
    faultOption("--drop-after-bytes", "drop_after_bytes", "Close matching transfers after this many body bytes");
    faultOption("--fault-status", "status", "Answer matching requests with this HTTP status");
    faultOption("--fault-code", "code", "Answer matching requests with HTTP 200 and this JSON code");
    faultOption("--fault-prefix", "prefix", "Only paths starting with this (e.g. /zindra/zindra_api_v4/ or /1/)");
    faultOption("--fault-host", "host", "Only requests to this host: api, media or account");
    faultOption("--fault-times", "times", "Only for this many matching requests (default: all)");
    // Switches without a value are kept apart as bools, since their presence is all that counts.
    std::map<std::string, bool> flags;
    auto faultFlag = [&](const std::string& flag, const std::string& name, const std::string& help) {
        app.add_flag(flag, flags[name], help)->group("Fault switches (one rule, active from the start)");
    };
    faultFlag("--broken-json", "broken_json", "Answer matching requests with an HTML page, which is not JSON");
    faultFlag("--empty-body", "empty_body", "Answer matching requests with an empty body");
    faultFlag("--cut-json", "cut_json", "Answer matching requests with a JSON text that breaks off");
    faultFlag("--reset-connection", "reset", "Reset the connection of matching requests without any reply");

    try {
        app.parse(argc, argv);
        // Merges both maps into one that has only the switches in use. Flags become the text 1, so
        // that the rule can be read through a single lookup by name.
        std::map<std::string, std::string> given;
        for (const auto& [name, value] : fault)
            if (!value.empty()) given[name] = value;
        for (const auto& [name, on] : flags)
            if (on) given[name] = "1";
        if (!given.empty()) {
            // Each count is 0 or 1, so the sum equals the size only when nothing but scope
            // switches was given. A prefix with times gives 2 == 2 and is refused; adding a status
            // gives 3 against 2 and passes. A new scope switch has to be added to this sum.
            const bool onlyScope = given.size() == given.count("prefix") + given.count("times") + given.count("host");
            if (onlyScope)
                throw std::invalid_argument("--fault-prefix, --fault-host and --fault-times need a fault switch");
            // The lookup returns nothing for a switch that was not given, which keeps it distinct
            // from one with a value. The return type is spelled out because the two return
            // statements have different types.
            o.faults.push_back(FaultRule::parse([&given](const std::string& name) -> std::optional<std::string> {
                auto it = given.find(name);
                if (it == given.end()) return std::nullopt;
                return it->second;
            }));
        }
    } catch (const CLI::CallForHelp&) {
        // Help and version requests derive from ParseError in CLI11, so their handlers must stand
        // before that one; otherwise they would end with exit code 2.
        out.exitCode = 0;
        out.message = app.help();
        return out;
    } catch (const CLI::CallForVersion&) {
        out.exitCode = 0;
        // This text is what the caller gets, not the one passed to set_version_flag(), so the two
        // have to be kept the same.
        out.message = std::string("ivra-server ") + IVRA_VERSION;
        return out;
    } catch (const CLI::ParseError& e) {
        out.exitCode = 2;  // a wrong command line, whatever the parser's own number for it
        out.message = std::string("ivra-server: ") + e.what() + "\nRun ivra-server --help for the options.";
        return out;
    } catch (const std::invalid_argument& e) {
        // Reached by the scope check above, and by any std::invalid_argument that FaultRule::parse
        // throws, so a bad fault switch looks like any other wrong command line.
        out.exitCode = 2;
        out.message = std::string("ivra-server: ") + e.what() + "\nRun ivra-server --help for the options.";
        return out;
    }
    // These two were parsed into local variables and reach the options only after a successful
    // parse. An empty state leaves o.state at its default, which means memory only.
    o.catalogue = catalogue;
    if (!state.empty()) o.state = state;
    return out;
}

}  // namespace ivraserver
