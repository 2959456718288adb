#include "ServerArguments.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include <CLI/CLI.hpp>

namespace ivraserver {

namespace {

// The sample catalogue: beside an installed program (<prefix>/share/ivra/sample
// for <prefix>/bin/ivra-server), else the one of the source tree it was built from.
std::string defaultCatalogue() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed = self.parent_path().parent_path() / "share" / "ivra" / "sample";
        if (std::filesystem::is_directory(installed, ec)) return installed.string();
    }
    return IVRA_SERVER_SAMPLE_DIR;
}

}  // namespace

ServerArguments ServerArguments::parse(int argc, const char* const* argv) {
    ServerArguments out;
    ServerOptions& o = out.options;
    std::string catalogue = defaultCatalogue();
    std::string state;

    CLI::App app{
        "ivra-server: the stand-in content server of the ivra learner app, on 127.0.0.1 only.\n"
        "It serves the catalogue web API and the media files of a catalogue folder, keeps uploaded practice\n"
        "records, favourites and accounts, and can be told to fail on purpose (delays, dropped transfers,\n"
        "wrong statuses, bodies that are not JSON). The first line it prints names its two addresses:\n"
        "  ivra-server listening api=http://127.0.0.1:PORT/ media=http://127.0.0.1:PORT2/",
        "ivra-server"};
    app.add_option("--catalogue", catalogue, "Catalogue folder (catalogue.json, media/, files/, revision2/)")
        ->capture_default_str();
    app.add_option("--state", state, "State file for favourites, uploaded results and accounts (default: memory only)");
    app.add_option("--port", o.api_port, "Port of the API host; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--media-port", o.media_port, "Port of the media host; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--app-id", o.app_id, "Application id every request must carry")->envname("IVRA_APP_ID")->required();
    app.add_option("--app-secret", o.app_secret,
                   "Application secret every request must carry (better: IVRA_APP_SECRET)")
        ->envname("IVRA_APP_SECRET")
        ->required();
    app.add_option("--revision", o.revision, "Catalogue revision served at start (2 needs revision2/patch.json)")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
    app.add_option("--log", out.logFile, "Append the request log to this file (default: no request log)");
    app.add_flag("--verbose,-v", out.verbose, "Write the request log to standard error");
    app.add_flag("--quiet", out.quiet, "Never a request log on standard error, also with --verbose");

    std::map<std::string, std::string> fault;
    auto faultOption = [&](const std::string& flag, const std::string& name, const std::string& help) {
        app.add_option(flag, fault[name], help)->group("Fault switches (one rule, active from the start)");
    };
    faultOption("--delay-ms", "delay_ms", "Delay every matching reply by this many milliseconds");
    faultOption("--drop-after-bytes", "drop_after_bytes", "Close matching transfers after this many body bytes");
    faultOption("--fault-status", "status", "Answer matching requests with this HTTP status");
    faultOption("--fault-code", "code", "Answer matching requests with HTTP 200 and this JSON code");
    faultOption("--fault-prefix", "prefix", "Only paths starting with this (e.g. /zindra/zindra_api_v4/ or /1/)");
    faultOption("--fault-times", "times", "Only for this many matching requests (default: all)");
    bool broken = false;
    app.add_flag("--broken-json", broken, "Answer matching requests with a body that is not JSON")
        ->group("Fault switches (one rule, active from the start)");

    try {
        app.parse(argc, argv);
        std::map<std::string, std::string> given;
        for (const auto& [name, value] : fault)
            if (!value.empty()) given[name] = value;
        if (broken) given["broken_json"] = "1";
        if (!given.empty()) {
            const bool onlyScope = given.size() == given.count("prefix") + given.count("times");
            if (onlyScope) throw std::invalid_argument("--fault-prefix and --fault-times need a fault switch");
            o.faults.push_back(FaultRule::parse([&given](const std::string& name) -> std::optional<std::string> {
                auto it = given.find(name);
                if (it == given.end()) return std::nullopt;
                return it->second;
            }));
        }
    } catch (const CLI::CallForHelp&) {
        out.exitCode = 0;
        out.message = app.help();
        return out;
    } catch (const CLI::ParseError& e) {
        out.exitCode = e.get_exit_code() ? e.get_exit_code() : 2;
        out.message = std::string("ivra-server: ") + e.what() + "\nRun ivra-server --help for the options.";
        return out;
    } catch (const std::invalid_argument& e) {
        out.exitCode = 2;
        out.message = std::string("ivra-server: ") + e.what() + "\nRun ivra-server --help for the options.";
        return out;
    }
    o.catalogue = catalogue;
    if (!state.empty()) o.state = state;
    return out;
}

}  // namespace ivraserver
