/*
 * Runs the real eplist-tool program through the shell and checks the files it leaves behind.
 * Inputs and expected results go through the property-list and model-data libraries directly, so
 * packing and unpacking are each checked apart from the other. The round-trip test works in a
 * temporary folder of its own, and its steps build on one another, because each unpack reads the
 * file the latest pack wrote. The other test starts no program and reads the agent's own model
 * data.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "monitoring-common/QzEPList.h"
#include "platform/foundation/PropertyList.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Returns the exit status, or -1 if the shell could not be run or was ended by a signal. Every
// path in args must already be quoted.
int run(const std::string& args) {
    int status = std::system((quoted(EPLIST_TOOL) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing file gives empty data, so it shows up later as data that does not read.
platform::Data slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return platform::Data(std::istreambuf_iterator<char>(in), {});
}

// Owns a fresh folder and deletes it when the test returns, even through a failed ASSERT. The
// spaces in its name make unquoted paths fail.
struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "eplist tool XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // constant.
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(EplistTool, PackAndUnpackRoundTrip) {
    TempDir dir;
    const platform::Dictionary settings{{"QX90", platform::Dictionary{{"helpPath", platform::Dictionary{{"a", "b"}}}}}};
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.path + "/in.plist", platform::Value(settings),
                                                  platform::PropertyList::Format::XML));
    const std::string in = quoted(dir.path + "/in.plist"), packed = quoted(dir.path + "/out.eplist"),
                      out = quoted(dir.path + "/out.plist");
    ASSERT_EQ(run("pack " + in + " " + packed), 0);
    EXPECT_EQ(QzReadEPList(slurp(dir.path + "/out.eplist")), settings);
    ASSERT_EQ(run("unpack " + packed + " " + out), 0);
    EXPECT_EQ(platform::PropertyList::readFile(dir.path + "/out.plist"), platform::Value(settings));

    // Another key: the build's key no longer reads it, the same key does.
    const std::string key = " --key 0123456789abcdef0123456789abcdef0123456789abcdef --iv 0011223344556677";
    // Overwrites the file packed above, so the checks that follow see only data under the other
    // key.
    ASSERT_EQ(run("pack " + in + " " + packed + key), 0);
    EXPECT_FALSE(QzReadEPList(slurp(dir.path + "/out.eplist")));
    EXPECT_NE(run("unpack " + packed + " " + out), 0);
    EXPECT_EQ(run("unpack " + packed + " " + out + key), 0);

    // Three refusals: a key of 2 digits instead of 48, an input that does not exist and an unknown
    // command.
    EXPECT_NE(run("pack " + in + " " + packed + " --key 12"), 0);
    EXPECT_NE(run("pack " + quoted(dir.path + "/missing.plist") + " " + packed), 0);
    EXPECT_NE(run("frobnicate " + in + " " + packed), 0);
}

// The model data the build packs reads back with the build's key.
TEST(EplistTool, TheAgentsModelDataReads) {
    auto settings = QzReadEPList(slurp(std::string(AGENT_RESOURCES) + "/ModelSettings.eplist"));
    ASSERT_TRUE(settings);
    // Has to hold before the next line dereferences the result of the same lookup.
    ASSERT_TRUE(settings->find("QX90"));
    EXPECT_TRUE((*settings->find("QX90"))["eventDetails"].array());
}
