// Core log configurations, each run in a child process with its own HOME and root.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/CoreWorkLog.h"
#include "ChildProcess.h"
#include "core/foundation/ADMDelayedInvocationQueue.h"
#include "core/foundation/ADMLogger.h"
#include "core/foundation/ADMLoggerPool.h"
#include "core/foundation/KPWLog.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, so a missing log shows up as a mismatch in
// the caller's check. Binary mode keeps the bytes as written, which the truncation tests rely on
// when they count offsets.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A line feed at the end adds no empty element: "a\nb\n" gives {"a", "b"}, and empty text gives an
// empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

// The default logger's file name as the tests expect it, built from the C library's short name of
// the running program.
const std::string kLogName = std::string("KPW_") + program_invocation_short_name + ".log";
constexpr uid_t kNobody = 65534;

// A private root: <base>/root/var/log/orvaneio and <base>/home/.local/state/orvane/Logs.
class LogSandbox {
public:
    // Creates only the home folder. Both log folders stay absent until a test asks for them, so
    // "no folder" is the starting state.
    LogSandbox() {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/kpwlog-XXXXXX";
        base_ = mkdtemp(tmpl);
        // mkdtemp creates the folder with mode 0700. Without wider access the child could not
        // reach its HOME after giving up root.
        chmod(base_.c_str(), 0755);
        fs::create_directories(home());
    }
    ~LogSandbox() {
        std::error_code ec;
        // A test may have left this folder at mode 0555, which stops an ordinary owner from
        // deleting its entries. The write permission must be back before remove_all; ec absorbs
        // the error when the folder was never made.
        fs::permissions(systemFolder(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base_, ec);
    }
    fs::path root() const { return base_ / "root"; }
    fs::path home() const { return base_ / "home"; }
    fs::path systemFolder() const { return root() / "var/log/orvaneio"; }
    fs::path userFolder() const { return home() / ".local/state/orvane/Logs"; }

    // Can be called again on an existing folder to change only its mode. The explicit chmod is
    // needed because the umask narrows the mode that create_directories gives.
    void makeSystemFolder(bool writable) {
        fs::create_directories(systemFolder());
        chmod(systemFolder().c_str(), writable ? 0777 : 0555);
    }
    void makeUserFolder() { fs::create_directories(userFolder()); }
    // Writes the content byte for byte and adds no line feed, so a case controls blanks and line
    // ends itself. The folder must exist already. The temporary stream closes at the end of the
    // statement, so the file is complete before a child starts.
    static void writeLevel(const fs::path& folder, const std::string& content) {
        std::ofstream(folder / "KPWLogLevel", std::ios::binary) << content;
    }

    // Runs body in a child whose HOME and ORVANE_ROOT point into the sandbox. When the
    // tests run as root, the child drops to an ordinary user so folder modes count.
    int run(const std::function<int()>& body, bool console = false, const fs::path& stderrFile = {}) {
        // Done on each run, since the test has by then created folders and level files as root.
        // lchown changes a symbolic link itself and leaves its target alone.
        if (geteuid() == 0) {
            // The ordinary user owns the home tree; the system folder stays root's.
            for (auto& entry : fs::recursive_directory_iterator(home())) {
                (void)lchown(entry.path().c_str(), kNobody, kNobody);
            }
            (void)lchown(home().c_str(), kNobody, kNobody);
        }
        // The environment is changed inside the child, so the test process and later tests keep
        // theirs.
        return coretest::runInChild([&] {
            setenv("HOME", home().c_str(), 1);
            setenv("ORVANE_ROOT", root().c_str(), 1);
            // An inherited value would name a state folder other than ~/.local/state, which
            // userFolder() assumes.
            unsetenv("XDG_STATE_HOME");
            if (console) {
                // The value is empty on purpose: the presence of the variable is what has to
                // switch the copy on.
                setenv("KPWConsoleLog", "", 1);
            } else {
                unsetenv("KPWConsoleLog");
            }
            if (!stderrFile.empty()) {
                // Opened before the change of user, so a root run can create the file wherever the
                // test wants it. After dup2 the descriptor is no longer needed under its first
                // number.
                const int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                dup2(fd, STDERR_FILENO);
                close(fd);
            }
            // The order matters: setuid comes last because it gives up the right to change groups.
            // The exit code 97 keeps a failure here apart from the small codes that the test
            // bodies return.
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
                return 97;
            }
            return body();
        });
    }

private:
    fs::path base_;
};

// Logs one record per level with the level's name as text.
int logEveryLevel() {
    // Runs from the most detailed level to the least, and the expected lists, kAll included,
    // follow this order.
    for (const char* level : {"debug2", "debug", "errors", "warnings", "info"}) {
        KPWLog(level, "message at %@", level);
    }
    // The exit code carries the answer to the parent: 1 for logging on, 0 for off. Other codes
    // mean that the child failed.
    return DMIsLoggingEnabled() ? 1 : 0;
}

// Turns each line of a log into the level named in its message. A line that doesn't fit the record
// format stays in the result as "MALFORMED: ...", so the comparison fails and shows it. The prefix
// letter is checked only for being one of the five, not for matching the level; LevelTables covers
// that pairing.
std::vector<std::string> levelsIn(const std::string& logText) {
    std::vector<std::string> found;
    static const std::regex record(R"(^([TDEWI]) {2}\[\d{8}T\d{2}:\d{2}:\d{2}\.\d{3}\] message at (\w+)$)");
    for (const auto& line : lines(logText)) {
        std::smatch m;
        if (std::regex_match(line, m, record)) found.push_back(m[2]);
        else
            found.push_back("MALFORMED: " + line);
    }
    return found;
}

enum class Where { None, System, User };

struct ConfigCase {
    const char* name;
    bool systemFolder;                 // "/var/log/orvaneio" exists
    // Has a meaning only when systemFolder is true.
    bool systemWritable;
    // No value means that there is no level file, while an empty string means a level file without
    // content. The two give different results: off, against on but silent.
    std::optional<std::string> systemLevel;
    bool userFolder;                   // "~/Library/Logs" exists
    std::optional<std::string> userLevel;
    Where logIn;                       // where the log file must appear
    // The expected answer of DMIsLoggingEnabled(). It is separate from written, since logging can
    // be on while no record passes the threshold.
    bool enabled;
    std::vector<std::string> written;  // levels written, in logging order
};

// GoogleTest finds this overload by its name and prints the case name in failures instead of the
// raw bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class LogConfiguration : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(LogConfiguration, PicksFolderAndThreshold) {
    const ConfigCase& c = GetParam();
    LogSandbox box;
    if (c.systemFolder) {
        // Writable at first, because an ordinary user could not put the level file into a
        // read-only folder. The mode is tightened after that.
        box.makeSystemFolder(true);
        if (c.systemLevel) LogSandbox::writeLevel(box.systemFolder(), *c.systemLevel);
        if (!c.systemWritable) box.makeSystemFolder(false);
    }
    if (c.userFolder) {
        box.makeUserFolder();
        if (c.userLevel) LogSandbox::writeLevel(box.userFolder(), *c.userLevel);
    }
    const int rc = box.run(logEveryLevel);
    // logEveryLevel returns only 0 or 1, so another code, such as 97 from the change of user,
    // stops the test before the logs are judged.
    ASSERT_TRUE(rc == 0 || rc == 1) << "child failed: " << rc;
    EXPECT_EQ(rc == 1, c.enabled);

    const fs::path systemLog = box.systemFolder() / kLogName;
    const fs::path userLog = box.userFolder() / kLogName;
    // Both places are checked each time, so a log that also turns up in the wrong folder fails the
    // case.
    EXPECT_EQ(fs::exists(systemLog), c.logIn == Where::System);
    EXPECT_EQ(fs::exists(userLog), c.logIn == Where::User);
    if (c.logIn != Where::None) {
        const auto text = readFile(c.logIn == Where::System ? systemLog : userLog);
        EXPECT_EQ(levelsIn(text), c.written) << text;
    }
}

// Has to keep the order used in logEveryLevel, because the lists are compared element by element.
const std::vector<std::string> kAll = {"debug2", "debug", "errors", "warnings", "info"};

// A record is written when its level value is not above that of the level file. With "errors" (4),
// errors (4), warnings (3) and info (2) pass while debug (5) and debug2 (6) are dropped. The names
// become part of the test names, so they must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Configurations, LogConfiguration,
    ::testing::Values(
        ConfigCase{"NoFolderLogsNothing", false, false, std::nullopt, false, std::nullopt, Where::None, false, {}},
        ConfigCase{"SystemFolderWins", true, true, "debug2", true, "debug2", Where::System, true, kAll},
        ConfigCase{"ReadOnlySystemFolderFallsToUser", true, false, "debug2", true, "errors", Where::User, true,
                   {"errors", "warnings", "info"}},
        // The first usable folder is chosen even without a level file; logging is then off,
        // but a log file is still created by the default logger.
        ConfigCase{"UsableFolderWithoutLevelFileIsOff", true, true, std::nullopt, true, "debug2", Where::System,
                   false, {}},
        ConfigCase{"UserFolderOnly", false, false, std::nullopt, true, "debug2", Where::User, true, kAll},
        ConfigCase{"ErrorsWritesWarningsToo", false, false, std::nullopt, true, "errors", Where::User, true,
                   {"errors", "warnings", "info"}},
        ConfigCase{"WarningsDropsErrors", false, false, std::nullopt, true, "warnings", Where::User, true,
                   {"warnings", "info"}},
        ConfigCase{"InfoWritesOnlyInfo", false, false, std::nullopt, true, "info", Where::User, true, {"info"}},
        ConfigCase{"LevelWithLineFeed", false, false, std::nullopt, true, "debug\n", Where::User, true,
                   {"debug", "errors", "warnings", "info"}},
        ConfigCase{"LevelWithBlanks", false, false, std::nullopt, true, "  debug \t", Where::User, true,
                   {"debug", "errors", "warnings", "info"}},
        ConfigCase{"EmptyLevelIsOnButSilent", false, false, std::nullopt, true, "", Where::User, true, {}},
        ConfigCase{"UnknownLevelIsOnButSilent", false, false, std::nullopt, true, "verbose", Where::User, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KPWLog, RecordHasPrefixTimeAndText) {
    LogSandbox box;
    box.makeUserFolder();
    LogSandbox::writeLevel(box.userFolder(), "errors");
    ASSERT_EQ(box.run([] {
        KPWLog(kKPWLogErrors, "value %d and %@", 42, "text");
        return 0;
    }),
              0);
    const auto text = readFile(box.userFolder() / kLogName);
    // regex_match has to cover the whole file, so this also proves that there is exactly one
    // record, ended by one line feed.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(E  \[\d{8}T\d{2}:\d{2}:\d{2}\.\d{3}\] value 42 and text\n)")))
        << text;
}

TEST(KPWLog, LevelFileChangesAfterFirstUseHaveNoEffect) {
    LogSandbox box;
    box.makeUserFolder();
    LogSandbox::writeLevel(box.userFolder(), "warnings");
    const fs::path levelFile = box.userFolder() / "KPWLogLevel";
    ASSERT_EQ(box.run([&] {
        // The first use, which fixes the level at "warnings" for the rest of the process.
        const bool enabled = DMIsLoggingEnabled();
        KPWLog(kKPWLogWarnings, "message at %@", "warnings");
        // If the file were read again, the debug2 record that follows would be written and the
        // final list would have three entries.
        std::ofstream(levelFile) << "debug2";
        KPWLog(kKPWLogDebug2, "message at %@", "debug2");
        // With the file gone, a fresh look would find logging off and lose the last record.
        fs::remove(levelFile);
        KPWLog(kKPWLogWarnings, "message at %@", "warnings");
        return enabled && DMIsLoggingEnabled() ? 0 : 1;
    }),
              0);
    EXPECT_EQ(levelsIn(readFile(box.userFolder() / kLogName)), (std::vector<std::string>{"warnings", "warnings"}));
}

TEST(KPWLog, OwnLevelOverridesLevelFileAndUnknownOwnLevelWritesAll) {
    LogSandbox box;
    box.makeUserFolder();
    LogSandbox::writeLevel(box.userFolder(), "debug2");
    const fs::path warnPath = box.userFolder() / "warn.log";
    const fs::path anyPath = box.userFolder() / "any.log";
    ASSERT_EQ(box.run([&] {
        // The file says "debug2", so a missing errors record in warn.log shows that the logger's
        // own level decides.
        auto warn = ADMLoggerImp::createWithLogLevel("warnings", warnPath.string());
        auto again = ADMLoggerImp::createWithLogLevel("debug2", warnPath.string());
        // levelValueFromString answers INT64_MAX for an unknown name, which lies above debug2 (6),
        // so each record passes. An unknown name in the level file has the opposite effect and
        // silences the log.
        auto any = ADMLoggerImp::createWithLogLevel("bogus", anyPath.string());
        // Distinct non-zero exit codes tell the parent which step in the child failed.
        if (!warn || warn != again || !any) return 2;
        for (const char* level : {"debug2", "errors", "warnings", "info"}) {
            warn->printWithLevel(level, "message at %@", {level});
            any->printWithLevel(level, "message at %@", {level});
        }
        return 0;
    }),
              0);
    // The second request for the path got the first logger, with its "warnings" level.
    EXPECT_EQ(levelsIn(readFile(warnPath)), (std::vector<std::string>{"warnings", "info"}));
    EXPECT_EQ(levelsIn(readFile(anyPath)), (std::vector<std::string>{"debug2", "errors", "warnings", "info"}));
}

TEST(KPWLog, PushedLoggerTakesOnlyItsThreadsMessages) {
    LogSandbox box;
    box.makeUserFolder();
    LogSandbox::writeLevel(box.userFolder(), "debug2");
    const fs::path own = box.userFolder() / "own.log";
    ASSERT_EQ(box.run([&] {
        // Created without a level of its own; the errors record has to reach it all the same.
        auto logger = ADMLogger::createWithLogLevel(std::nullopt, own.string());
        if (!logger) return 2;
        logger->startLogging();
        if (ADMLoggerPool::lastLogger() != logger) return 3;
        KPWLog(kKPWLogErrors, "message at %@", "errors");
        // This thread pushed no logger, so its record must go to the default log although the main
        // thread has one active. The join comes before endLogging so that both are in force at the
        // same time.
        std::thread other([] { KPWLog(kKPWLogWarnings, "message at %@", "warnings"); });
        other.join();
        logger->endLogging();
        if (ADMLoggerPool::lastLogger()) return 4;
        // After endLogging the main thread's records go to the default log again, which therefore
        // holds "warnings" and then "debug".
        KPWLog(kKPWLogDebug, "message at %@", "debug");
        return 0;
    }),
              0);
    EXPECT_EQ(levelsIn(readFile(own)), (std::vector<std::string>{"errors"}));
    EXPECT_EQ(levelsIn(readFile(box.userFolder() / kLogName)), (std::vector<std::string>{"warnings", "debug"}));
}

TEST(KPWLog, ConsoleCopyCarriesErrorsAndWarningsOnly) {
    LogSandbox box;  // no log folder at all: the copy does not depend on logging being on
    // Lies in the home folder rather than a log folder, so creating it doesn't give the library a
    // place to log to.
    const fs::path console = box.home() / "stderr.txt";
    ASSERT_EQ(box.run(
                  [] {
                      KPWLog(kKPWLogErrors, "copy %@", "errors");
                      KPWLog(kKPWLogWarnings, "copy %@", "warnings");
                      KPWLog(kKPWLogDebug, "copy %@", "debug");
                      // The expected exit code 0 confirms that logging is off while the copies are
                      // made.
                      return DMIsLoggingEnabled() ? 1 : 0;
                  },
                  true, console),
              0);
    const auto text = readFile(console);
    EXPECT_NE(text.find("copy errors\n"), std::string::npos) << text;
    EXPECT_NE(text.find("copy warnings\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("copy debug"), std::string::npos) << text;
    EXPECT_NE(text.find(program_invocation_short_name), std::string::npos) << text;
}

TEST(KPWLog, NoConsoleCopyWithoutTheVariable) {
    LogSandbox box;
    const fs::path console = box.home() / "stderr.txt";
    // Differs from the test above in the false flag, which makes run() remove the variable from
    // the child's environment.
    ASSERT_EQ(box.run(
                  [] {
                      KPWLog(kKPWLogErrors, "copy %@", "errors");
                      return 0;
                  },
                  false, console),
              0);
    EXPECT_EQ(readFile(console).find("copy errors"), std::string::npos);
}

TEST(KPWLog, RefusesSymlinkedLogFile) {
    LogSandbox box;
    box.makeUserFolder();
    LogSandbox::writeLevel(box.userFolder(), "debug2");
    const fs::path victim = box.home() / "victim.txt";
    std::ofstream(victim) << "precious\n";
    // The link sits exactly where the default logger would create its file. Following it would
    // append to the victim or change it.
    fs::create_symlink(victim, box.userFolder() / kLogName);
    const int rc = box.run([] {
        KPWLog(kKPWLogErrors, "message at %@", "errors");
        // Exit code 2 means that a logger was made through the link, 1 that logging is on without
        // a logger, and 0 that logging is off.
        return ADMLoggerImp::defaultLogger() ? 2 : (DMIsLoggingEnabled() ? 1 : 0);
    });
    EXPECT_EQ(rc, 1);  // logging is on, but no logger could be made
    EXPECT_EQ(readFile(victim), "precious\n");
    // The link must not have been replaced by a regular file either.
    EXPECT_TRUE(fs::is_symlink(box.userFolder() / kLogName));
}

TEST(KPWLog, RefusesFolderAndFifoAtLogPath) {
    LogSandbox box;
    box.makeUserFolder();
    const fs::path folder = box.userFolder() / "dir.log";
    fs::create_directory(folder);
    const fs::path fifo = box.userFolder() / "fifo.log";
    // No process reads from this FIFO, so a plain blocking open for writing would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(ADMLoggerImp::createLogFileIfNeeded(folder.string()), -1);
    EXPECT_EQ(ADMLoggerImp::createLogFileIfNeeded(fifo.string()), -1);
    EXPECT_EQ(ADMLoggerImp::createWithLogLevel("debug2", folder.string()), nullptr);
}

// A sparse file of `size` bytes with a line feed at `lineFeedAt` and `tailText` at its end.
void makeOversizedLog(const fs::path& path, std::uint64_t size, std::uint64_t lineFeedAt, const std::string& tailText) {
    // The ASSERT macros return from the function on failure, which is why this helper returns
    // void.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The extended part reads as zero bytes and takes hardly any disk space. The only line feeds
    // are therefore the one written next and those in tailText.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(pwrite(fd, "\n", 1, static_cast<off_t>(lineFeedAt)), 1);
    ASSERT_EQ(pwrite(fd, tailText.data(), tailText.size(), static_cast<off_t>(size - tailText.size())),
              static_cast<ssize_t>(tailText.size()));
    close(fd);
}

// Compared byte for byte with the start of a cut file, so it must match the library's text, the
// final line feed included.
constexpr std::string_view kBanner =
    "=================================================================\n"
    "=========================== TRUNCATED ===========================\n"
    "=================================================================\n";

TEST(KPWLog, CutsFileJustOverLimitToSecondHalfAtLineBoundary) {
    LogSandbox box;
    const fs::path path = box.home() / "big.log";
    const std::uint64_t size = kKPWLogFileSizeLimit + 1;
    // The line feed at half + 9 makes the kept part begin at half + 10. With a size of 101 for
    // illustration, half is 50, the line feed sits at 59, and the bytes from 60 on are kept, 41 in
    // number.
    const std::uint64_t half = size / 2;
    const std::string tailText = "last old line\n";
    makeOversizedLog(path, size, half + 9, tailText);
    {
        // The block releases the logger before the file is read.
        auto logger = ADMLoggerImp::createWithLogLevel("debug2", path.string());
        ASSERT_TRUE(logger);
        logger->printWithLevel(kKPWLogErrors, "first new record", {});
    }
    const std::string text = readFile(path);
    const std::uint64_t keptBytes = size - (half + 10);
    // Guards the substr calls below, and by being strictly greater shows that something follows
    // the kept bytes.
    ASSERT_GT(text.size(), kBanner.size() + keptBytes);
    EXPECT_EQ(text.substr(0, kBanner.size()), kBanner);
    // Everything after the first line feed at or after the middle is kept, in order.
    const std::string kept = text.substr(kBanner.size(), keptBytes);
    // The first line feed in the kept part is its last byte, the end of tailText. An earlier one
    // would mean that the cut began too soon.
    EXPECT_EQ(kept.find('\n'), keptBytes - 1);
    EXPECT_EQ(kept.substr(kept.size() - tailText.size()), tailText);
    // The new record comes after the old text, so the cut happened before it was written.
    const std::string record = text.substr(kBanner.size() + keptBytes);
    EXPECT_TRUE(std::regex_match(record, std::regex(R"(E  \[[^\]]+\] first new record\n)"))) << record;
}

TEST(KPWLog, LeavesFileAtLimitAlone) {
    LogSandbox box;
    const fs::path path = box.home() / "limit.log";
    // The limit itself is still allowed. A line feed in the middle gives a cut a place to start,
    // so a wrong comparison would visibly change the size.
    makeOversizedLog(path, kKPWLogFileSizeLimit, kKPWLogFileSizeLimit / 2, "x\n");
    {
        auto logger = ADMLoggerImp::createWithLogLevel("debug2", path.string());
        ASSERT_TRUE(logger);
        logger->truncateIfNeeded();
    }
    EXPECT_EQ(fs::file_size(path), kKPWLogFileSizeLimit);
}

TEST(KPWLog, OversizedFileWithoutLineFeedKeepsOnlyTheBanner) {
    LogSandbox box;
    const fs::path path = box.home() / "noline.log";
    // The only line feed lies in the first half.
    makeOversizedLog(path, kKPWLogFileSizeLimit + 10, 5, "no end");
    {
        auto logger = ADMLoggerImp::createWithLogLevel("debug2", path.string());
        ASSERT_TRUE(logger);
        // The search starts at the middle, finds no line feed up to the end and keeps nothing. The
        // tail "no end" is lost as well, since it belongs to a line whose start is unknown.
        logger->truncateIfNeeded();
    }
    EXPECT_EQ(readFile(path), kBanner);
}

TEST(ADMLoggerImp, LevelTables) {
    struct Row {
        std::optional<std::string_view> name;
        // A higher value means more detail. Unknown, empty and absent names share INT64_MAX.
        std::int64_t value;
        std::optional<std::string_view> prefix;
    };
    // Names are case-sensitive, as "Errors" shows. "nolog" has a value of its own but no prefix,
    // as no record is written under it.
    const Row rows[] = {
        {"debug2", 6, "T "}, {"debug", 5, "D "}, {"errors", 4, "E "}, {"warnings", 3, "W "},
        {"info", 2, "I "},   {"nolog", 1, std::nullopt},
        {"Errors", INT64_MAX, std::nullopt}, {"", INT64_MAX, std::nullopt}, {std::nullopt, INT64_MAX, std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ADMLoggerImp::levelValueFromString(r.name), r.value) << r.name.value_or("<none>");
        EXPECT_EQ(ADMLoggerImp::infoPrefixFromString(r.name), r.prefix) << r.name.value_or("<none>");
    }
}

TEST(ADMLoggerPool, RemovesByIdentityAndIgnoresStrangers) {
    // The process id keeps test programs that run at the same time from sharing the file.
    const fs::path path = fs::temp_directory_path() / ("pool-" + std::to_string(getpid()) + ".log");
    auto a = ADMLoggerImp::createWithLogLevel("debug", path.string());
    // A duplicate, so stderr stays open whatever the logger does with its descriptor.
    auto b = ADMLoggerImp::createWithLogLevelFileHandle("debug", dup(STDERR_FILENO));
    ASSERT_TRUE(a && b);
    ADMLoggerPool::addLogger(a);
    ADMLoggerPool::addLogger(b);
    ADMLoggerPool::addLogger(a);
    // Null must leave no entry, or lastLogger() would answer null after the next removal. At this
    // point the stack is a, b, a.
    ADMLoggerPool::addLogger(nullptr);
    ADMLoggerPool::removeLogger(a);  // the first entry only
    EXPECT_EQ(ADMLoggerPool::lastLogger(), a);
    ADMLoggerPool::removeLogger(a);
    EXPECT_EQ(ADMLoggerPool::lastLogger(), b);
    ADMLoggerPool::removeLogger(a);  // not on the stack any more
    EXPECT_EQ(ADMLoggerPool::lastLogger(), b);
    // Empties the stack again, since this test runs in the test process and a leftover entry could
    // take the messages of later tests.
    ADMLoggerPool::removeLogger(b);
    EXPECT_EQ(ADMLoggerPool::lastLogger(), nullptr);
    EXPECT_EQ(ADMLoggerImp::createWithLogLevelFileHandle("debug", -1), nullptr);
    fs::remove(path);
}

// With logging off a call site costs the cached test only: its message is never built.
TEST(KPWLog, NoMessageIsBuiltWhenLoggingIsOff) {
    LogSandbox box;
    // The sandbox has no log folder, which is what turns logging off in the child.
    ASSERT_EQ(box.run([] {
        int built = 0;
        auto text = [&built] {
            ++built;
            return std::string("expensive");
        };
        // The call to text() stands in the argument itself, so built stays 0 only if the argument
        // is not evaluated at all.
        CORE_WORK_LOG(kCoreWorkLogErrors, text());
        return !DMIsLoggingEnabled() && built == 0 ? 0 : 1;
    }),
              0);
}

// The delayed-invocation lines name the invocation and print its dates.
TEST(KPWLog, DelayedInvocationLinesShowTheInvocationAndItsDates) {
    LogSandbox box;
    box.makeUserFolder();
    LogSandbox::writeLevel(box.userFolder(), "debug2");
    ASSERT_EQ(box.run([] {
        auto queue = ADMDelayedInvocationQueue::queue();
        queue->schedulePerformSelectorAfterDelay([] {}, 60);
        // No date is given, and the log has to show "(null)" in its place.
        queue->schedulePerformInvocation([] {}, std::nullopt);
        queue->invalidate();
        return DMIsLoggingEnabled() ? 0 : 1;
    }),
              0);
    const std::string text = readFile(box.userFolder() / kLogName);
    // Dates are expected in UTC, with the offset spelled out.
    const std::string date = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000)";
    // The text in parentheses has to contain "lambda", which ties the line to the callable that
    // was passed in.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Scheduling NSInvocation <0x[0-9a-f]+>\(.*lambda.*\) after )" + date)))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Scheduling NSInvocation <0x[0-9a-f]+>\(.*\) after \(null\))")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Scheduling invocation timer fire date to: " + date))) << text;
}

}  // namespace
