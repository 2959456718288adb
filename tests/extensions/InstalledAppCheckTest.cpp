// The installed-app check over the simulated package-manager extension, its
// process-wide entry, and the App record.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/App.h"
#include "extensions/MobileCoreExtension.h"
#include "extensions/PackageManager.h"
#include "extensions/SimulatedExtensions.h"
#include "platform/Device.h"
#include "platform/Extensions.h"

namespace {

using extensions::MobileCoreExtension;
using extensions::PackageManager;

// Checks the installed-app query against a scripted native side. SetUp registers a factory for the
// extension id, the process-wide entry makes its context from it, and the package managers read
// from the entry call through that context. A test edits the shared script (installed names,
// support, a queued failure), then compares the answers and the recorded calls. Because the script
// lives as long as the process, SetUp has to reset it before each test. The tests outside the
// fixture need no script: they feed fixed JSON answers to a PackageManager and listen to the
// changes of an App record.
class InstalledAppCheck : public ::testing::Test {
protected:
    // The process-wide entry creates its context once, on first use, so one
    // script serves every test of the process; each test resets it.
    static const std::shared_ptr<extensions::simulated::PackageManagerScript>& script() {
        // Built on the first call and kept until the process ends, so the context the entry
        // already holds and the packages pointer of a later test refer to the same object.
        static const auto shared = std::make_shared<extensions::simulated::PackageManagerScript>();
        return shared;
    }
    void SetUp() override {
        // The maker description is process-wide and two tests overwrite it, so the old value is
        // kept for TearDown to put back.
        previousMaker_ = platform::device::manufacturer();
        platform::extensions::install(MobileCoreExtension::EXTENSION_ID, [](const std::string&) {
            return extensions::simulated::Script::newContext(script());
        });
        // Brings the entry's one context into being while the factory is registered. If the first
        // use came after an uninstall, the entry would have no scripted context for the rest of
        // the process.
        MobileCoreExtension::instance();
        packages = script();
        packages->installed.clear();
        packages->supported = true;
        // Comes last, so that calls left by an earlier test or by the steps above do not count;
        // the tests index calls() from 0.
        packages->clearCalls();
    }
    void TearDown() override {
        extensions::simulated::uninstall();
        platform::device::setManufacturer(previousMaker_);
    }

    std::shared_ptr<extensions::simulated::PackageManagerScript> packages;

private:
    std::string previousMaker_;
};

TEST_F(InstalledAppCheck, AnswersForTheNamedApplications) {
    packages->addInstalled("com.example.reader");
    auto manager = MobileCoreExtension::instance().packageManager();
    ASSERT_NE(manager->context(), nullptr);
    EXPECT_TRUE(manager->isSupport());
    EXPECT_TRUE(manager->isInstalled("com.example.reader"));
    EXPECT_FALSE(manager->isInstalled("com.example.other"));
    EXPECT_FALSE(manager->isInstalled(""));
    // One isSupport and three isInstalled make four calls, so index 1 is the first isInstalled.
    // The count also shows that the question with no name goes to the native side and is not
    // answered by the wrapper.
    ASSERT_EQ(packages->calls().size(), 4u);
    EXPECT_EQ(packages->calls()[1].function, "isInstalled");
    EXPECT_EQ(packages->calls()[1].args, nlohmann::json::array({"com.example.reader"}));

    // The same wrapper must follow the changed script, which holds only while it keeps no earlier
    // answer.
    packages->removeInstalled("com.example.reader");
    packages->supported = false;
    EXPECT_FALSE(manager->isInstalled("com.example.reader"));
    EXPECT_FALSE(manager->isSupport());
}

TEST_F(InstalledAppCheck, EveryReadOfThePackageManagerIsANewWrapperOverTheSameContext) {
    auto& entry = MobileCoreExtension::instance();
    EXPECT_EQ(&entry, &MobileCoreExtension::instance());
    auto first = entry.packageManager();
    auto second = entry.packageManager();
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->context(), second->context());
    EXPECT_EQ(first->context(), entry.context());
}

TEST_F(InstalledAppCheck, WithoutTheExtensionNothingIsInstalledButTheMakerStillAnswers) {
    // Must precede createContext, which then finds no factory and gives null. The entry is not
    // affected, since it keeps the context it made in SetUp.
    extensions::simulated::uninstall();
    platform::device::setManufacturer("Samsung Android 14");
    PackageManager manager(platform::extensions::createContext(MobileCoreExtension::EXTENSION_ID));
    EXPECT_EQ(manager.context(), nullptr);
    // The name is in the script, so the false below can only come from the wrapper having no
    // context to ask.
    packages->addInstalled("com.example.reader");
    EXPECT_FALSE(manager.isInstalled("com.example.reader"));
    EXPECT_FALSE(manager.isSupport());
    // The entry answers from the maker description, which contains "Android", and not from a
    // native call; the empty call list on the next line confirms it.
    EXPECT_TRUE(MobileCoreExtension::instance().isSupport());
    EXPECT_TRUE(packages->calls().empty());
}

TEST_F(InstalledAppCheck, SupportFollowsTheMakerDescriptionInExactCase) {
    struct Case {
        const char* maker;
        bool expected;
    };
    // The accepted texts contain "Android" or "iOS" within a longer description. "android" and
    // "IOS" differ from these in case alone and are refused.
    const Case cases[] = {
        {"Android Linux", true}, {"Apple iOS 17.2", true}, {"Desktop", false},
        {"android", false},      {"IOS", false},           {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maker);
        platform::device::setManufacturer(c.maker);
        EXPECT_EQ(MobileCoreExtension::instance().isSupport(), c.expected);
    }
}

TEST_F(InstalledAppCheck, AnErrorOfTheNativeCallReachesTheCaller) {
    auto manager = MobileCoreExtension::instance().packageManager();
    // The failure is used up by one call: the first isInstalled throws, the second gets the
    // ordinary answer, false, because SetUp emptied the installed list.
    packages->failNextCall("isInstalled", "no package service");
    EXPECT_THROW(manager->isInstalled("com.example.reader"), std::runtime_error);
    EXPECT_FALSE(manager->isInstalled("com.example.reader"));
}

// A native side that answers every call with one scripted value, in
// whatever form its bridge delivers it.
class FixedAnswerContext : public platform::ExtensionContext {
public:
    nlohmann::json answer;
    // Ignores the function name and arguments, so isInstalled and isSupport both read the same
    // answer.
    nlohmann::json call(const std::string&, const nlohmann::json&) override { return answer; }
};

TEST(InstalledAppAnswer, ReadsTheNativeAnswerForWhatItSays) {
    struct Case {
        nlohmann::json answer;
        bool expected;
    };
    const Case cases[] = {
        {true, true},    {false, false},  {1, true},       {0, false},     {"true", true},
        {"false", false}, {"1", true},    {"0", false},    {"", false},    {nullptr, false},
    };
    auto context = std::make_shared<FixedAnswerContext>();
    PackageManager manager(context);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        // The manager shares this context, so replacing the answer here changes what its next call
        // reads without a new wrapper.
        context->answer = c.answer;
        EXPECT_EQ(manager.isInstalled("com.example.reader"), c.expected);
        EXPECT_EQ(manager.isSupport(), c.expected);
    }
}

TEST(AppRecord, StartsWithItsNameAndReportsEachChangedField) {
    extensions::App app("Reader");
    EXPECT_EQ(app.name, "Reader");
    EXPECT_TRUE(app.android_bundle_id.empty());
    EXPECT_FALSE(app.can_open);

    std::vector<std::string> changed;
    app.addPropertyListener([&](const common::PropertyChange& c) { changed.push_back(c.property); });
    app.setAndroidBundleId("com.example.reader");
    // Setting the value a field already has reports nothing: four setter calls give three names in
    // the expected list.
    app.setAndroidBundleId("com.example.reader");
    app.setCanOpen(true);
    app.setItunestoreUrl("https://apps.example.com/reader");
    EXPECT_EQ(changed, (std::vector<std::string>{"android_bundle_id", "can_open", "itunestore_url"}));
    EXPECT_TRUE(app.can_open);
}

}  // namespace
