// Simulated native extensions of the desktop build.
//
// A desktop has neither the speech-to-text nor the package-manager extension,
// so the program (or a test) installs these stand-ins on the native-extension
// bridge under the real ids and scripts their answers:
//
//   auto speech = extensions::simulated::installSpeechToText();
//   speech->queueSuccess({"i am a student", "i am student"}, "0.92");
//   ...  ASR::startASR(...) now leads to one "RECOGNIZE_SUCCESS" report,
//        and "getResult" answers the queued candidates.
//
//   auto packages = extensions::simulated::installPackageManager();
//   packages->addInstalled("com.example.reader");
//
// Every context created by the bridge for an installed stand-in shares the
// one script returned here; the script records every native call. A script
// stays in effect until uninstall() or until it is installed again.
//
// Thread: the event thread only. Status reports are posted to the current
// run loop, as the real extensions' reports are.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Extensions.h"

namespace extensions::simulated {

class SimulatedContext;

// What both stand-ins share: the record of calls, scripted errors and the
// live contexts that status reports go to.
class Script {
public:
    struct Call {
        std::string function;
        nlohmann::json args;
    };

    virtual ~Script() = default;

    // The next call of function raises std::runtime_error(message) instead of answering.
    void failNextCall(const std::string& function, const std::string& message);
    // Posts a status report on every live context of the extension now.
    void report(const std::string& code, const std::string& level);

    const std::vector<Call>& calls() const { return calls_; }
    // Names of the calls so far, in order.
    std::vector<std::string> callNames() const;
    void clearCalls() { calls_.clear(); }
    // Number of contexts created and still alive.
    size_t liveContexts() const;

    // A new context answering through script (what the bridge's factory makes).
    static std::shared_ptr<platform::ExtensionContext> newContext(const std::shared_ptr<Script>& script);

protected:
    // The answer of a native function (null for an unknown function).
    virtual nlohmann::json answer(SimulatedContext& context, const std::string& function,
                                  const nlohmann::json& args) = 0;

private:
    friend class SimulatedContext;
    nlohmann::json handle(SimulatedContext& context, const std::string& function, const nlohmann::json& args);

    std::vector<Call> calls_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::vector<std::weak_ptr<SimulatedContext>> contexts_;
};

// A context of a stand-in: answers through its script.
class SimulatedContext : public platform::ExtensionContext {
public:
    explicit SimulatedContext(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    nlohmann::json call(const std::string& function, const nlohmann::json& args) override;
    void sendStatus(const std::string& code, const std::string& level) { report(code, level); }

private:
    std::shared_ptr<Script> script_;
};

// The speech-to-text stand-in ("com.varnex.speechtotextane").
class SpeechToTextScript : public Script {
public:
    bool supported = true;     // answer of "ASRIsSupport"
    bool initialises = true;   // answer of "initASR"
    bool starts = true;        // answer of "startASR"

    // The answer of a later "getResult", in queue order; "getResult" with an
    // empty queue answers an empty list.
    void queueCandidates(std::vector<std::string> candidates);
    // A status report sent after the next "startASR" (all queued reports go
    // out, in order, after that one start).
    void queueStatus(std::string code, std::string level);
    // One recognised attempt: the candidates and a "RECOGNIZE_SUCCESS" report.
    void queueSuccess(std::vector<std::string> candidates, std::string level = {});
    // One failed attempt: a "RECOGNIZE_FAILED" report.
    void queueFailure(std::string level = {});

    // Language and timeout of the last "startASR".
    std::string lastLanguage;
    int lastTimeout = 0;

protected:
    nlohmann::json answer(SimulatedContext& context, const std::string& function, const nlohmann::json& args) override;

private:
    std::vector<std::vector<std::string>> candidates_;
    std::vector<std::pair<std::string, std::string>> statuses_;
};

// The package-manager stand-in ("com.varnex.mobilecoreane").
class PackageManagerScript : public Script {
public:
    bool supported = true;  // answer of "packageManagerIsSupport"
    // Identifiers (Android package names, iOS identifiers) that count as installed.
    std::set<std::string> installed;

    void addInstalled(std::string applicationId) { installed.insert(std::move(applicationId)); }
    void removeInstalled(const std::string& applicationId) { installed.erase(applicationId); }

protected:
    nlohmann::json answer(SimulatedContext& context, const std::string& function, const nlohmann::json& args) override;
};

// Install a stand-in under its extension id (replacing any earlier one) and
// give its script.
std::shared_ptr<SpeechToTextScript> installSpeechToText();
std::shared_ptr<PackageManagerScript> installPackageManager();
// Removes both stand-ins from the bridge; existing contexts keep answering.
void uninstall();

}  // namespace extensions::simulated
