// dm-modelinfo against golden JSON files, over Core's database in the build tree.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the tool through the shell and returns its standard output. status gets the raw wait status
// from pclose, or -1 if no pipe could be opened, so callers need the wait macros to read an exit
// code. Both arguments go between single quotes, so neither may contain one. A prefix is set for
// that one command only, and it also drops standard error; without it, messages stay visible in
// the test log.
std::string runTool(const std::string& model, int* status, const std::string& prefix = "") {
    std::string line = std::string("'") + DM_MODELINFO_PATH + "' '" + model + "'";
    if (!prefix.empty()) line = "ORVANE_PREFIX='" + prefix + "' " + line + " 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while (pipe && (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    *status = pipe ? ::pclose(pipe) : -1;
    return out;
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// that.
std::string readGolden(const std::string& name) {
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tools/dm-modelinfo/tests/golden/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(DMModelInfoToolTest, AnswersMatchTheGoldenFiles) {
    const struct {
        std::string model, golden;
    } cases[] = {
        {"Orvane QX90_BT", "qx90_bt.json"},        {"Orvane QX90", "qx90.json"},
        {"TestChild", "testchild.json"},           {"TestParent", "testparent.json"},
        {"Orvane QX55", "qx55-family.json"},       {"Zeta 100", "zeta100-default.json"},
    };
    for (const auto& c : cases) {
        int status = 0;
        const std::string out = runTool(c.model, &status);
        EXPECT_EQ(status, 0) << c.model;
        const std::string golden = readGolden(c.golden);
        // Without this check, a missing golden file would match a tool that printed nothing.
        ASSERT_FALSE(golden.empty()) << c.golden;
        EXPECT_EQ(out, golden) << c.model;
    }
}

// The quotes in runTool turn the empty name into one empty argument, so the tool sees an argument
// with nothing in it.
TEST(DMModelInfoToolTest, RefusesAMissingModelName) {
    int status = 0;
    runTool("", &status);
    EXPECT_NE(status, 0);
}

TEST(DMModelInfoToolTest, RefusesAModelNameThatIsNotUtf8) {
    // Printed into JSON as it was, it would make the whole answer invalid.
    for (const char* name : {"Orvane QX90\xff", "\xc0\xafQX90", "QX\xed\xa0\x80"}) {
        int status = 0;
        // The prefix is the build tree, which holds an intact database, so a refusal here comes
        // from the name and not from failed loading.
        const std::string out = runTool(name, &status, std::string(ORVANE_BINARY_DIR));
        // Exit status 2 is required exactly; a crash or a general failure must not pass as a
        // refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << name;
        EXPECT_EQ(out, "") << name;
    }
}

TEST(DMModelInfoToolTest, FailsOnAMissingOrDamagedDatabase) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path prefix = fs::temp_directory_path() / ("dm-modelinfo-damaged-" + std::to_string(::getpid()));
    const fs::path resources = prefix / "share/orvane/core/Resources";
    fs::create_directories(resources);
    std::ifstream in(std::string(ORVANE_BINARY_DIR) + "/share/orvane/core/Resources/core.dmi", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cuts below need a file clearly longer than 100 bytes; this also stops the test if the
    // build tree has no database, since whole is then empty.
    ASSERT_GT(whole.size(), 200u);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"header only", whole.substr(0, 100)},
        {"not a database", std::string(3000, 'x')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tool opens the file.
        std::ofstream(resources / "core.dmi", std::ios::binary | std::ios::trunc) << c.bytes;
        int status = 0;
        EXPECT_EQ(runTool("Orvane QX90", &status, prefix.string()), "") << c.what;
        EXPECT_NE(status, 0) << c.what;
    }
    fs::remove(resources / "core.dmi");
    int status = 0;
    runTool("Orvane QX90", &status, prefix.string());
    EXPECT_NE(status, 0) << "missing";
    fs::remove_all(prefix);
}
