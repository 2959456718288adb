// The speech recogniser over the simulated speech-to-text extension: calls
// passed on, one notification per recognition attempt, and the answers on
// devices with and without the extension or Android.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "extensions/ASR.h"
#include "extensions/ASREvent.h"
#include "extensions/SimulatedExtensions.h"
#include "extensions/SpeechToTextExtension.h"
#include "extensions/ios/ASR.h"
#include "platform/Device.h"
#include "platform/RunLoop.h"

namespace {

using extensions::ASR;
using extensions::ASREvent;
using Candidates = std::vector<std::string>;

// Drives the speech recogniser through a scripted speech-to-text extension and collects the events
// it raises. A test typically queues reports in the script, starts an attempt and runs the loop,
// which delivers them to the recogniser and on to the listeners added in SetUp. The extension and
// an Android manufacturer are put in place before the recogniser is used, because it creates its
// context on demand and its support answer and candidates depend on the manufacturer. TearDown
// undoes both, since they are shared by the process.
class SpeechRecognition : public ::testing::Test {
protected:
    void SetUp() override {
        previousMaker_ = platform::device::manufacturer();
        platform::device::setManufacturer("Android (simulated)");
        speech = extensions::simulated::installSpeechToText();
        // Both types go into one list, so its order and size also show a second notification of
        // the other type.
        for (const char* type : {ASREvent::RESULT, ASREvent::FAILED})
            asr.on<ASREvent>(type, [this](const ASREvent& e) { events.push_back(e); });
    }
    void TearDown() override {
        extensions::simulated::uninstall();
        platform::device::setManufacturer(previousMaker_);
    }

    // Starts an attempt on a ready recogniser and delivers its reports.
    void attempt() {
        // A failed ASSERT leaves only this helper: the loop is not run, and the calling test goes
        // on to its own checks.
        ASSERT_TRUE(asr.startASR("en-US"));
        loop.run();
    }

    // Declared before the recogniser, so it is destroyed after it.
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    std::shared_ptr<extensions::simulated::SpeechToTextScript> speech;
    ASR asr;
    std::vector<ASREvent> events;

private:
    std::string previousMaker_;
};

TEST_F(SpeechRecognition, PassesOperationsOnAndCreatesTheContextOnDemand) {
    EXPECT_EQ(asr.context(), nullptr);
    EXPECT_TRUE(asr.isSupport());
    ASSERT_NE(asr.context(), nullptr);
    EXPECT_TRUE(asr.initASR());
    EXPECT_TRUE(asr.startASR("th-TH", 5000));
    EXPECT_EQ(speech->lastLanguage, "th-TH");
    EXPECT_EQ(speech->lastTimeout, 5000);
    EXPECT_TRUE(asr.stopASR());
    EXPECT_TRUE(asr.cancelASR());
    EXPECT_TRUE(asr.destroyASR());
    EXPECT_EQ(speech->callNames(),
              (Candidates{"ASRIsSupport", "initASR", "startASR", "stopASR", "cancelASR", "destroyASR"}));
    // The context made by the first isSupport served all six operations.
    EXPECT_EQ(speech->liveContexts(), 1u);

    speech->supported = false;
    speech->starts = false;
    EXPECT_FALSE(asr.isSupport());
    EXPECT_FALSE(asr.startASR("th-TH"));
    // The earlier call left 5000 here, so 0 shows that the refused start was still passed on, with
    // the default timeout.
    EXPECT_EQ(speech->lastTimeout, 0);
}

TEST_F(SpeechRecognition, FirstReportOfAnAttemptBecomesTheOnlyNotification) {
    ASSERT_TRUE(asr.initASR());
    speech->queueSuccess({"i am a student", "i am student"}, "0.92");
    // Both reports belong to the same attempt. The failure comes second and must raise nothing, so
    // the count stays at 1.
    speech->queueFailure("late");
    attempt();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ASREvent::RESULT);
    EXPECT_EQ(events[0].data, "0.92");
    EXPECT_EQ(events[0].resultList, (Candidates{"i am a student", "i am student"}));
    EXPECT_TRUE(asr.reported());

    // The next attempt starts clear again.
    speech->queueFailure("no match");
    attempt();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, ASREvent::FAILED);
    EXPECT_EQ(events[1].data, "no match");
    EXPECT_TRUE(events[1].resultList.empty());
}

TEST_F(SpeechRecognition, ReportsAfterStopAndCancelAreDeliveredButNotAfterDestroy) {
    // Stop and cancel follow an attempt that has already reported; destroy
    // comes in the middle of an attempt that has not.
    struct Case {
        const char* what;
        std::function<bool(ASR&)> operation;
        bool reportedBefore;
        bool delivered;
    };
    const Case cases[] = {
        {"stop", [](ASR& a) { return a.stopASR(); }, true, true},
        {"cancel", [](ASR& a) { return a.cancelASR(); }, true, true},
        {"destroy", [](ASR& a) { return a.destroyASR(); }, false, false},
    };
    ASSERT_TRUE(asr.initASR());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stop and cancel must open a recogniser that has used up its one notification. For
        // destroy nothing is queued, so the silence afterwards cannot be put down to an earlier
        // report.
        if (c.reportedBefore) speech->queueSuccess({"first"}, "1");
        attempt();
        // Drops what the attempt itself announced, so the size below counts only the report sent
        // after the operation.
        events.clear();
        ASSERT_TRUE(c.operation(asr));
        speech->queueCandidates({"after"});
        speech->report(ASREvent::RESULT, "2");
        loop.run();
        ASSERT_EQ(events.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(events[0].resultList, Candidates{"after"});
        }
    }
}

TEST_F(SpeechRecognition, AFirstReportWithAnotherCodeSwallowsTheAttempt) {
    ASSERT_TRUE(asr.initASR());
    // This code is neither RESULT nor FAILED, yet it takes the place of the attempt's first
    // report: reported() becomes true without an event, and the success behind it is dropped.
    speech->queueStatus("RECOGNIZE_READY", "");
    speech->queueSuccess({"hello"}, "0.8");
    attempt();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(asr.reported());
}

TEST_F(SpeechRecognition, WithoutAndroidThereIsNoSupportAndNoCandidates) {
    platform::device::setManufacturer("Apple iOS 16");
    EXPECT_FALSE(extensions::SpeechToTextExtension::instance().isSupport());
    EXPECT_FALSE(asr.isSupport());
    ASSERT_TRUE(asr.initASR());
    // The script does offer a candidate, so the empty resultList below shows that it was not
    // fetched. The event and its data still arrive.
    speech->queueSuccess({"never read"}, "0.5");
    attempt();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ASREvent::RESULT);
    EXPECT_EQ(events[0].data, "0.5");
    EXPECT_TRUE(events[0].resultList.empty());
    // No ASRIsSupport here: the manufacturer settles the answer before the native side is asked.
    EXPECT_EQ(speech->callNames(), (Candidates{"initASR", "startASR"}));
}

TEST_F(SpeechRecognition, WithoutTheExtensionEveryOperationAnswersFalse) {
    extensions::simulated::uninstall();
    EXPECT_FALSE(asr.isSupport());
    EXPECT_FALSE(asr.initASR());
    EXPECT_FALSE(asr.startASR("en-US", 10));
    EXPECT_FALSE(asr.stopASR());
    EXPECT_FALSE(asr.cancelASR());
    EXPECT_FALSE(asr.destroyASR());
    EXPECT_EQ(asr.context(), nullptr);
    // The test still holds the script after the uninstall, so its empty call list proves that no
    // operation reached it.
    EXPECT_TRUE(speech->calls().empty());
}

TEST_F(SpeechRecognition, AnErrorOfTheNativeCallReachesTheCaller) {
    ASSERT_TRUE(asr.initASR());
    speech->failNextCall("startASR", "bridge down");
    // Caught by hand rather than with EXPECT_THROW, because the text of the error is checked too.
    try {
        asr.startASR("en-US");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bridge down");
    }
    // Only one call was set to fail, and the recogniser can start again without another initASR.
    EXPECT_TRUE(asr.startASR("en-US"));
}

TEST_F(SpeechRecognition, ReplacingTheContextDropsTheOldSubscription) {
    ASSERT_TRUE(asr.initASR());
    auto old = asr.context();
    asr.setContext(platform::extensions::createContext(ASR::EXTENSION_ID));
    // Opens an attempt that has not reported yet. A status from the old context would raise an
    // event now if the recogniser were still subscribed to it.
    ASSERT_TRUE(asr.startASR("en-US"));
    static_cast<extensions::simulated::SimulatedContext&>(*old).sendStatus(ASREvent::FAILED, "old");
    loop.run();
    EXPECT_TRUE(events.empty());

    ASSERT_TRUE(asr.initASR());
    speech->queueFailure("new");
    attempt();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "new");
}

TEST_F(SpeechRecognition, SharedEntryPointOwnsOneContextAndItsRecogniser) {
    auto& entry = extensions::SpeechToTextExtension::instance();
    EXPECT_EQ(&entry, &extensions::SpeechToTextExtension::instance());
    EXPECT_STREQ(extensions::SpeechToTextExtension::VERSION, "1.4.2");
    ASSERT_NE(entry.context(), nullptr);
    // The recogniser shares the entry's context instead of creating one of its own.
    EXPECT_EQ(entry.asr().context(), entry.context());
    EXPECT_TRUE(entry.isSupport());
}

TEST_F(SpeechRecognition, ReducedRecogniserOfIosNeedsIosAContextAndSupport) {
    struct Case {
        const char* maker;
        bool withContext;
        bool supported;
        bool expected;
    };
    // The first row meets every condition. Each later row breaks one: support, the context, the
    // platform, and with "Apple ios" the exact case of the name.
    const Case cases[] = {
        {"Apple iOS 17", true, true, true},
        {"Apple iOS 17", true, false, false},
        {"Apple iOS 17", false, true, false},
        {"Android (simulated)", true, true, false},
        {"Apple ios", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maker);
        platform::device::setManufacturer(c.maker);
        speech->supported = c.supported;
        extensions::ios::ASR reduced(c.withContext ? platform::extensions::createContext(ASR::EXTENSION_ID) : nullptr);
        EXPECT_EQ(reduced.isSupport(), c.expected);
    }
}

}  // namespace
