// orvane-admin's uninstall verb on a fake installation under a private root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "platform/foundation/Process.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at newlines without an empty last element: "a\nb\n" and "a\nb" both give {"a", "b"}, and
// empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On a last line without a newline, end is npos and the count is huge; substr cuts it to
        // what is left.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Every path below a folder, relative to it ("d/" for folders, "l -> target" for links).
std::set<std::string> snapshot(const fs::path& dir) {
    std::set<std::string> out;
    // By default the iterator does not descend into linked folders, so a link is recorded as
    // itself and what lies behind it is not listed. File contents are part of the entry, so a
    // rewritten file shows up as well as a removed one.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // The link test must come first: is_directory follows links and would record a link to a
        // folder as a plain folder.
        if (it->is_symlink()) out.insert(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_directory()) out.insert(rel + "/");
        else out.insert(rel + " = " + slurp(it->path().string()));
    }
    return out;
}

// Builds a small installation under root_ with a folder outside_ next to it that must survive, and
// runs the real program on it through admin(). The members are public because the spoil functions
// of one test reach them through an UninstallVerb reference.
class UninstallVerb : public testing::Test {
public:
    void SetUp() override {
        std::string templ = testing::TempDir() + "un install XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        root_ = dir_ + "/root";
        outside_ = dir_ + "/outside";
        fs::create_directories(outside_ + "/sub");
        // The names sub/b and x.plist match installed ones, so a removal that followed a link out
        // of the root would hit a real file here and change the snapshot.
        std::ofstream(outside_ + "/precious") << "keep";
        std::ofstream(outside_ + "/sub/b") << "keep";
        std::ofstream(outside_ + "/x.plist") << "keep";
        // The installation: /usr/lib/orvane/{a.so,sub/b}, /usr/share/orvane/x.plist and the lists.
        fs::create_directories(root_ + "/usr/lib/orvane/sub");
        fs::create_directories(root_ + "/usr/share/orvane/uninstaller");
        std::ofstream(root_ + "/usr/lib/orvane/a.so") << "a";
        std::ofstream(root_ + "/usr/lib/orvane/sub/b") << "b";
        std::ofstream(root_ + "/usr/share/orvane/x.plist") << "x";
        // The two lists name themselves as well, which makes five files in the reports.
        receipts_ = {"/usr/lib/orvane/a.so", "/usr/lib/orvane/sub/b", "/usr/share/orvane/x.plist",
                     "/usr/share/orvane/uninstaller/receipts.lst", "/usr/share/orvane/uninstaller/paths.lst"};
        // Children stand before their parents, since a folder can be removed only once it is
        // empty.
        folders_ = {"/usr/share/orvane/uninstaller", "/usr/lib/orvane/sub", "/usr/share/orvane", "/usr/lib/orvane"};
        writeLists();
        before_ = snapshot(outside_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void writeLists() {
        // A successful run removes this folder along with the lists, so it may have to be made
        // again before another run.
        fs::create_directories(root_ + "/usr/share/orvane/uninstaller");
        std::ofstream r(list("receipts.lst"), std::ios::trunc), p(list("paths.lst"), std::ios::trunc);
        for (const auto& e : receipts_) r << e << "\n";
        for (const auto& e : folders_) p << e << "\n";
        // Closing flushes the text before the program reads it. The modes are then set explicitly
        // because the umask would otherwise decide: 002 turns 0666 into 0664, a group-writable
        // list, which is refused.
        r.close();
        p.close();
        ::chmod(list("receipts.lst").c_str(), 0644);
        ::chmod(list("paths.lst").c_str(), 0644);
    }
    std::string list(const char* name) const { return root_ + "/usr/share/orvane/uninstaller/" + name; }
    // symlink_status looks at the entry itself, so a link counts as installed even when its target
    // is missing.
    bool installed(const std::string& path) const { return fs::exists(fs::symlink_status(root_ + path)); }

    // Runs the verb; its stderr lands in log_.
    int admin(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env;
        // An inherited ORVANE_PREFIX, 14 characters with the equals sign, is dropped so that the
        // child sees only the value added below.
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 14) != "ORVANE_PREFIX=") env.push_back(*e);
        env.push_back("ORVANE_PREFIX=" + root_ + "/usr");
        process::SpawnOptions options;
        options.environment = env;
        const std::string logPath = dir_ + "/stderr";
        // Truncated on each run, so log_ holds the latest run only.
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.stderrFd = fd;
        std::vector<std::string> args{ORVANE_ADMIN, "--root", root_, "uninstall"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto pid = process::spawn(ORVANE_ADMIN, args, options);
        ::close(fd);
        // A failed spawn or wait gives -1, which no test expects, so it cannot pass for the
        // program's own 0 or 1.
        const int status = pid ? process::wait(*pid).value_or(-1) : -1;
        log_ = slurp(logPath);
        return status;
    }
    bool logged(const std::string& text) const { return log_.find(text) != std::string::npos; }

    std::string dir_, root_, outside_, log_;
    std::vector<std::string> receipts_, folders_;
    std::set<std::string> before_;
};

}  // namespace

TEST_F(UninstallVerb, RemovesWhatTheListsNameAndKeepsFoldersWithPlantedFiles) {
    // This file sits in a listed folder but is in no list, so the folder cannot become empty; the
    // next one lies outside the listed folders.
    std::ofstream(root_ + "/usr/share/orvane/planted") << "user's";
    std::ofstream(root_ + "/usr/unlisted") << "not ours";
    EXPECT_EQ(admin(), 0) << log_;
    for (const auto& e : receipts_) EXPECT_FALSE(installed(e)) << e;
    EXPECT_FALSE(installed("/usr/lib/orvane"));
    EXPECT_TRUE(installed("/usr/share/orvane/planted"));
    EXPECT_TRUE(installed("/usr/unlisted"));
    EXPECT_TRUE(logged("KEPT: /usr/share/orvane: not empty")) << log_;

    // The stages in the order the wizard reads them, each line in the Logger form.
    std::vector<std::string> reports;
    // Group 1 is the message after the level. Lines in another form are left out of reports,
    // except the bare DONE.
    const std::regex form(R"(^I, \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6} #\d+\]  INFO -- : (.*)$)");
    for (const auto& line : linesOf(log_)) {
        std::smatch m;
        if (std::regex_match(line, m, form)) reports.push_back(m[1]);
        else if (line == "DONE") reports.push_back(line);
    }
    // The KEPT line comes just before "FOLDERS: 3" because /usr/share/orvane is the third entry of
    // folders_. The count goes on for a folder that is kept, and the run still exits with 0.
    const std::vector<std::string> expected = {
        "PREFLIGHT: FILES: 5", "PREFLIGHT: FOLDERS: 4", "EXECUTE: FILES: START", "EXECUTE: FILES: 1",
        "EXECUTE: FILES: 2", "EXECUTE: FILES: 3", "EXECUTE: FILES: 4", "EXECUTE: FILES: 5",
        "EXECUTE: FILES: END", "EXECUTE: FOLDERS: START", "EXECUTE: FOLDERS: 1", "EXECUTE: FOLDERS: 2",
        "KEPT: /usr/share/orvane: not empty", "EXECUTE: FOLDERS: 3", "EXECUTE: FOLDERS: 4",
        "EXECUTE: FOLDERS: END", "DONE"};
    EXPECT_EQ(reports, expected) << log_;

    // A second run finds everything absent: still done.
    writeLists();
    // The lists had to be written again because the first run removed them; of the files they
    // name, only the lists themselves exist now.
    EXPECT_EQ(admin(), 0) << log_;
}

TEST_F(UninstallVerb, SymlinksInTheWayChangeNothingOutsideAndAreReported) {
    // A folder swapped for a link outside the root.
    fs::remove_all(root_ + "/usr/lib/orvane/sub");
    // The target holds a file b of its own, so following the link for the entry sub/b would delete
    // outside_/sub/b.
    fs::create_symlink(outside_ + "/sub", root_ + "/usr/lib/orvane/sub");
    // A file replaced by a link: the link goes, its target stays.
    fs::remove(root_ + "/usr/lib/orvane/a.so");
    fs::create_symlink(outside_ + "/precious", root_ + "/usr/lib/orvane/a.so");
    // A refused entry makes the exit status 1, yet the run goes on to the other entries and ends
    // with DONE.
    EXPECT_EQ(admin(), 1) << log_;
    EXPECT_EQ(snapshot(outside_), before_);
    EXPECT_FALSE(installed("/usr/lib/orvane/a.so"));
    EXPECT_TRUE(logged("REFUSED: /usr/lib/orvane/sub/b: a symbolic link stands at sub")) << log_;
    EXPECT_TRUE(logged("REFUSED: /usr/lib/orvane/sub: a symbolic link stands at sub")) << log_;
    // A link where a folder is listed stays in place, unlike the link at a.so, which is removed as
    // a file.
    EXPECT_TRUE(fs::is_symlink(root_ + "/usr/lib/orvane/sub"));
    EXPECT_TRUE(linesOf(log_).back() == "DONE");
}

TEST_F(UninstallVerb, ALinkedParentIsNotCrossed) {
    // The data folder itself a link to a folder elsewhere; the lists stay readable through
    // the program's own prefix, so the walk is what must refuse.
    fs::create_directories(dir_ + "/lists/usr/share");
    fs::rename(root_ + "/usr/share/orvane", dir_ + "/lists/usr/share/orvane");
    // Through this link the entry x.plist would reach outside_/x.plist. The lists are now found
    // over two links: orvane leads to outside_, and its uninstaller leads to the moved folder.
    fs::create_symlink(outside_, root_ + "/usr/share/orvane");
    fs::create_symlink(dir_ + "/lists/usr/share/orvane/uninstaller", outside_ + "/uninstaller");
    // Taken again because the uninstaller link has just been added to outside_.
    before_ = snapshot(outside_);
    EXPECT_EQ(admin(), 1) << log_;
    EXPECT_EQ(snapshot(outside_), before_);
    EXPECT_TRUE(logged("REFUSED: /usr/share/orvane/x.plist: a symbolic link stands at orvane")) << log_;
    EXPECT_FALSE(installed("/usr/lib/orvane/a.so")) << "the other entries are still removed";
}

TEST_F(UninstallVerb, BadEntriesAreRefused) {
    // Six bad forms and one good entry: parent steps, no leading slash, the root itself, a "."
    // step, a doubled slash and a trailing slash. The good one at the end shows that the run
    // continues past them.
    receipts_ = {"/usr/lib/orvane/../../../outside/precious", "usr/lib/orvane/a.so", "/", "/usr/lib/orvane/./a.so",
                 "/usr/lib//orvane/a.so", "/usr/lib/orvane/a.so/", "/usr/share/orvane/x.plist"};
    writeLists();
    // This gives the first entry something to hit: three ".." steps from /usr/lib/orvane lead to
    // the root, and outside/precious then resolves through the link to the real file.
    fs::create_symlink(outside_, root_ + "/outside");
    EXPECT_EQ(admin(), 1) << log_;
    EXPECT_EQ(snapshot(outside_), before_);
    // Four of the bad entries are other spellings of this path, so its survival shows that they
    // are refused and not tidied up and used.
    EXPECT_TRUE(installed("/usr/lib/orvane/a.so"));
    EXPECT_FALSE(installed("/usr/share/orvane/x.plist"));
    // The bound i + 1 leaves out the last entry, the valid one.
    for (std::size_t i = 0; i + 1 < receipts_.size(); ++i)
        EXPECT_TRUE(logged("REFUSED: " + receipts_[i] + ": not a normalised absolute path")) << receipts_[i];
}

TEST_F(UninstallVerb, UntrustworthyListsRemoveNothing) {
    const struct {
        const char* name;
        std::function<void(UninstallVerb&)> spoil;
        bool needsRoot;
    } cases[] = {
        {"group-writable", [](UninstallVerb& t) { ::chmod(t.list("receipts.lst").c_str(), 0664); }, false},
        {"other-writable", [](UninstallVerb& t) { ::chmod(t.list("paths.lst").c_str(), 0646); }, false},
        {"a symlink",
         [](UninstallVerb& t) {
             // The contents and mode stay the same; being reached through a link is the only thing
             // that changes.
             fs::rename(t.list("receipts.lst"), t.dir_ + "/receipts.lst");
             fs::create_symlink(t.dir_ + "/receipts.lst", t.list("receipts.lst"));
         },
         false},
        {"a second name", [](UninstallVerb& t) { ::link(t.list("paths.lst").c_str(), (t.dir_ + "/p").c_str()); }, false},
        {"missing", [](UninstallVerb& t) { fs::remove(t.list("paths.lst")); }, false},
        {"another user's", [](UninstallVerb& t) { (void)::chown(t.list("receipts.lst").c_str(), 65534, 65534); }, true},
    };
    for (const auto& c : cases) {
        // Giving a file to another user takes root, so that case is skipped for ordinary users.
        if (c.needsRoot && ::geteuid() != 0) continue;
        writeLists();
        std::error_code ec;
        // The hard link of the "second name" case must go, or making it again would fail because
        // the name exists.
        fs::remove(dir_ + "/p", ec);
        c.spoil(*this);
        // Taken after the spoiling, so any difference comes from the program.
        const auto tree = snapshot(root_);
        EXPECT_EQ(admin(), 1) << c.name;
        EXPECT_TRUE(logged("nothing removed")) << c.name << ": " << log_;
        EXPECT_EQ(snapshot(root_), tree) << c.name;
        // Both names are removed because writeLists would otherwise write through a leftover link
        // or into a file owned by someone else.
        fs::remove(list("receipts.lst"), ec);
        fs::remove(list("paths.lst"), ec);
    }
}

TEST_F(UninstallVerb, ProgressGoesToTheLoopbackPortElseToStderr) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so the kernel picks a free one, and getsockname reads it back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 5), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const unsigned port = ntohs(address.sin_port);
    std::string received;
    // admin() blocks until the program ends, so another thread has to accept and drain the
    // connection meanwhile. The listener is already open, so an early connection waits in its
    // queue; the loop ends when the program closes its side.
    std::thread reader([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char buf[512];
        for (ssize_t n; (n = ::read(peer, buf, sizeof buf)) > 0;) received.append(buf, std::size_t(n));
        ::close(peer);
    });
    EXPECT_EQ(admin({"--port=" + std::to_string(port)}), 0) << log_;
    // The join comes before any look at received, which the reader fills without a lock.
    reader.join();
    ::close(listener);
    // With a listener, nothing at all goes to stderr.
    EXPECT_EQ(log_, "");
    EXPECT_NE(received.find("INFO -- : PREFLIGHT: FILES: 5\n"), std::string::npos) << received;
    EXPECT_EQ(linesOf(received).back(), "DONE");

    // Nobody listening on that port any more: the log falls back to stderr and the work is done.
    writeLists();
    // The listener is closed, so the same port number now refuses the connection; that alone must
    // not change the exit status.
    EXPECT_EQ(admin({"--port=" + std::to_string(port)}), 0);
    EXPECT_TRUE(logged("no progress listener")) << log_;
    EXPECT_TRUE(logged("INFO -- : EXECUTE: FOLDERS: END")) << log_;
}
