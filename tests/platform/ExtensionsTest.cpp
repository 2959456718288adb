// The native-extension bridge: the registry of installed extensions and the
// status reports that a context posts to the run loop.
#include "platform/Extensions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"

namespace {

using platform::ExtensionContext;
using platform::RunLoop;
using platform::StatusEvent;
namespace extensions = platform::extensions;

const std::string kId = "com.example.testextension";

// A scripted extension: "echo" answers its arguments, and the test makes it
// send status reports.
class FakeContext : public ExtensionContext {
public:
    explicit FakeContext(std::string type) : contextType(std::move(type)) {}
    nlohmann::json call(const std::string& function, const nlohmann::json& args) override {
        // Null is the answer both for an unknown function and for any call after dispose.
        if (disposed() || function != "echo") return nullptr;
        return args;
    }
    void sendStatus(const std::string& code, const std::string& level) { report(code, level); }
    std::string contextType;
};

class ExtensionRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory runs for each created context and receives the type asked for, which is how
        // "main" ends up in contextType.
        extensions::install(kId, [](const std::string& type) { return std::make_shared<FakeContext>(type); });
    }
    // The registry is shared by the whole program, so what SetUp installs has to be taken out
    // again before the next test.
    void TearDown() override { extensions::uninstall(kId); }

    std::shared_ptr<FakeContext> create() {
        // The cast passes a null on, so a test sees null both for a missing extension and for a
        // context of another class.
        return std::dynamic_pointer_cast<FakeContext>(extensions::createContext(kId, "main"));
    }

    RunLoop loop{RunLoop::ClockKind::Manual};
};

TEST_F(ExtensionRegistry, ContextOnlyForAnInstalledExtension) {
    auto context = create();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->contextType, "main");
    EXPECT_EQ(context->call("echo", {{"a", 1}}), (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(context->call("unknown", {}), nullptr);
    EXPECT_EQ(extensions::createContext("com.example.absent"), nullptr);
    // TearDown uninstalls the same id once more, which must do no harm.
    extensions::uninstall(kId);
    EXPECT_EQ(extensions::createContext(kId), nullptr);
}

TEST_F(ExtensionRegistry, StatusReportIsDispatchedLaterOnTheLoop) {
    auto context = create();
    std::vector<std::pair<std::string, std::string>> seen;
    context->on<StatusEvent>(StatusEvent::STATUS, [&](const StatusEvent& e) { seen.emplace_back(e.code, e.level); });
    context->sendStatus("ASR_RESULT", "hello");
    context->sendStatus("ASR_END", "");
    // Sending only queues the report. Listeners are called from loop.run, in the order of sending.
    EXPECT_TRUE(seen.empty());
    loop.run();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"ASR_RESULT", "hello"}, {"ASR_END", ""}}));
}

TEST_F(ExtensionRegistry, NoReportAfterDisposeOrDestruction) {
    auto disposed = create();
    int calls = 0;
    disposed->on<StatusEvent>(StatusEvent::STATUS, [&](const StatusEvent&) { ++calls; });
    // Queued while the context is still active, so the dispose that follows has to stop a report
    // already on its way.
    disposed->sendStatus("queued before dispose", "");
    disposed->dispose();
    disposed->sendStatus("after dispose", "");
    EXPECT_EQ(disposed->call("echo", 1), nullptr);

    auto destroyed = create();
    destroyed->on<StatusEvent>(StatusEvent::STATUS, [&](const StatusEvent&) { ++calls; });
    destroyed->sendStatus("queued before destruction", "");
    // Drops the test's only reference while a report is still queued. The loop must neither
    // deliver that report nor reach into the destroyed context.
    destroyed.reset();

    // Runs only now, so that both queued reports get their chance to arrive.
    loop.run();
    EXPECT_EQ(calls, 0);
}

}  // namespace
