// The commands of `ivra`, as one table in the manner of ninja's kTools[].
//
// Each entry names a command ("results sync" is the subcommand sync of
// results), its help line, whether it writes the data folder (and so waits
// for another program that writes it: the learner layer takes the lock),
// which server it needs, and the function that declares its options on the
// CLI11 command and gives back the function that runs it. An entry without
// a declare function is a group whose subcommands follow (push, account).
// main builds the command line from the table; `ivra help` prints it.
#pragma once

#include <functional>
#include <vector>

namespace CLI {
class App;
}

namespace ivracli {

class Session;

struct Tool {
    // WhenOnline: when it talks to the server (quiz --sync; notices and
    // comments without --offline).
    enum class Writes { Nothing, DataFolder, WhenOnline };
    enum class Server { None, Content, Account };
    using Run = std::function<void()>;
    using Declare = Run (*)(CLI::App& command, Session& session);

    const char* name;
    const char* help;
    Writes writes;
    Server server;
    Declare declare;
};

// Every command, in the order `ivra --help` lists them.
const std::vector<Tool>& tools();

// The declare functions of the command files.
Tool::Run declareInit(CLI::App&, Session&);
Tool::Run declareStatus(CLI::App&, Session&);
Tool::Run declareSettings(CLI::App&, Session&);
Tool::Run declareLogin(CLI::App&, Session&);
Tool::Run declareWhoami(CLI::App&, Session&);
Tool::Run declareCheck(CLI::App&, Session&);
Tool::Run declareLogout(CLI::App&, Session&);
Tool::Run declareSync(CLI::App&, Session&);
Tool::Run declareCourses(CLI::App&, Session&);
Tool::Run declareCategories(CLI::App&, Session&);
Tool::Run declareFavorite(CLI::App&, Session&);
Tool::Run declareLessons(CLI::App&, Session&);
Tool::Run declareContents(CLI::App&, Session&);
Tool::Run declareQuiz(CLI::App&, Session&);
Tool::Run declareSplash(CLI::App&, Session&);
Tool::Run declareDownload(CLI::App&, Session&);
Tool::Run declareDelete(CLI::App&, Session&);
Tool::Run declareUpdate(CLI::App&, Session&);
Tool::Run declareTest(CLI::App&, Session&);
Tool::Run declarePractice(CLI::App&, Session&);
Tool::Run declareCompare(CLI::App&, Session&);
Tool::Run declareRecognize(CLI::App&, Session&);
Tool::Run declareScript(CLI::App&, Session&);
Tool::Run declareResults(CLI::App&, Session&);
Tool::Run declareResultsSync(CLI::App&, Session&);
Tool::Run declareStats(CLI::App&, Session&);
Tool::Run declareNotices(CLI::App&, Session&);
Tool::Run declareNoticesRead(CLI::App&, Session&);
Tool::Run declareNoticesDelete(CLI::App&, Session&);
Tool::Run declareNotice(CLI::App&, Session&);
Tool::Run declareComments(CLI::App&, Session&);
Tool::Run declareCommentsRead(CLI::App&, Session&);
Tool::Run declareAccountCreate(CLI::App&, Session&);
Tool::Run declareAccountSendCode(CLI::App&, Session&);
Tool::Run declareAccountVerify(CLI::App&, Session&);
Tool::Run declareAccountReset(CLI::App&, Session&);
Tool::Run declareAccountChange(CLI::App&, Session&);
Tool::Run declareKey(CLI::App&, Session&);
Tool::Run declareDevice(CLI::App&, Session&);
Tool::Run declarePushAdd(CLI::App&, Session&);
Tool::Run declarePushList(CLI::App&, Session&);
Tool::Run declarePushRead(CLI::App&, Session&);
Tool::Run declarePushUnread(CLI::App&, Session&);
Tool::Run declarePushClear(CLI::App&, Session&);
Tool::Run declareApp(CLI::App&, Session&);

}  // namespace ivracli
