// dm-modelinfo against golden JSON files, over Core's database in the build tree.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string runTool(const std::string& model, int* status) {
    std::string line = std::string("'") + DM_MODELINFO_PATH + "' '" + model + "'";
    FILE* pipe = ::popen(line.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while (pipe && (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    *status = pipe ? ::pclose(pipe) : -1;
    return out;
}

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
        ASSERT_FALSE(golden.empty()) << c.golden;
        EXPECT_EQ(out, golden) << c.model;
    }
}

TEST(DMModelInfoToolTest, RefusesAMissingModelName) {
    int status = 0;
    runTool("", &status);
    EXPECT_NE(status, 0);
}
