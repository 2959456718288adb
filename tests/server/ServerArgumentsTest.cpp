// The command line of ivra-server: options, credentials from the environment,
// the fault switches as one rule, and the errors a user sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ServerArguments.h"

namespace {

using ivraserver::ServerArguments;

// Runs the parser as main would, with the program name in argv[0]. The result's exitCode is -1
// when the options are usable, 0 after --help or --version and 2 after a mistake.
ServerArguments parse(std::vector<std::string> args) {
    args.insert(args.begin(), "ivra-server");
    std::vector<const char*> argv;
    // The pointers are taken only after the insert above, which moves the strings and could leave
    // earlier c_str() results dangling. From here on args must not change until parse returns.
    for (const auto& a : args) argv.push_back(a.c_str());
    return ServerArguments::parse(static_cast<int>(argv.size()), argv.data());
}

// Gives each test an environment without the three credential variables. Values set in the shell
// that runs the tests would otherwise stand in for missing options, and the cases that expect an
// error about --app-id or --app-secret would fail.
class ServerCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("IVRA_APP_ID");
        unsetenv("IVRA_APP_SECRET");
        unsetenv("IVRA_ADMIN_SECRET");
    }
    // Clearing again afterwards keeps what a test sets with setenv from reaching later tests in
    // the same process.
    void TearDown() override { SetUp(); }
};

TEST_F(ServerCommandLine, DefaultsAndEveryOption) {
    // The two credentials are the least a command line needs when the environment supplies none;
    // everything else checked on this result is a default.
    const auto plain = parse({"--app-id", "a", "--app-secret", "b"});
    EXPECT_EQ(plain.exitCode, -1) << plain.message;
    EXPECT_EQ(plain.options.catalogue, IVRA_SERVER_SAMPLE_DIR);
    EXPECT_FALSE(plain.options.state);
    EXPECT_EQ(plain.options.api_port, 0);
    EXPECT_EQ(plain.options.media_port, 0);
    EXPECT_EQ(plain.options.revision, 1);
    EXPECT_TRUE(plain.options.faults.empty());

    const auto full = parse({"--catalogue",
                             "/cat",
                             "--state",
                             "/tmp/s.json",
                             "--port",
                             "8740",
                             "--media-port",
                             "8741",
                             "--app-id",
                             "app",
                             "--app-secret",
                             "pw",
                             "--revision",
                             "2",
                             "--quiet",
                             "--drop-after-bytes",
                             "4096",
                             "--delay-ms",
                             "250",
                             "--fault-prefix",
                             "/1/",
                             "--fault-times",
                             "3"});
    // An assertion that ends the test here, since the options of a failed parse would only add
    // misleading failures below.
    ASSERT_EQ(full.exitCode, -1) << full.message;
    EXPECT_EQ(full.options.catalogue, "/cat");
    EXPECT_EQ(full.options.state, std::filesystem::path("/tmp/s.json"));
    EXPECT_EQ(full.options.api_port, 8740);
    EXPECT_EQ(full.options.media_port, 8741);
    EXPECT_EQ(full.options.app_id, "app");
    EXPECT_EQ(full.options.app_secret, "pw");
    EXPECT_EQ(full.options.revision, 2);
    EXPECT_TRUE(full.quiet);
    // The four fault options given above must merge into a single rule, not make one each. The
    // size is asserted first because indexing an empty vector is undefined.
    ASSERT_EQ(full.options.faults.size(), 1u);
    const auto& rule = full.options.faults[0];
    EXPECT_EQ(rule.drop_after_bytes, 4096);
    EXPECT_EQ(rule.delay_ms, 250);
    EXPECT_EQ(rule.prefix, "/1/");
    EXPECT_EQ(rule.times, 3);

    EXPECT_TRUE(plain.options.admin_secret.empty()) << "the admin endpoints are off by default";

    // A switch such as --broken-json makes a rule by itself, without a prefix or a count; the
    // reverse, a prefix without a switch, is one of the mistakes tested further down.
    const auto broken = parse({"--app-id", "a", "--app-secret", "b", "--broken-json"});
    ASSERT_EQ(broken.options.faults.size(), 1u);
    EXPECT_TRUE(broken.options.faults[0].broken_json);
}

// Each bound has its option; sizes take units ("64MB" is 64 MiB).
TEST_F(ServerCommandLine, BoundsAndTheirDefaults) {
    using Options = ivraserver::ServerOptions;
    // One row per option: the text given on the command line, the number expected without it, the
    // number expected with it, and a reader for the field. The readers return int64_t so that
    // fields of different types fit the same loop.
    struct Bound {
        const char* option;
        const char* given;
        int64_t byDefault;
        int64_t set;
        std::function<int64_t(const Options&)> value;
    };
    // Units are powers of 1024 in either case: 16KB is 16 * 1024 = 16384 and 256kb is 262144. A
    // number without a unit counts bytes, as 1500000 does. Each given value differs from its
    // default, so an option that was ignored would show up; keep that true for new rows.
    const std::vector<Bound> bounds = {
        {"--threads", "3", 8, 3, [](const Options& o) { return o.connection.threads; }},
        {"--max-connections", "40", 512, 40, [](const Options& o) { return o.connection.max_connections; }},
        {"--header-timeout", "4", 10, 4, [](const Options& o) { return o.connection.header_timeout; }},
        {"--keep-alive", "2", 1, 2, [](const Options& o) { return o.connection.keep_alive; }},
        {"--max-header-bytes", "16KB", 65536, 16384,
         [](const Options& o) { return static_cast<int64_t>(o.connection.max_header_bytes); }},
        {"--speed-limit", "100", 1024, 100, [](const Options& o) { return o.connection.speed_limit; }},
        {"--speed-time", "3", 10, 3, [](const Options& o) { return o.connection.speed_time; }},
        {"--max-body", "8MB", 67108864, 8388608,
         [](const Options& o) { return static_cast<int64_t>(o.connection.max_body); }},
        {"--body-memory", "1500000", 268435456, 1500000,
         [](const Options& o) { return static_cast<int64_t>(o.connection.body_memory); }},
        {"--max-json-depth", "12", 32, 12, [](const Options& o) { return o.json.max_depth; }},
        {"--max-record-bytes", "256kb", 1048576, 262144,
         [](const Options& o) { return static_cast<int64_t>(o.json.max_record_bytes); }},
        {"--signin-failures", "2", 5, 2, [](const Options& o) { return o.signin.free_failures; }},
        {"--signin-address-failures", "9", 20, 9, [](const Options& o) { return o.signin.address_failures; }},
        {"--signin-max-delay", "30", 300, 30, [](const Options& o) { return o.signin.max_delay; }},
    };
    const auto plain = parse({"--app-id", "a", "--app-secret", "b"});
    ASSERT_EQ(plain.exitCode, -1) << plain.message;
    // Collects the options of all rows into one command line, so the second loop also notices an
    // option that writes into the field of another.
    std::vector<std::string> all = {"--app-id", "a", "--app-secret", "b"};
    for (const auto& b : bounds) {
        EXPECT_EQ(b.value(plain.options), b.byDefault) << b.option;
        all.insert(all.end(), {b.option, b.given});
    }
    const auto set = parse(all);
    ASSERT_EQ(set.exitCode, -1) << set.message;
    for (const auto& b : bounds) EXPECT_EQ(b.value(set.options), b.set) << b.option;

    // Zero is refused for a count and for a time, and a word is no size. A bare 12 is refused for
    // --max-body although --body-memory takes a bare 1500000, so the size itself is the reason,
    // not the missing unit.
    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"--threads", "0"}, {"--max-body", "12"}, {"--max-body", "lots"}, {"--speed-time", "0"}}) {
        // Valid credentials go first; without them the exit code would be 2 anyway and the wrong
        // value would prove nothing.
        std::vector<std::string> args = {"--app-id", "a", "--app-secret", "b"};
        args.insert(args.end(), wrong.begin(), wrong.end());
        EXPECT_EQ(parse(args).exitCode, 2) << wrong[0] << " " << wrong[1];
    }
}

TEST_F(ServerCommandLine, CredentialsFromTheEnvironment) {
    setenv("IVRA_APP_ID", "env-app", 1);
    setenv("IVRA_APP_SECRET", "env-secret-value", 1);
    setenv("IVRA_ADMIN_SECRET", "env-admin-value", 1);
    // No arguments at all: the exitCode of -1 shows that the variables alone satisfy the need for
    // both credentials.
    const auto args = parse({});
    ASSERT_EQ(args.exitCode, -1) << args.message;
    EXPECT_EQ(args.options.app_id, "env-app");
    EXPECT_EQ(args.options.app_secret, "env-secret-value");
    EXPECT_EQ(args.options.admin_secret, "env-admin-value");

    // The variables are still set here, which gives the two searches for secret values below their
    // meaning: a help text that printed current values as defaults would contain them.
    const auto help = parse({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.message.find("--catalogue"), std::string::npos);
    EXPECT_NE(help.message.find("--fault-status"), std::string::npos);
    EXPECT_EQ(help.message.find("env-secret-value"), std::string::npos) << "the help never shows the secret";
    EXPECT_EQ(help.message.find("env-admin-value"), std::string::npos) << "nor the admin secret";

    const auto version = parse({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix; the version
    // number after it is left open.
    EXPECT_EQ(version.message.rfind("ivra-server ", 0), 0u) << version.message;
}

TEST_F(ServerCommandLine, MistakesEndWithAMessage) {
    // Each row pairs a command line with words its message must contain, usually the option at
    // fault. Rows about other options carry both credentials, so that a missing one is not what
    // gets reported. Port 70000 lies above 65535, the highest TCP port.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--app-secret", "b"}, "--app-id"},
        {{"--app-id", "a"}, "--app-secret"},
        {{"--app-id", "a", "--app-secret", "b", "--port", "70000"}, "--port"},
        {{"--app-id", "a", "--app-secret", "b", "--revision", "3"}, "--revision"},
        {{"--app-id", "a", "--app-secret", "b", "--fault-status", "abc"}, "status"},
        {{"--app-id", "a", "--app-secret", "b", "--fault-prefix", "/1/"}, "need a fault switch"},
        {{"--app-id", "a", "--app-secret", "b", "--unknown"}, "--unknown"},
    };
    for (const auto& [args, words] : cases) {
        const auto out = parse(args);
        EXPECT_EQ(out.exitCode, 2) << words;
        EXPECT_NE(out.message.find(words), std::string::npos) << out.message;
        // Besides naming the mistake, each message has to point the user to --help.
        EXPECT_NE(out.message.find("--help"), std::string::npos);
    }
}

}  // namespace
