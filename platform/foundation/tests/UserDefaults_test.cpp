// labels: concurrency
// platform::UserDefaults across processes: re-reads, merged concurrent writes, registered defaults.
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

using platform::Date;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

// The contents of every "<path>.corrupt-..." copy beside path.
std::vector<std::string> corruptCopies(const std::string& path) {
    // Lists the folder that holds path, so that folder must exist: directory_iterator throws when
    // it does not. The order of the results follows the directory listing, which is unspecified,
    // so a caller expecting more than one copy has to sort them.
    const std::filesystem::path p(path);
    const std::string prefix = p.filename().string() + ".corrupt-";
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path())) {
        // rfind with position 0 can match only at the start of the name, which makes this a prefix
        // test.
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        std::ifstream in(entry.path());
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// Gives each test its own configuration folder through XDG_CONFIG_HOME, so the defaults files land
// under dir_/orvane. Process id and test name together keep test programs running at the same time
// apart.
class UserDefaultsTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "/defaults-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run with the same process id may have left behind.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string because the pointer from getenv may stop being valid once setenv
        // changes the variable.
        if (old) saved_ = old;
        // Has to happen before a test constructs its UserDefaults; forked children inherit the
        // setting.
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The optional tells a variable that was unset from one that was set but empty, and each
        // is put back as it was.
        if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir_);
    }

    // Runs body in a child process; returns its exit status.
    template <class F>
    static pid_t child(F body) {
        const pid_t pid = ::fork();
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent. A failed expectation inside body would not reach the parent's results, so
        // bodies report through their return value.
        if (pid == 0) ::_exit(body());
        return pid;
    }
    static int waitFor(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal gives 100 plus the signal number, for example 111 for signal
        // 11, which stays clear of the small codes the bodies return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    std::string dir_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST_F(UserDefaultsTest, ValuesWrittenByOneProcessAreReadByAnother) {
    UserDefaults mine("com.qz.kpw.test");
    ASSERT_TRUE(mine.setObject("fromParent", Value("hello")));
    EXPECT_EQ(mine.path(), dir_ + "/orvane/com.qz.kpw.test.plist");

    const pid_t pid = child([] {
        // The child opens its own object, so the value has to come from the file and not from
        // memory copied by fork.
        UserDefaults theirs("com.qz.kpw.test");
        if (theirs.stringForKey("fromParent") != "hello") return 1;
        return theirs.setObject("fromChild", Value(Dictionary{{"n", Value(42)}})) ? 0 : 2;
    });
    // Waiting first guarantees the child's write is finished before the parent looks. Status 1
    // means the read failed, 2 the write.
    ASSERT_EQ(waitFor(pid), 0);
    // The parent's object notices the replaced file without synchronize().
    auto d = mine.dictionaryForKey("fromChild");
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["n"], Value(42));
    // The child's write must have merged its key into the file, not replaced the parent's.
    EXPECT_EQ(mine.stringForKey("fromParent"), "hello");
}

TEST_F(UserDefaultsTest, ConcurrentWritersOfDifferentKeysLoseNone) {
    constexpr int kWriters = 4, kKeys = 40;
    std::vector<pid_t> pids;
    // All writers start before any is waited for, so their writes can overlap. A writer saving a
    // stale copy of the whole file would drop keys of the others, leaving fewer than 4 * 40 = 160.
    for (int w = 0; w < kWriters; ++w)
        pids.push_back(child([w] {
            UserDefaults d("com.qz.shared");
            for (int k = 0; k < kKeys; ++k)
                if (!d.setObject("w" + std::to_string(w) + "k" + std::to_string(k), Value(w * 1000 + k))) return 1;
            return 0;
        }));
    for (pid_t pid : pids) EXPECT_EQ(waitFor(pid), 0);
    UserDefaults reader("com.qz.shared");
    const Dictionary all = reader.dictionaryRepresentation();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kKeys));
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(reader.integerForKey("w" + std::to_string(w) + "k" + std::to_string(k), -1), w * 1000 + k);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerButAreNeverWritten) {
    {
        UserDefaults d("com.qz.reg");
        d.registerDefaults(Dictionary{{"interval", Value(30)}, {"name", Value("default")}, {"on", Value(true)}});
        EXPECT_EQ(d.integerForKey("interval"), 30);
        ASSERT_TRUE(d.setObject("name", Value("stored")));
        EXPECT_EQ(d.stringForKey("name"), "stored");
        EXPECT_TRUE(d.boolForKey("on"));
        // Removing the stored value uncovers the registered one again.
        ASSERT_TRUE(d.removeObject("name"));
        EXPECT_EQ(d.stringForKey("name"), "default");
        EXPECT_EQ(d.doubleForKey("missing", 1.5), 1.5);
        EXPECT_EQ(d.integerForKey("name", 9), 9);  // wrong type gives the fallback
    }
    // Reads the file directly, since a UserDefaults object could answer from its registered
    // values. After the set and the removal, the file remains with an empty dictionary.
    auto file = platform::PropertyList::readFile(dir_ + "/orvane/com.qz.reg.plist");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->dictionary()->empty()) << file->description();
}

TEST_F(UserDefaultsTest, FileIsPrivateXmlAndSynchronizeReReads) {
    UserDefaults d("com.qz.mode");
    ASSERT_TRUE(d.setObject("k", Value(Date{1.0})));
    struct stat st {};
    ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
    // The mask drops the file-type bits, leaving only the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(d.path());
    std::string head;
    std::getline(in, head);
    EXPECT_EQ(head.rfind("<?xml", 0), 0u);

    // Another writer replaces the file; synchronize picks it up.
    ASSERT_TRUE(platform::PropertyList::writeFile(d.path(), Value(Dictionary{{"k", Value("replaced")}}),
                                                  platform::PropertyList::Format::XML));
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(d.stringForKey("k"), "replaced");
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideNotLost) {
    std::filesystem::create_directories(dir_ + "/orvane");
    const std::string path = dir_ + "/orvane/com.qz.bad.plist";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the UserDefaults below reads it.
    std::ofstream(path) << "<plist><dict><key>x</key><integer>1</integer>";  // truncated
    UserDefaults d("com.qz.bad");
    EXPECT_TRUE(d.objectForKey("x").isNull());
    ASSERT_TRUE(d.setObject("y", Value(2)));
    // Exactly one copy, byte for byte, must exist after the write that put a good file in place.
    EXPECT_EQ(corruptCopies(path), (std::vector<std::string>{"<plist><dict><key>x</key><integer>1</integer>"}));
    EXPECT_EQ(d.integerForKey("y"), 2);
}

TEST_F(UserDefaultsTest, EachCorruptFileIsKeptBesideTheEarlierOnes) {
    std::filesystem::create_directories(dir_ + "/orvane");
    const std::string path = dir_ + "/orvane/com.qz.twice.plist";
    // Within one second too: the second copy must not replace the first.
    for (const char* damaged : {"<plist><dict>", "not a plist at all"}) {
        // The second round overwrites the valid file left by the first, so each new UserDefaults
        // meets a damaged file.
        std::ofstream(path) << damaged;
        UserDefaults d("com.qz.twice");
        ASSERT_TRUE(d.setObject("k", Value(1)));
    }
    auto copies = corruptCopies(path);
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"<plist><dict>", "not a plist at all"}));
}

TEST_F(UserDefaultsTest, DomainsThatAreNotPlainNamesAreRefused) {
    for (const char* domain : {"../escape", "a/b", "..", "", "/etc/passwd"}) {
        UserDefaults d(domain);
        EXPECT_FALSE(d.isValid()) << domain;
        platform::Error error;
        EXPECT_FALSE(d.setObject("k", Value(1), &error)) << domain;
        EXPECT_TRUE(error);
    }
    // Taken relative to the orvane folder, "../escape" would have landed here.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/escape.plist"));
    // A refused write must not even create the folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/orvane"));
}
