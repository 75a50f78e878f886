// Desktop entries: Exec field codes, quoting and escapes, and what we write reads back exactly.
#include "platform/system/DesktopEntry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

using namespace platform;
using namespace platform::system;

// Checks Exec line expansion against a table, the refusal of malformed lines, and that lines
// written through execLine and escapeDesktopValue come back unchanged through readDesktopEntry and
// expandExec. The tests share no state, and the last one works on a temporary file that it
// rewrites for each case.
TEST(DesktopEntryTest, ExecFieldCodesExpand) {
    // The spaces and the semicolon show that a document stays one argument and is not split again.
    const std::vector<std::string> docs{"/home/a b/label one.pdf", "/tmp/x;y"};
    const struct {
        const char* exec;
        std::vector<std::string> documents;
        // With two documents %U and %F give two arguments, while %f and %u take the first. Without
        // documents the code's argument disappears, but a quoted "" stays as an empty one.
        std::vector<std::string> argv;
    } cases[] = {
        {"qx90-utility %U", docs, {"qx90-utility", "/home/a b/label one.pdf", "/tmp/x;y"}},
        {"qx90-utility %F --", docs, {"qx90-utility", "/home/a b/label one.pdf", "/tmp/x;y", "--"}},
        {"qx90-utility %f", docs, {"qx90-utility", "/home/a b/label one.pdf"}},
        {"qx90-utility --file=%u", docs, {"qx90-utility", "--file=/home/a b/label one.pdf"}},
        {"qx90-utility %u", {}, {"qx90-utility"}},
        {"qx90-utility %U", {}, {"qx90-utility"}},
        {"app %c %k", {}, {"app", "The Name", "/usr/share/applications/app.desktop"}},
        {"app %i %m %d %D %n %N %v", {}, {"app"}},
        {"app 100%%", {}, {"app", "100%"}},
        {"\"/opt/My App/bin/app\" \"a \\\"quoted\\\" \\$word\" ''", {}, {"/opt/My App/bin/app", "a \"quoted\" $word", "''"}},
        {"app \"%f stays\"", docs, {"app", "%f stays"}},
        {"app \"\"", {}, {"app", ""}},
        {"app   two\tspaces", {}, {"app", "two", "spaces"}},
        {"app a\\ b", {}, {"app", "a b"}},
    };
    for (const auto& c : cases) {
        Error error;
        auto argv = expandExec(c.exec, c.documents, "The Name", "/usr/share/applications/app.desktop", &error);
        ASSERT_TRUE(argv) << c.exec << ": " << error.localizedDescription();
        EXPECT_EQ(*argv, c.argv) << c.exec;
    }
}

TEST(DesktopEntryTest, MalformedExecIsRefused) {
    // "x%U" fails because a list code can yield several arguments and must stand alone;
    // "--file=%u" in the table above is accepted.
    for (const char* exec : {"app \"open", "app \"bad \\q escape\"", "app %z", "app %", "app x%U", "", "   ",
                             "app \\"}) {
        Error error;
        EXPECT_FALSE(expandExec(exec, {"/a"}, {}, {}, &error)) << exec;
        EXPECT_FALSE(error.localizedDescription().empty()) << exec;
    }
}

TEST(DesktopEntryTest, WrittenExecLinesReadBackExactly) {
    const std::vector<std::vector<std::string>> cases = {
        {"/usr/bin/true"},
        {"/opt/Orvane Suite/agent", "--name", "a \"b\" $c `d` \\e", "100%", "", "tab\there", "semi;colon"},
    };
    // An array rather than a literal pointer, because mkstemp writes the final name over the X's.
    char path[] = "/tmp/desktop-entry-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const auto& argv : cases) {
        // Two layers: quoting for Exec, then escaping as a desktop file value. The temporary
        // stream closes at the end of the statement, so the file is complete before it is read.
        // The second group's Exec must be ignored.
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=x\nExec=" << escapeDesktopValue(execLine(argv))
                            << "\n[Other Group]\nExec=wrong\n";
        auto entry = readDesktopEntry(path);
        ASSERT_TRUE(entry);
        auto back = expandExec(entry->exec, {});
        ASSERT_TRUE(back) << entry->exec;
        EXPECT_EQ(*back, argv);
    }
    // An Exec outside the [Desktop Entry] group does not make a valid entry.
    std::ofstream(path) << "[Other]\nExec=x\n";
    EXPECT_FALSE(readDesktopEntry(path));
    ::unlink(path);
}
