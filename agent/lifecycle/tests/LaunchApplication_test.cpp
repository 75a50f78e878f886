// launchApplicationAtPath: documents reach the application exactly as given.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "LifecycleTestSupport.h"

namespace {

// The launched program runs on its own, so the file is polled. Text without the END mark counts as
// not finished, and running out of tries returns an empty string, which fails the comparison.
std::string readWhenThere(const std::string& path) {
    for (int i = 0; i < 400; ++i) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find("END") != std::string::npos) return s.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a detached program: polled, bounded at 20 s
    }
    return {};
}

}  // namespace

TEST(LaunchApplication, DocumentsArriveUnchanged) {
    const std::string dir = lifecycle_test::makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string app = dir + "/echo app", out = dir + "/argv";
    {
        // The script prints each argument on its own line into a temporary file and renames it
        // when complete, so the reader does not see half of it.
        std::ofstream script(app);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out << ".tmp\"\necho END >> \""
               << out << ".tmp\"\nmv \"" << out << ".tmp\" \"" << out << "\"\n";
    }
    ::chmod(app.c_str(), 0755);
    // The blank, semicolon and quotes would split or change the argument if a shell read it again.
    const std::vector<std::string> docs{"-uri", "usb://Orvane/QX90?serial=A B;C\"D'E"};
    ASSERT_TRUE(agent::launchApplicationAtPath(app, "com.orvane.test", docs));
    EXPECT_EQ(readWhenThere(out), "-uri\nusb://Orvane/QX90?serial=A B;C\"D'E\nEND\n");

    EXPECT_FALSE(agent::launchApplicationAtPath("", "com.orvane.test"));
    EXPECT_FALSE(agent::launchApplicationAtPath("relative/app", "com.orvane.test"));
    // An absolute path passes the first check, so this one also goes through the desktop entry
    // fallback, which must fail too.
    EXPECT_FALSE(agent::launchApplicationAtPath(dir + "/missing", "com.orvane.no-such-entry"));
}
