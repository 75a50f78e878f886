// labels: cupsd
// The C interface end to end: this build installed into a temporary prefix, a private cupsd
// with a queue from the installed QX90.ppd, the installed library's exports, a C99 program
// over the public header, and the installed pzdump against a golden file.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "../../platform/printing/tests/PrivateCupsd.h"
#include "PrintSettingsTestSupport.h"

namespace {

// Tests the installed product from outside, through shell commands, exit codes and output. The
// suite's setup installs the build into a temporary folder, starts a private cupsd and adds one
// queue for the shipped PPD and one for a fixture plug-in. The tests share that folder, the server
// and a failure text; once a setup step has recorded a failure, each test is skipped with that
// text. Paths are quoted before they enter a command line.
std::string quoted(const std::string& s) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it is closed, escaped and reopened: a'b
    // becomes 'a'\''b'. The quoting as a whole is needed because the temporary folder has a blank
    // in its name.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command line, answers its standard output and sets *rc.
std::string run(const std::string& command, int* rc) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = ::pclose(p);
    // A shell ended by a signal has no exit code and gives -1, which no comparison with 0, 1 or 2
    // can match.
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

class CInterfaceQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new testsupport::TempFolder;
        if (PrivateCupsd::run({"/usr/bin/env", "cmake", "--install", ORVANE_BINARY_DIR, "--prefix", prefix_->path()}) != 0) {
            failure_ = "cmake --install failed";
            return;
        }
        ::setenv("ORVANE_PREFIX", prefix_->path().c_str(), 1);
        cupsd_ = new PrivateCupsd;
        if (!cupsd_->start()) {
            failure_ = cupsd_->error();
            return;
        }
        // A failure here is only recorded and setup goes on; the check before the second addQueue
        // keeps this first message from being overwritten.
        if (!cupsd_->addQueue("QX90_C", prefix_->path() + "/share/ppd/orvane/QX90.ppd")) failure_ = "lpadmin QX90";
        // A queue whose PPD names the version-40 fixture plug-in, installed beside the
        // shipped one so that the installed programs load it.
        const std::string plugIn = installed("lib/orvane/FakeQX90V40.plugin");
        if (PrivateCupsd::run({"/bin/cp", "-R", std::string(PRINT_SETTINGS_FIXTURE_BUNDLES) + "/FakeQX90V40.plugin",
                               plugIn}) != 0) {
            failure_ = "cp fixture";
            return;
        }
        // The fixture queue needs its own PPD, because the plug-in's path depends on the temporary
        // folder and is known only now.
        const std::string ppd = prefix_->path() + "/fixture.ppd";
        testsupport::writeFile(ppd, testsupport::fixturePPD("*OVNPresettaPlugInPath: \"" + plugIn +
                                                            "\"\n*OVNPDELocalizationBundlePath: \"/x/QX90.pde\"\n"
                                                            "*OVNDriverLocalizationBundlePath: \"" +
                                                            installed("lib/orvane/QX90Driver.bundle") + "\"\n"));
        if (failure_.empty() && !cupsd_->addQueue("Fixture_V40", ppd)) failure_ = "lpadmin fixture";
    }
    static void TearDownTestSuite() {
        // The server goes before the folder that its queues' PPDs came from. When the install step
        // failed, cupsd_ is still null and deleting it does nothing.
        delete cupsd_;
        delete prefix_;
        ::unsetenv("ORVANE_PREFIX");
    }
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test meets a half-made
        // installation.
        if (!failure_.empty()) GTEST_SKIP() << failure_;
    }
    static std::string installed(const std::string& relative) { return prefix_->path() + "/" + relative; }

    static inline testsupport::TempFolder* prefix_ = nullptr;
    static inline PrivateCupsd* cupsd_ = nullptr;
    static inline std::string failure_;
};

TEST_F(CInterfaceQueue, TheInstalledLibraryExportsItsInterfaceOnly) {
    int rc = -1;
    const std::string symbols =
        run("nm -D --defined-only " + quoted(installed("lib/orvane/libOrvanePresetta.so")) + " | awk '{print $3}'", &rc);
    ASSERT_EQ(rc, 0);
    std::set<std::string> listed;
    {
        // Blank lines and lines starting with # in the export list are notes and not symbols.
        std::istringstream in(testsupport::readFile(PRESETTA_EXPORTS));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') listed.insert(line);
    }
    std::set<std::string> exported, cxx;
    std::istringstream in(symbols);
    for (std::string name; std::getline(in, name);) {
        if (name.empty()) continue;
        // "_Z" begins a mangled C++ name. Those are checked by pattern below, while the plain C
        // names must equal the list exactly, with none extra and none absent.
        if (name.rfind("_Z", 0) == 0)
            cxx.insert(name);
        else
            exported.insert(name);
    }
    EXPECT_EQ(exported, listed) << "the C symbols are the export list";
    // With no C++ symbols the loop below would check nothing and pass.
    ASSERT_FALSE(cxx.empty());
    std::string names;
    for (const std::string& n : cxx) names += n + "\n";
    testsupport::TempFolder work;
    // The names go to c++filt through a file, which keeps a long list off the command line.
    testsupport::writeFile(work / "cxx", names);
    const std::string demangled = run("c++filt < " + quoted(work / "cxx"), &rc);
    std::istringstream d(demangled);
    for (std::string line; std::getline(d, line);) {
        const bool facade = line.rfind("ComOrvanePZPresetta::", 0) == 0;
        const bool rtti = line.rfind("typeinfo for ComOrvane", 0) == 0 || line.rfind("typeinfo name for ComOrvane", 0) == 0 ||
                          line.rfind("vtable for ComOrvane", 0) == 0;
        const bool published = line.find("ComOrvanePZ") != std::string::npos || line.find("ComOrvaneIPZ") != std::string::npos;
        // Both conditions must hold. "vtable for ComOrvanePZPresetta" passes, whereas "vtable for
        // ComOrvaneAPZConcreteSetting" has the right kind but contains neither published prefix
        // and fails.
        EXPECT_TRUE((facade || rtti) && published) << line;
    }
}

TEST_F(CInterfaceQueue, ACProgramOverThePublicHeader) {
    int rc = -1;
    // Standard error is merged in, so a failed check shows the program's own messages.
    const std::string out = run(quoted(C_INTERFACE_PROGRAM) + " QX90_C 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;
}

TEST_F(CInterfaceQueue, PzdumpListsAndSetsSettings) {
    const std::string pzdump = quoted(installed("lib/orvane/pzdump"));
    int rc = -1;
    const std::string listing = run(pzdump + " QX90_C", &rc);
    EXPECT_EQ(rc, 0);
    // Compares the whole output byte for byte, so a change in order or spacing fails too.
    EXPECT_EQ(listing, testsupport::readFile(PZDUMP_GOLDEN));
    const std::string set = run(pzdump + " QX90_C --set 'QzPageOrientation=Reverse Landscape'", &rc);
    EXPECT_EQ(rc, 0) << set;
    EXPECT_EQ(set, "orientation\t4\npaper\tLetter\n") << "the caller's new page format is US Letter";
    EXPECT_EQ(run(pzdump + " Fixture_V40", &rc), testsupport::readFile(PZDUMP_FIXTURE_GOLDEN));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(run(pzdump + " Fixture_V40 --set 'QzPageOrientation=Reverse Landscape'", &rc),
              "orientation\t4\npaper\tLetter\n");
    EXPECT_EQ(rc, 0);
    // The exit codes are told apart: 1 for a value or queue that is not accepted, 2 for a call
    // without a queue name. The expected error text is kept out of the test output.
    run(pzdump + " QX90_C --set OVNPrintQuality=sideways 2>/dev/null", &rc);
    EXPECT_EQ(rc, 1);
    run(pzdump + " No_Such_Queue 2>/dev/null", &rc);
    EXPECT_EQ(rc, 1);
    run(pzdump + " 2>/dev/null", &rc);
    EXPECT_EQ(rc, 2);
}

}  // namespace
