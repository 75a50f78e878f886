// One launch name per program: the event arbitrator's table, Workspace and the session-bus
// activation files name the same programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/foundation/PropertyList.h"
#include "platform/system/Workspace.h"

using namespace platform;
using namespace platform::system;
namespace fs = std::filesystem;

namespace {

// Program names from the actions property list, the scheme mapping and the D-Bus service files are
// compared with Workspace::suitePrograms, which serves as the reference. known does an exact,
// case-sensitive lookup in it. The service files are checked in both directions, so neither a
// program without a file nor a file without a program passes.
bool known(const std::string& name) {
    const auto all = Workspace::suitePrograms();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// The keys of a D-Bus service file's [D-BUS Service] group.
std::map<std::string, std::string> serviceKeys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group header switches collecting off until the right group comes again.
            inGroup = line == "[D-BUS Service]";
            continue;
        }
        const auto eq = line.find('=');
        // Only the first equals sign splits the line: "Exec=/usr/bin/env A=b" gives the key Exec
        // and the value "/usr/bin/env A=b". Blanks are not trimmed, and a repeated key keeps its
        // last value.
        if (inGroup && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

}  // namespace

TEST(SuiteProgramsTest, EveryActionGoesToAProgramWorkspaceKnows) {
    Error error;
    const auto table = PropertyList::readFile(ACTIONS_PLIST, &error);
    ASSERT_TRUE(table && table->dictionary()) << error.localizedDescription();
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(table->dictionary()->empty());
    for (const auto& [action, entry] : *table->dictionary()) {
        SCOPED_TRACE(action);
        const std::string* program = entry["Program"].string();
        ASSERT_NE(program, nullptr);
        EXPECT_TRUE(known(*program)) << *program;
    }
}

TEST(SuiteProgramsTest, SchemesMapToTheirPrograms) {
    struct Case {
        const char* scheme;
        std::string program;
    };
    const Case cases[] = {
        {"vyevent", std::string(kAlertsProgram)},
        {"qx90utility", std::string(kUtilityProgram)},
        {"https", ""},
        {"file", ""},
        {"vyevents", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        EXPECT_EQ(Workspace::busNameForScheme(c.scheme), c.program);
        // An empty program marks a scheme that belongs to no suite program. "vyevents" shows that
        // a longer scheme doesn't match "vyevent".
        if (!c.program.empty()) {
            EXPECT_TRUE(known(c.program));
        }
    }
}

TEST(SuiteProgramsTest, EveryProgramHasItsActivationFile) {
    std::map<std::string, std::map<std::string, std::string>> files;
    // stem drops only the last extension, so "com.example.App.service" is filed under
    // "com.example.App".
    for (const auto& entry : fs::directory_iterator(DBUS_SERVICES_DIR))
        if (entry.path().extension() == ".service") files[entry.path().stem().string()] = serviceKeys(entry.path());
    for (const auto& name : Workspace::suitePrograms()) {
        SCOPED_TRACE(name);
        // This has to come before files[name], which would insert an empty entry for a missing
        // file.
        ASSERT_EQ(files.count(name), 1u);
        EXPECT_EQ(files[name]["Name"], name);
        // substr on an empty string gives an empty string, so a missing Exec fails the comparison
        // instead of throwing.
        EXPECT_EQ(files[name]["Exec"].substr(0, 1), "/");
    }
    // The reverse direction: a leftover file for an unknown program fails here.
    for (const auto& [stem, keys] : files) EXPECT_TRUE(known(stem)) << stem;
}
