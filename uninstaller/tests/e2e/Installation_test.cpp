// labels: e2e
// A real installation (cmake --install with DESTDIR into a temporary root) and its removal by
// the installed orvane-admin through a stand-in pkexec: what the installation put in place goes,
// nothing else.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "PrivelegedRunner.h"
#include "platform/foundation/Process.h"
#include "platform/security/AdministratorRights.h"

namespace fs = std::filesystem;
using platform::security::AdministratorRights;

namespace {

// A file that can't be opened reads as an empty string, so a missing list shows up in the
// comparisons and not here.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at LF without an empty entry after the last one: "a\nb\n" and "a\nb" both give "a" and
// "b". Empty lines in between are kept.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every non-folder below root, as the absolute path it has inside that root.
std::set<std::string> filesUnder(const std::string& root) {
    std::set<std::string> out;
    // The iterator doesn't follow links to folders, but is_directory() does, so links are tested
    // first and count as files. Cutting off the root's length leaves the leading slash:
    // /tmp/r/etc/x below /tmp/r becomes /etc/x.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_symlink() || !it->is_directory()) out.insert(it->path().string().substr(root.size()));
    return out;
}

// The text of the first element named name below node (depth first), or nullopt.
std::optional<std::string> textOf(xmlNode* node, const char* name, const char* attribute = nullptr,
                                  const char* value = nullptr) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) {
            bool match = true;
            if (attribute) {
                // libxml2 returns an allocated copy, or null when the attribute is absent. Null
                // counts as no match, and the copy has to be released with xmlFree().
                xmlChar* v = xmlGetProp(n, BAD_CAST attribute);
                match = v && xmlStrcmp(v, BAD_CAST value) == 0;
                xmlFree(v);
            }
            if (match) {
                // The content is an allocated copy too, so it goes into a std::string before it is
                // freed.
                xmlChar* t = xmlNodeGetContent(n);
                std::string s = t ? reinterpret_cast<const char*>(t) : "";
                xmlFree(t);
                return s;
            }
        }
        // An element with the right name but the wrong attribute is searched inside as well,
        // before the loop moves on to its next sibling.
        if (auto inner = textOf(n->children, name, attribute, value)) return inner;
    }
    return std::nullopt;
}

// Sets up a private root with runtime data already in it and runs programs against it. Both the
// temporary folder and the root have a space in their names, so the paths must survive quoting all
// the way to the installed tool.
class Installation : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = testing::TempDir() + "install root XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        root_ = dir_ + "/dest dir";
        // Runtime data of an earlier use, which the removal must leave alone.
        for (const char* f : {"/var/lib/orvane/Shared/Orvane/Orvane Event Store/VyEventStore.vystore",
                              "/etc/orvane/settings.plist", "/var/log/orvane/qz/QzEventStoring.log",
                              "/home/user/.config/orvane/com.orvane.devicemonitor.plist"}) {
            fs::create_directories(fs::path(root_ + f).parent_path());
            std::ofstream(root_ + f) << "runtime";
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Runs a program with the test's environment plus extraEnv and returns its exit status, or -1
    // when it can't be started or waited for. What it printed is in *output afterwards in either
    // case.
    int run(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            std::string* output) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        platform::process::SpawnOptions options;
        options.environment = env;
        const std::string log = dir_ + "/output";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Both streams share one descriptor and so one file position, which keeps messages and
        // errors from overwriting each other.
        options.stdoutFd = options.stderrFd = fd;
        auto pid = platform::process::spawn(program, argv, options);
        ::close(fd);
        const int status = pid ? platform::process::wait(*pid).value_or(-1) : -1;
        *output = slurp(log);
        return status;
    }
    std::string dir_, root_;
};

}  // namespace

TEST_F(Installation, RemovalLeavesTheRootAsBeforeButForPlantedFilesAndRuntimeData) {
    // Taken before the installation, so it lists the runtime data from SetUp(); the end of the
    // test compares with it.
    const auto before = filesUnder(root_);
    std::string output;
    // DESTDIR is put before the prefix when files are copied: they land in root_/usr/local, while
    // the receipts name them under /usr/local. filesUnder() cuts off the root, which makes the two
    // comparable.
    ASSERT_EQ(run(CMAKE_COMMAND, {CMAKE_COMMAND, "--install", ORVANE_BINARY_DIR, "--prefix", "/usr/local"},
                  {"DESTDIR=" + root_}, &output),
              0)
        << output;
    const std::string prefix = root_ + "/usr/local";
    const std::string lists = prefix + "/share/orvane/uninstaller";

    // The receipts name exactly what the installation added, and themselves.
    const auto installed = filesUnder(root_);
    std::set<std::string> added;
    for (const auto& f : installed)
        if (!before.count(f)) added.insert(f);
    const auto receipts = linesOf(slurp(lists + "/receipts.lst"));
    // Compared as sets, so the order of the receipts is free. A file missing from the list would
    // be left behind by the removal, and an extra one would name something the installation never
    // added.
    EXPECT_EQ(std::set<std::string>(receipts.begin(), receipts.end()), added);
    EXPECT_TRUE(added.count("/usr/local/share/orvane/uninstaller/receipts.lst"));
    EXPECT_TRUE(added.count("/usr/local/lib/orvane/orvane-admin"));
    for (const char* list : {"/receipts.lst", "/paths.lst"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((lists + list).c_str(), &st), 0);
        // The mask keeps the permission bits together with setuid, setgid and sticky, so none of
        // those may be set. lstat() looks at the list itself, not at the target of a link.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << list;
    }
    // The suite's own folders, deepest first.
    const auto folders = linesOf(slurp(lists + "/paths.lst"));
    // Starts at the largest value so that the first folder passes. Depth is the number of slashes,
    // 4 for /usr/local/lib/orvane, and may stay equal or fall but not rise, because a folder can
    // be removed only after those inside it.
    std::size_t depth = SIZE_MAX;
    for (const auto& f : folders) {
        const auto d = std::size_t(std::count(f.begin(), f.end(), '/'));
        EXPECT_LE(d, depth) << f;
        depth = d;
        EXPECT_TRUE(fs::is_directory(root_ + f)) << f;
    }
    // (A build of some components only installs no PPD.)
    for (const char* own : {"/usr/local/lib/orvane", "/usr/local/share/orvane", "/usr/local/share/ppd/orvane"})
        if (std::string(own) != "/usr/local/share/ppd/orvane" || fs::exists(root_ + own)) {
            EXPECT_NE(std::find(folders.begin(), folders.end(), own), folders.end()) << own;
        }

    // pkexec is asked for the suite's own action, which runs only the installed program.
    xmlDoc* policy = xmlReadFile((prefix + "/share/polkit-1/actions/com.orvane.admin.policy").c_str(), nullptr,
                                 XML_PARSE_NONET);
    ASSERT_TRUE(policy);
    xmlNode* top = xmlDocGetRootElement(policy);
    EXPECT_EQ(xmlStrcmp(top->name, BAD_CAST "policyconfig"), 0);
    // Only the presence of an action with this id is asked for; its text isn't compared.
    EXPECT_TRUE(textOf(top, "action", "id", "com.orvane.admin"));
    for (const char* d : {"allow_any", "allow_inactive", "allow_active"}) EXPECT_EQ(textOf(top, d), "auth_admin") << d;
    EXPECT_EQ(textOf(top, "annotate", "key", "org.freedesktop.policykit.exec.path"),
              "/usr/local/lib/orvane/orvane-admin");
    xmlFreeDoc(policy);

    // Files a user put in the suite's folders, and their folders, stay.
    fs::create_directories(prefix + "/share/orvane/notes");
    std::ofstream(prefix + "/share/orvane/notes/mine.txt") << "mine";

    // The stand-in pkexec runs the installed tool under the private root; the tool finds its
    // lists from where it is installed, not from our environment.
    const std::string pkexec = dir_ + "/pk exec";
    // The script takes the tool's path off the arguments and puts --root before the rest, so "tool
    // uninstall" runs as "tool --root <root> uninstall". exec keeps the process the same, so its
    // exit status and standard error are the tool's own.
    std::ofstream(pkexec) << "#!/bin/sh\nunset ORVANE_PREFIX ORVANE_ROOT\ntool=\"$1\"; shift\nexec \"$tool\" --root "
                          << quotedForShell(root_) << " \"$@\"\n";
    fs::permissions(pkexec, fs::perms::owner_all);
    ::setenv("ORVANE_PREFIX", prefix.c_str(), 1);
    AdministratorRights::StartOptions options;
    options.pkexec = pkexec;
    options.standardError = AdministratorRights::StandardError::Pipe;
    platform::Error error;
    auto child = AdministratorRights::start(AdministratorRights::Verb::Uninstall, {}, options, &error);
    ::unsetenv("ORVANE_PREFIX");
    ASSERT_TRUE(child) << error.localizedDescription();
    std::string log;
    char buf[4096];
    // The pipe is read to its end before wait(). The other way round, a child with more to say
    // than the pipe holds would block in its write while the test waits for its exit.
    for (ssize_t n; (n = ::read(child->standardError(), buf, sizeof buf)) > 0;) log.append(buf, std::size_t(n));
    EXPECT_EQ(child->wait(), 0) << log;
    const auto lines = linesOf(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "DONE");
    // The count announced before the removal must equal the number of receipts, which includes
    // receipts.lst itself.
    EXPECT_NE(log.find("INFO -- : PREFLIGHT: FILES: " + std::to_string(receipts.size()) + "\n"), std::string::npos);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    // Just one path is added to the earlier state: the user's file planted after the installation.
    auto expected = before;
    expected.insert("/usr/local/share/orvane/notes/mine.txt");
    // filesUnder() leaves folders out, so this comparison can't show an empty folder left behind;
    // the checks below look at the folders themselves.
    EXPECT_EQ(filesUnder(root_), expected);
    EXPECT_FALSE(fs::exists(prefix + "/lib/orvane"));
    EXPECT_FALSE(fs::exists(prefix + "/share/ppd/orvane"));
    // The notes folder isn't empty and must stay, and share/orvane above it with it, while the
    // uninstaller's own folder of lists beside it goes.
    EXPECT_TRUE(fs::is_directory(prefix + "/share/orvane/notes"));
    EXPECT_FALSE(fs::exists(lists));
    // The path comparison proves only that the settings file still exists; this shows that its
    // content wasn't touched.
    EXPECT_EQ(slurp(root_ + "/etc/orvane/settings.plist"), "runtime");
}
