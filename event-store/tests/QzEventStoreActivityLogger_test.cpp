/*
 * Checks the store's activity log by writing records in a forked child and reading the file back
 * in the parent. The child reports through its exit status, where 0 is success and other numbers
 * name the failed step; the parent then parses the log with a strict record pattern. Log files are
 * created before the child starts, because the logger only opens a file that exists and keeps its
 * first result, even a failure, for the rest of the process. The last test drives a real store to
 * see which records its opening leaves.
 */
#include "event-store/QzEventStore_ActivityLogger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "StoreTestSupport.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

using StoreLog = QzEventStore_ActivityLogger;

namespace {

// The descriptor is fixed once per process, so each case runs in a child of its own.
int inChild(const std::function<int()>& body) {
    // The child inherits a logger that has not been opened, provided the parent never logs through
    // it. _exit skips destructors and exit handlers, so the child does not tear down the fixture's
    // files that the parent still needs. Results must stay within 0 to 255, as only the low 8 bits
    // are kept.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal maps above 128, for example SIGABRT (6) to 134, so a crash is not
    // mistaken for one of the small step numbers.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Texts of the records of a log, read by the record layout ("\n<date> +0000: <text>\n").
std::vector<std::string> records(const std::string& log, bool* wellFormed) {
    static const std::regex record("\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+0000: ([^\n]*)\n");
    std::vector<std::string> texts;
    *wellFormed = true;
    auto begin = log.cbegin();
    std::smatch m;
    while (begin != log.cend()) {
        // match_continuous makes the record start exactly at begin. Without it the search would
        // skip over stray bytes between records and the damage would go unnoticed.
        if (!std::regex_search(begin, log.cend(), m, record, std::regex_constants::match_continuous)) {
            *wellFormed = false;
            break;
        }
        texts.push_back(m[1]);
        // Continues right after the record's closing newline. An empty log never enters the loop
        // and counts as well formed with no records.
        begin = m[0].second;
    }
    return texts;
}

class StoreActivityLog : public StoreRoot {
public:
    std::string logFolder() const { return root() + "/var/log/orvane/qz"; }
    std::string logPath() const { return logFolder() + "/QzEventStoring.log"; }
    void makeLog() {
        std::filesystem::create_directories(logFolder());
        write(logPath(), "");
    }
};

}  // namespace

TEST_F(StoreActivityLog, WritersOpenTheMappedSystemLogThemselves) {
    makeLog();
    EXPECT_EQ(inChild([&] {
                  // Asking for the descriptor must not open the log; it stays -1 until the first
                  // write.
                  if (StoreLog::logFileDescriptor() != -1) return 1;
                  StoreLog::WriteToLog("plain");  // no initLogFileAtPath beforehand
                  int fd = StoreLog::logFileDescriptor();
                  if (fd < 0) return 2;
                  // Once open, the descriptor is fixed: another path gives back the same one.
                  if (StoreLog::initLogFileAtPath(root() + "/elsewhere.log") != fd) return 3;
                  // "%20O" must pass through untouched while %@ and %d take the arguments, as a
                  // percent-encoded printer name would need.
                  StoreLog::WriteNSStringToLog("Printer%20One: %@ (%d)", {"idle", 3});
                  StoreLog::WriteNSStringToLog(nullptr);
                  StoreLog::WriteNSObjectToLog(platform::Value(7));
                  return 0;
              }),
              0);
    bool ok = false;
    EXPECT_EQ(records(contents(logPath()), &ok),
              (std::vector<std::string>{"plain", "Printer%20One: idle (3)", "<Empty>", "7"}));
    EXPECT_TRUE(ok) << contents(logPath());
}

TEST_F(StoreActivityLog, AMissingLogStaysMissingForTheRun) {
    std::filesystem::create_directories(logFolder());
    EXPECT_EQ(inChild([&] {
                  StoreLog::WriteToLog("lost");
                  write(logPath(), "");  // made during the run: not used
                  StoreLog::WriteNSStringToLog("lost too");
                  return StoreLog::logFileDescriptor() == -1 ? 0 : 1;
              }),
              0);
    // Empty contents show that neither write arrived, including the second one, made when the file
    // already existed.
    EXPECT_EQ(contents(logPath()), "");
}

// The agent links both loggers: each keeps its own descriptor and file.
TEST_F(StoreActivityLog, TheAgentsLogAndTheStoresStayApart) {
    makeLog();
    const std::string state = root() + "/state";
    const std::string agentLog = state + "/orvane/Logs/qz/QzDeviceMonitor.log";
    std::filesystem::create_directories(std::filesystem::path(agentLog).parent_path());
    write(agentLog, "");
    EXPECT_EQ(inChild([&] {
                  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
                  // XDG_STATE_HOME has to be set before this call, because the path constant is
                  // resolved against it here. It is set in the child, so the parent's environment
                  // stays as it was.
                  if (QzDeviceMonitor_ActivityLogger::initLogFileAtPath(kQzDeviceMonitorLogPath) < 0) return 1;
                  StoreLog::WriteToLog("store one");
                  QzDeviceMonitor_ActivityLogger::WriteToLog("agent one");
                  StoreLog::WriteNSStringToLog("store %d", {2});
                  QzDeviceMonitor_ActivityLogger::WriteNSStringToLog("agent %d", {2});
                  return StoreLog::logFileDescriptor() != QzDeviceMonitor_ActivityLogger::logFileDescriptor() ? 0 : 2;
              }),
              0);
    bool ok = false;
    // The writes alternate between the loggers, so a shared descriptor would mix the texts or put
    // all four in one file.
    EXPECT_EQ(records(contents(logPath()), &ok), (std::vector<std::string>{"store one", "store 2"}));
    EXPECT_EQ(records(contents(agentLog), &ok), (std::vector<std::string>{"agent one", "agent 2"}));
}

// Opening, seeding and failing to open leave records that name the store file.
TEST_F(StoreActivityLog, TheStoresStepsAreLogged) {
    makeLog();
    EXPECT_EQ(inChild([&] {
                  platform::Error error;
                  auto accessor = QzDatabaseAccessor::initPrivately(configuration(), &error);
                  if (!accessor) return 1;
                  // Closes the store before its file is overwritten.
                  accessor.reset();
                  write(storePath(), std::string(4096, 'x'));  // garbage in the store's place
                  accessor = QzDatabaseAccessor::initPrivately(configuration(), &error);
                  // Opening garbage still returns an accessor, but one that reports no persistent
                  // store.
                  return accessor && !accessor->isPersistentStoreCreated() ? 0 : 2;
              }),
              0);
    bool ok = false;
    auto texts = records(contents(logPath()), &ok);
    EXPECT_TRUE(ok);
    // Counts records holding both the word and the store's path, so a record that fails to name
    // the file is not counted.
    auto count = [&](const std::string& word) {
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.find(word) != std::string::npos && t.find(storePath()) != std::string::npos;
        });
    };
    EXPECT_EQ(count("created"), 1) << contents(logPath());
    // Only the first opening may say "opened at". The record of the failed one must avoid that
    // wording, or the count would be 2.
    EXPECT_EQ(count("opened at"), 1) << contents(logPath());
    EXPECT_EQ(count("not opened"), 1) << contents(logPath());
}
