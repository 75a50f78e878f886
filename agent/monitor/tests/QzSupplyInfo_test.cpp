// The genuine-supply record on disk: changes of two users at once add up, links and strange
// files are refused, malformed or oversized records read as empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "MonitorTestSupport.h"
#include "agent/monitor/QzSupplyInfoProvider.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Child mode: the test starts this program again (as another user) to change the record.
[[maybe_unused]] const bool kWriter = [] {
    // Runs during static initialisation, before main, so the child does its writes and leaves
    // without GoogleTest starting. Without the variable this is a normal test run.
    const char* path = std::getenv("QZ_SUPPLY_RECORD_WRITER");
    if (!path) return false;
    QzSupplyInfoProvider provider(path);
    const std::string prefix = std::getenv("QZ_SUPPLY_RECORD_PREFIX");
    // Prefix A gives A0 to A99, with one call for each name, which leaves the other process many
    // chances to come in between.
    for (int i = 0; i < 100; ++i) provider.trackSupplyInfo(prefix + std::to_string(i), "SN-SHARED");
    std::_Exit(0);
}();

// lstat looks at a link itself, not at its target. The mask keeps the sticky bit with the
// permissions, so 01777 can be told from 0777; a missing path gives 0.
mode_t modeOf(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SupplyRecord : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = monitortest::makeTempFolder("supply record");
        ASSERT_FALSE(root_.empty());
        ::chmod(root_.c_str(), 0755);  // other users pass through to the shared folder
        folder_ = root_ + "/Velstrand/Device Monitor";
        path_ = folder_ + "/com.orvane.QzGenuineSupplyInfo.plist";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    static void write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    std::string root_, folder_, path_;
};

TEST_F(SupplyRecord, SharedFolderAndFileAreMadeForAllUsers) {
    QzSupplyInfoProvider record(path_);
    EXPECT_FALSE(record.installedSuppliesForDevice("SN1"));
    record.currentlyInstalledSupply("Cyan", "SN1");  // nothing tracked yet: not kept
    EXPECT_FALSE(std::filesystem::exists(path_));
    record.trackSupplyInfo("Cyan", "SN1");
    record.trackSupplyInfo("Cyan", "SN1");
    record.currentlyInstalledSupply("Magenta", "SN1");
    record.currentlyInstalledSupply("Magenta", "SN1");
    record.removeCurrentyInstalledSupply("Magenta", "SN1");
    // The sticky bit lets every user create files here while keeping ordinary users from deleting
    // or renaming those of others. Both modes are compared exactly, so a umask that took bits away
    // would show.
    EXPECT_EQ(modeOf(folder_), 01777u);
    EXPECT_EQ(modeOf(path_), 0666u);
    EXPECT_EQ(record.installedSuppliesForDevice("SN1"), (std::vector<std::string>{"Cyan"}));
    EXPECT_TRUE(record.isSupplyInstalled("Cyan", "SN1"));
    EXPECT_EQ(record.currntlyInstalledSuppliesForDevice("SN1"), (std::vector<std::string>{"Magenta"}));
    // Read with the format's own reader: a dictionary of serials.
    auto onDisk = platform::PropertyList::readFile(path_);
    ASSERT_TRUE(onDisk && onDisk->dictionary());
    EXPECT_EQ((*onDisk)["SN1"]["Installed Genuine Supplies"], platform::Value(platform::Array{platform::Value("Cyan")}));
}

TEST_F(SupplyRecord, APlantedLinkIsNotFollowed) {
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 01777);
    const std::string target = root_ + "/victim";
    write(target, "precious");
    std::filesystem::create_symlink(target, path_);
    QzSupplyInfoProvider record(path_);
    record.trackSupplyInfo("Cyan", "SN1");
    EXPECT_FALSE(record.installedSuppliesForDevice("SN1"));
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious");
    // The link also has to survive: replacing it with a regular file would fail here although the
    // target stayed intact.
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
}

TEST_F(SupplyRecord, MalformedOversizedOrStrangeRecordsReadAsEmpty) {
    std::filesystem::create_directories(folder_);
    // One provider serves all the cases, so an answer kept in memory from the case before would
    // fail the first expectation of the next.
    QzSupplyInfoProvider record(path_);
    struct Case {
        const char* name;
        std::string bytes;
    };
    auto plist = [](const platform::Value& v) {
        auto d = platform::PropertyList::write(v, platform::PropertyList::Format::XML);
        return std::string(d->begin(), d->end());
    };
    const std::vector<Case> cases{
        {"garbage", "not a property list"},
        {"a list", plist(platform::Value(platform::Array{platform::Value("SN1")}))},
        {"numbers for colours",
         plist(platform::Value(platform::Dictionary{
             {"SN1", platform::Value(platform::Dictionary{{"Installed Genuine Supplies", platform::Value(platform::Array{1})}})}}))},
        {"oversized", std::string(kQzSupplyInfoMaxSize + 10, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream truncates, so the record left by the previous case is gone and the file holds
        // these bytes alone.
        write(path_, c.bytes);
        EXPECT_FALSE(record.installedSuppliesForDevice("SN1"));
        record.trackSupplyInfo("Cyan", "SN1");  // starts from an empty record
        EXPECT_EQ(record.installedSuppliesForDevice("SN1"), (std::vector<std::string>{"Cyan"}));
    }
    // A folder in the file's place is refused.
    std::filesystem::remove(path_);
    std::filesystem::create_directory(path_);
    record.trackSupplyInfo("Cyan", "SN1");
    EXPECT_FALSE(record.installedSuppliesForDevice("SN1"));
}

namespace {

// A binary list {"SN1": {"Installed Genuine Supplies": [refs x one size-byte string]}}: a
// few hundred kilobytes that would decode to hundreds of megabytes.
std::string sharedReferences(std::uint32_t refs, std::uint32_t size) {
    // Appends the low bytes of v, highest first: 60000 in four bytes becomes 00 00 EA 60.
    auto be = [](std::string& s, std::uint64_t v, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
    };
    std::string b = "bplist00";
    // Each offset is noted just before its object is appended, so entry n of the table finds
    // object n. The references in the objects are these numbers, so the order of the blocks must
    // not change.
    std::vector<std::uint64_t> offsets;
    offsets.push_back(b.size());
    b += "\xD1\x01\x02";  // 0: {1: 2}
    offsets.push_back(b.size());
    b += "\x53SN1";  // 1
    offsets.push_back(b.size());
    b += "\xD1\x03\x04";  // 2: {3: 4}
    offsets.push_back(b.size());
    b += "\x5F\x10\x1AInstalled Genuine Supplies";  // 3
    offsets.push_back(b.size());
    b += "\xAF\x12";  // 4: [5, 5, ...]
    be(b, refs, 4);
    // Each entry is one byte naming object 5. With 60000 references and a size of 4000 the file
    // takes about 64 KB, while a reader that copies the string for each entry needs 60000 x 4000 =
    // 240 million bytes.
    b.append(refs, '\x05');
    offsets.push_back(b.size());
    b += "\x5F\x12";  // 5: the shared string
    be(b, size, 4);
    b.append(size, 'C');
    const std::uint64_t table = b.size();
    for (auto o : offsets) be(b, o, 4);
    // The last 32 bytes: padding, four-byte offsets, one-byte references, then the object count,
    // the top object and the position of the offset table.
    b.append(6, '\0');
    b += '\x04';
    b += '\x01';
    be(b, offsets.size(), 8);
    be(b, 0, 8);
    be(b, table, 8);
    return b;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// What another local user can leave in the shared folder: the agent keeps answering, at
// once, with no record, and its memory stays where it was.
TEST_F(SupplyRecord, HostileFilesInTheSharedFolderLeaveTheAgentAnswering) {
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 01777);
    ::chmod((root_ + "/Velstrand").c_str(), 0755);
    QzSupplyInfoProvider record(path_);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    struct Case {
        const char* what;
        std::function<pid_t()> plant;  // a process to stop afterwards, or 0
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(path_.c_str(), 0666) == 0 ? 0 : -1; }},
        {"shared references", [&] {
             write(path_, sharedReferences(60000, 4000));
             return 0;
         }},
        {"a lock held for ever", [&]() -> pid_t {
             write(path_, "");
             ::chmod(path_.c_str(), 0666);
             // The child turns into the flock program, which holds the lock for 60 seconds, far
             // longer than the five allowed below. Exit code 127 follows the shell's habit for a
             // command that cannot be run.
             const pid_t pid = ::fork();
             if (pid == 0) {
                 // Another user where the test may start one, else another process of ours.
                 if (::geteuid() == 0)
                     ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "flock",
                              path_.c_str(), "sleep", "60", static_cast<char*>(nullptr));
                 ::execlp("flock", "flock", path_.c_str(), "sleep", "60", static_cast<char*>(nullptr));
                 std::_Exit(127);
             }
             // Until the holder has it: a lock of our own fails then.
             for (int i = 0; i < 500; ++i) {
                 const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
                 // LOCK_NB turns a busy lock into an immediate failure. If the lock is free, this
                 // attempt takes it, and closing the descriptor gives it back so the holder can
                 // get it.
                 const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
                 if (fd >= 0) ::close(fd);
                 if (held) break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             return pid;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path_);
        const pid_t holder = c.plant();
        ASSERT_GE(holder, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(record.installedSuppliesForDevice("SN1"));
        EXPECT_FALSE(record.isSupplyInstalled("Cyan", "SN1"));
        record.trackSupplyInfo("Cyan", "SN1");
        record.currentlyInstalledSupply("Cyan", "SN1");
        // The limit covers all four calls together. A blocking open of the FIFO or an endless wait
        // for the held lock would break it.
        EXPECT_LT(secondsSince(start), 5.0);
        // Zero means that there is nothing to stop; passed to kill it would signal the whole
        // process group of the test.
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss counts KiB on Linux, so the limit is 64 MiB, well below the 240 MB that copying
    // every shared string would take.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory gained";
    // Once the folder is sane again, so is the record.
    std::filesystem::remove(path_);
    record.trackSupplyInfo("Cyan", "SN1");
    EXPECT_EQ(record.installedSuppliesForDevice("SN1"), (std::vector<std::string>{"Cyan"}));
}

// The agent of this user and the one of uid 65534 at the same time.
TEST_F(SupplyRecord, TwoUsersChangingOneDeviceLoseNothing) {
    // Resolved here in the parent, because once setpriv runs in the child the link would name that
    // program instead.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    auto start = [&](const std::string& prefix, bool other) {
        // Both children run this same program, where kWriter sees the variables and does the
        // writing. The parent gets the pid at once, so the two can overlap.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QZ_SUPPLY_RECORD_WRITER", path_.c_str(), 1);
            ::setenv("QZ_SUPPLY_RECORD_PREFIX", prefix.c_str(), 1);
            if (other)
                ::execl("/usr/bin/setpriv", "setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", self.c_str(),
                        static_cast<char*>(nullptr));
            else
                ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        return pid;
    };
    if (::geteuid() != 0) GTEST_SKIP() << "starting a second user needs root";
    // The shared folder exists first, as the agent of whoever ran first left it.
    QzSupplyInfoProvider(path_).trackSupplyInfo("Seed", "SN-SHARED");
    const pid_t a = start("A", false);
    const pid_t b = start("B", true);
    int sa = 0, sb = 0;
    ASSERT_EQ(::waitpid(a, &sa, 0), a);
    ASSERT_EQ(::waitpid(b, &sb, 0), b);
    if (WIFEXITED(sb) && (WEXITSTATUS(sb) == 126 || WEXITSTATUS(sb) == 127))
        GTEST_SKIP() << "uid 65534 cannot run this program from here (a private checkout folder)";
    ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
    auto list = QzSupplyInfoProvider(path_).installedSuppliesForDevice("SN-SHARED");
    ASSERT_TRUE(list);
    const std::set<std::string> got(list->begin(), list->end());
    // Seed plus 100 of each prefix makes 201. The size is taken from the list, since the set would
    // hide duplicates; a lost update would make it smaller.
    EXPECT_EQ(list->size(), 201u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(got.count("A" + std::to_string(i))) << i;
        EXPECT_TRUE(got.count("B" + std::to_string(i))) << i;
    }
    EXPECT_EQ(modeOf(path_), 0666u);
}

}  // namespace
