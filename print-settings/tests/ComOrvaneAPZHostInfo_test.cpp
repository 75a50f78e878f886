// Host information: the settings plug-in search, one row per step, and the folders it refuses.
#include "print-settings/ComOrvaneAPZHostInfo.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "DialogHost.h"
#include "PrintSettingsTestSupport.h"
#include "platform/foundation/Bundle.h"

using namespace testsupport;

namespace {

// Resolves links and dots so that paths can be compared as text. The path must exist; otherwise
// the answer is an empty string, which makes the comparison fail instead of throwing.
std::string canonical(const std::string& path) {
    std::error_code ec;
    auto c = std::filesystem::canonical(path, ec);
    return ec ? std::string() : c.string();
}

// Each test gets its own temporary folder, with one subfolder from which plug-in code may be
// loaded. Tests build bundles on disk, describe them in a PPD and ask the host information of a
// queue using that PPD what it finds.
class HostInfoSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The subfolder's name contains a space, so each path written to a PPD in these tests also
        // checks that spaces survive parsing.
        allowed = folder / "plug-in folder";
        std::filesystem::create_directories(allowed);
        // Has to run before a search, since a bundle outside the allowed folders is refused. The
        // parent folder is not allowed, which gives RefusedFolders a place for bundles that must
        // be turned down.
        platform::Bundle::allowCodeFolder(allowed);
    }

    // A bundle folder with an Info.plist naming identifier.
    std::string bundle(const std::string& path, const std::string& identifier = "com.orvane.other") {
        // The default identifier is deliberately not a plug-in identifier, so a bundle made with
        // it can be found by its place or file name but not by step 5.1.
        writeFile(path + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>" + identifier + "</string></dict></plist>");
        return path;
    }

    // Writes a PPD with the given extra lines, adds a queue that uses it and returns the queue's
    // host information. The folders named in the lines may be made before or after, as long as
    // they exist when the search runs.
    std::shared_ptr<ComOrvaneAPZCalveraHostInfo> hostFor(const std::string& keywords, std::uint32_t type = 0) {
        // A new queue name per call keeps one row's PPD and search result from serving another
        // row.
        const std::string queue = uniqueQueue("Search");
        const std::string ppd = folder / (queue + ".ppd");
        writeFile(ppd, fixturePPD(keywords));
        PMPrinter p = queues.add(queue, ppd, type);
        Released r{p};
        return ComOrvaneAPZCalveraHostInfo::hostInfoWithPrinter(p);
    }

    // Builds one PPD line: line("APDialogExtension", "/a/X.pde") gives *APDialogExtension:
    // "/a/X.pde" and a line end, so results can be joined with + to form several lines in a fixed
    // order.
    static std::string line(const std::string& keyword, const std::string& value) {
        return "*" + keyword + ": \"" + value + "\"\n";
    }

    // Members are destroyed in reverse order, so the queues go before the folder that holds their
    // PPD files.
    TempFolder folder;
    FakeQueues queues;
    std::string allowed;
};

TEST_F(HostInfoSearch, EachStepInOrder) {
    const std::string a = allowed;
    struct Row {
        const char* name;
        // The folders are made when the row runs, not when the table is built. Each row works in
        // its own subfolder, p1 to p12, so bundles of one row cannot satisfy another.
        std::function<std::string()> make;  // makes the folders, answers the PPD lines
        std::string plugIn;                 // expected, relative to the allowed folder
        std::string pde;                    // expected recorded PDE path, relative
    };
    std::vector<Row> rows = {
        {"2: OVNPresettaPlugInPath",
         [&] {
             // Both bundles exist, so the result shows that OVNPresettaPlugInPath goes before
             // QzSettingsBundlePath. Dialog.pde is not created: the recorded PDE path is taken
             // from the PPD without the folder having to exist.
             bundle(a + "/p1/Plug.plugin");
             bundle(a + "/p1/Q.bundle");
             return line("OVNPresettaPlugInPath", a + "/p1/Plug.plugin") + line("QzSettingsBundlePath", a + "/p1/Q.bundle") +
                    line("OVNPDELocalizationBundlePath", a + "/p1/Dialog.pde");
         },
         "p1/Plug.plugin", "p1/Dialog.pde"},
        {"2: QzSettingsBundlePath when the first is no folder",
         [&] {
             // Missing.plugin is named in the PPD but not made, so the search has to move on to
             // the second keyword. No line names a PDE, which leaves the recorded path empty.
             bundle(a + "/p2/Q.bundle");
             return line("OVNPresettaPlugInPath", a + "/p2/Missing.plugin") + line("QzSettingsBundlePath", a + "/p2/Q.bundle");
         },
         "p2/Q.bundle", ""},
        {"3: the driver bundle's Presetta.plugin",
         [&] {
             // The PPD names the driver bundle and the plug-in is found under its
             // Contents/PlugIns. QX90.pde is again just a path, recorded from APDialogExtension.
             bundle(a + "/p3/Driver.bundle/Contents/PlugIns/Presetta.plugin");
             return line("OVNDriverLocalizationBundlePath", a + "/p3/Driver.bundle") +
                    line("APDialogExtension", a + "/p3/Driver.bundle/Contents/PlugIns/QX90.pde");
         },
         "p3/Driver.bundle/Contents/PlugIns/Presetta.plugin", "p3/Driver.bundle/Contents/PlugIns/QX90.pde"},
        {"3: the driver bundle from a single APDialogExtension",
         [&] {
             // Here no line names the driver bundle. It follows from the extension's path:
             // p4/Driver.bundle/Contents/PlugIns/QX90.pde without its last three parts is
             // p4/Driver.bundle, whose Presetta.plugin is then found.
             bundle(a + "/p4/Driver.bundle/Contents/PlugIns/Presetta.plugin");
             return line("APDialogExtension", a + "/p4/Driver.bundle/Contents/PlugIns/QX90.pde");
         },
         "p4/Driver.bundle/Contents/PlugIns/Presetta.plugin", "p4/Driver.bundle/Contents/PlugIns/QX90.pde"},
        {"5.1: an entry with the plug-in identifier",
         [&] {
             // Both entries sit in the same folder, and Presetta.plugin has the default
             // identifier. Some.plugin wins, so a matching identifier beats the well-placed name.
             bundle(a + "/p5/X.pde/Contents/PlugIns/Some.plugin", "com.orvane.presetta.plugin.qx90");
             bundle(a + "/p5/X.pde/Contents/PlugIns/Presetta.plugin");
             return line("APDialogExtension", a + "/p5/X.pde");
         },
         "p5/X.pde/Contents/PlugIns/Some.plugin", "p5/X.pde"},
        {"5.2: Presetta.plugin",
         [&] {
             // Other.plugin has neither the identifier nor the name, so its presence must not
             // matter. Of the remaining two, Presetta.plugin goes before QzPrintSettings.bundle.
             bundle(a + "/p6/X.pde/Contents/PlugIns/Other.plugin");
             bundle(a + "/p6/X.pde/Contents/PlugIns/Presetta.plugin");
             bundle(a + "/p6/X.pde/Contents/PlugIns/QzPrintSettings.bundle");
             return line("APDialogExtension", a + "/p6/X.pde");
         },
         "p6/X.pde/Contents/PlugIns/Presetta.plugin", "p6/X.pde"},
        {"5.3: QzPrintSettings.bundle",
         [&] {
             // The same bundle name exists in both folders, which shows that PlugIns is searched
             // before Resources.
             bundle(a + "/p7/X.pde/Contents/PlugIns/QzPrintSettings.bundle");
             bundle(a + "/p7/X.pde/Contents/Resources/QzPrintSettings.bundle");
             return line("APDialogExtension", a + "/p7/X.pde");
         },
         "p7/X.pde/Contents/PlugIns/QzPrintSettings.bundle", "p7/X.pde"},
        {"5.4: QzPrintSettings.bundle among the resources",
         [&] {
             bundle(a + "/p8/X.pde/Contents/Resources/QzPrintSettings.bundle");
             return line("APDialogExtension", a + "/p8/X.pde");
         },
         "p8/X.pde/Contents/Resources/QzPrintSettings.bundle", "p8/X.pde"},
        {"5: two extensions in file order, the first one's",
         [&] {
             bundle(a + "/p9/DriverA.bundle/Contents/PlugIns/Presetta.plugin");  // steps 3 and 4 must not see it
             // The outer Presetta.plugin is a trap: with a single extension, as in p4, the driver
             // bundle would be derived from One.pde's path and that plug-in returned. With two
             // extensions the one nested inside One.pde is expected.
             bundle(a + "/p9/DriverA.bundle/Contents/PlugIns/One.pde/Contents/PlugIns/Presetta.plugin");
             bundle(a + "/p9/Two.pde/Contents/PlugIns/Presetta.plugin");
             // Two.pde holds a usable plug-in as well, so the order of these lines decides the
             // result.
             return line("APDialogExtension", a + "/p9/DriverA.bundle/Contents/PlugIns/One.pde") +
                    line("APDialogExtension", a + "/p9/Two.pde");
         },
         "p9/DriverA.bundle/Contents/PlugIns/One.pde/Contents/PlugIns/Presetta.plugin",
         "p9/DriverA.bundle/Contents/PlugIns/One.pde"},
        {"5: two extensions, the second one's when the first has none",
         [&] {
             bundle(a + "/p10/DriverA.bundle/Contents/PlugIns/Presetta.plugin");
             // One.pde has an empty PlugIns folder, so it exists but offers nothing. The search
             // goes on to Two.pde, and the recorded PDE path must be the second extension's, not
             // the first one's.
             std::filesystem::create_directories(a + "/p10/DriverA.bundle/Contents/PlugIns/One.pde/Contents/PlugIns");
             bundle(a + "/p10/Two.pde/Contents/Resources/QzPrintSettings.bundle");
             return line("APDialogExtension", a + "/p10/DriverA.bundle/Contents/PlugIns/One.pde") +
                    line("APDialogExtension", a + "/p10/Two.pde");
         },
         "p10/Two.pde/Contents/Resources/QzPrintSettings.bundle", "p10/Two.pde"},
        {"6: a link is followed",
         [&] {
             bundle(a + "/p11/Real.plugin");
             // The PPD names the link while the expected path is its target, so the bundle is
             // opened under its real path.
             std::filesystem::create_directory_symlink(a + "/p11/Real.plugin", a + "/p11/Link.plugin");
             return line("OVNPresettaPlugInPath", a + "/p11/Link.plugin");
         },
         "p11/Real.plugin", ""},
        {"no plug-in anywhere", [&] { return line("APDialogExtension", a + "/p12/Empty.pde"); }, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // make runs first, as hostFor's argument, so the folders are in place before the host
        // information exists.
        auto host = hostFor(r.make());
        ASSERT_NE(host, nullptr);
        auto found = host->plugInBundle();
        if (r.plugIn.empty()) {
            EXPECT_EQ(found, nullptr);
            // The last row does name an extension in its PPD, yet the PDE path stays empty: it is
            // recorded together with a plug-in, not just because a keyword is there.
            EXPECT_EQ(host->PDEPath(), "");
            continue;
        }
        ASSERT_NE(found, nullptr);
        // The two paths are compared differently: the bundle's in resolved form, the PDE path as
        // the PPD spelled it. canonical needs the folder, so this has to come before the removal
        // below.
        EXPECT_EQ(found->path(), canonical(a + "/" + r.plugIn));
        EXPECT_EQ(host->PDEPath(), r.pde.empty() ? "" : a + "/" + r.pde);
        // Found once: the answer stays when the folder goes.
        std::filesystem::remove_all(a + "/" + r.plugIn);
        EXPECT_EQ(host->plugInBundle(), found);
    }
}

TEST_F(HostInfoSearch, LinkIsFollowedOneLevel) {
    bundle(allowed + "/Real.plugin");
    std::filesystem::create_directory_symlink(allowed + "/Real.plugin", allowed + "/Second.plugin");
    // The link target is relative and counts from the folder that holds the link. The expected
    // answer below is a full path, so the resolver has to add that folder itself.
    std::filesystem::create_directory_symlink("Second.plugin", allowed + "/First.plugin");
    // First.plugin leads to Second.plugin, which is itself a link to Real.plugin. One call takes
    // one step, so the answer is still a link; a path that is no link comes back unchanged.
    EXPECT_EQ(ComOrvaneAPZHostInfo::resolvedPathForPath(allowed + "/First.plugin"), allowed + "/Second.plugin");
    EXPECT_EQ(ComOrvaneAPZHostInfo::resolvedPathForPath(allowed + "/Second.plugin"), allowed + "/Real.plugin");
    EXPECT_EQ(ComOrvaneAPZHostInfo::resolvedPathForPath(allowed + "/Real.plugin"), allowed + "/Real.plugin");
    // Unlike the resolver, the folder check follows the whole chain of links. An empty path and an
    // existing plain file both count as no folder.
    EXPECT_TRUE(ComOrvaneAPZHostInfo::directoryExistsAtPath(allowed + "/First.plugin"));
    EXPECT_FALSE(ComOrvaneAPZHostInfo::directoryExistsAtPath(""));
    EXPECT_FALSE(ComOrvaneAPZHostInfo::directoryExistsAtPath(allowed + "/Real.plugin/Contents/Info.plist"));
}

TEST_F(HostInfoSearch, RefusedFolders) {
    // Giving a folder to another user needs root, so the row that does it is skipped for other
    // users.
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        std::function<std::string()> make;
        std::uint32_t type = 0;
        bool needsRoot = false;
    };
    std::vector<Row> rows = {
        {"outside the allowed folders",
         [&] { return line("OVNPresettaPlugInPath", bundle(folder / "elsewhere/Plug.plugin")); }},
        {"a world-writable folder",
         [&] {
             // The mode is changed on the parent folder, not on the bundle: whoever can write
             // there could swap the bundle, so the check has to look above it. chmod is used
             // because, unlike a mode given at creation, it ignores the umask.
             const std::string p = bundle(allowed + "/open/Plug.plugin");
             ::chmod((allowed + "/open").c_str(), 0777);
             return line("OVNPresettaPlugInPath", p);
         }},
        {"a group-writable link target",
         [&] {
             // The link lies directly in the allowed folder, which keeps its mode. Just the folder
             // around the target is group-writable, so the permissions have to be checked after
             // the link is followed.
             bundle(allowed + "/group/Real.plugin");
             ::chmod((allowed + "/group").c_str(), 0775);
             std::filesystem::create_directory_symlink(allowed + "/group/Real.plugin", allowed + "/Link.plugin");
             return line("OVNPresettaPlugInPath", allowed + "/Link.plugin");
         }},
        {"a code file others may write",
         [&] {
             const std::string p = bundle(allowed + "/code/Plug.plugin");
             // The folders keep their modes here and the code file alone is writable by others, so
             // checking folders is not enough.
             writeFile(p + "/Contents/Linux/Plug.so", "not really code");
             ::chmod((p + "/Contents/Linux/Plug.so").c_str(), 0666);
             return line("OVNPresettaPlugInPath", p);
         }},
        {"a link out of the allowed folders",
         [&] {
             // The link itself is in an allowed place but its target is not, so the test for
             // allowed folders has to use the resolved path.
             bundle(folder / "outside/Real.plugin");
             std::filesystem::create_directory_symlink(folder / "outside/Real.plugin", allowed + "/Out.plugin");
             return line("OVNPresettaPlugInPath", allowed + "/Out.plugin");
         }},
        {"another user's folder",
         [&] {
             const std::string p = bundle(allowed + "/theirs/Plug.plugin");
             // If the change of owner failed, the folder would still belong to the current user
             // and the row would test nothing, so that is reported as a failure of its own.
             if (::chown((allowed + "/theirs").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
             return line("OVNPresettaPlugInPath", p);
         },
         0, true},
        {"a remote queue",
         [&] { return line("OVNPresettaPlugInPath", bundle(allowed + "/remote/Plug.plugin")); }, kPMPrinterTypeRemote},
        {"a dialog extension's plug-in on a remote queue",
         [&] {
             // The row before reaches its plug-in by keyword, this one through the dialog
             // extension, so a remote queue is refused on both routes.
             bundle(allowed + "/remote2/X.pde/Contents/PlugIns/Presetta.plugin");
             return line("APDialogExtension", allowed + "/remote2/X.pde");
         },
         kPMPrinterTypeRemote},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The skip comes before make is called, since making the folders is the step that needs
        // root.
        if (r.needsRoot && !root) continue;
        auto host = hostFor(r.make(), r.type);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->plugInBundle(), nullptr);
    }
    // The same plug-in on a local queue is found: the rows above fail for their reason only.
    auto local = hostFor(line("OVNPresettaPlugInPath", allowed + "/remote/Plug.plugin"));
    // Uses the bundle made by the "a remote queue" row, so it has to stay after the loop. The PPD
    // line is the same and the queue type is 0 instead of remote.
    EXPECT_NE(local->plugInBundle(), nullptr);
}

TEST_F(HostInfoSearch, DriverBundlePath) {
    // The test makes no such folder: the keyword's value is handed back as written.
    auto byKeyword = hostFor(line("OVNDriverLocalizationBundlePath", "/opt/Driver.bundle"));
    EXPECT_EQ(byKeyword->driverBundlePath(), "/opt/Driver.bundle");
    bundle(allowed + "/d/X.pde/Contents/PlugIns/Presetta.plugin");
    // Without that keyword the path is derived from the extension:
    // /d/Driver.bundle/Contents/PlugIns/X.pde gives /d/Driver.bundle.
    auto byPDE = hostFor(line("APDialogExtension", allowed + "/d/Driver.bundle/Contents/PlugIns/X.pde") +
                         line("OVNPDELocalizationBundlePath", allowed + "/d/Driver.bundle/Contents/PlugIns/X.pde"));
    // Made after the host information but before the question, so an answer that depends on this
    // folder has to be worked out on request.
    bundle(allowed + "/d/Driver.bundle/Contents/PlugIns/Presetta.plugin");
    EXPECT_EQ(byPDE->driverBundlePath(), allowed + "/d/Driver.bundle");
    EXPECT_EQ(byPDE->printerModelName(), "Orvane QX90");
    EXPECT_EQ(byPDE->driverVersion(), "2.1.0");
}

TEST_F(HostInfoSearch, DialogHostInformation) {
    const std::string ppd = folder / "dialog.ppd";
    // OVNMixed has one good value and one with the byte 0xff, which cannot occur in UTF-8.
    // OVNTwice has two good values. The w after the escape is no hex digit, so the escape ends
    // where it should.
    writeFile(ppd, fixturePPD("*OVNMixed: \"one\"\n*OVNMixed: \"t\xffwo\"\n*OVNTwice: \"a\"\n*OVNTwice: \"b\"\n"));
    PMPrinter p = queues.add(uniqueQueue("Dialog"), ppd);
    Released r{p};
    DialogHost host(p, ppd);
    // Both a host and a PDE path are required; lacking either gives null instead of a half-filled
    // object.
    EXPECT_EQ(ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(nullptr, "/x.pde"), nullptr);
    EXPECT_EQ(ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(&host, ""), nullptr);
    auto info = ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(&host, "/x/QX90.pde");
    ASSERT_NE(info, nullptr);
    // The host is handed back as the same pointer. It lives on this test's stack and is declared
    // before info, so it is still there when info is destroyed.
    EXPECT_EQ(info->hostInfo(), &host);
    EXPECT_EQ(info->printSession(), host.printSession());
    EXPECT_EQ(info->PDEPath(), "/x/QX90.pde");
    EXPECT_TRUE(info->PPDAttributeForName("OVNMixed").isNull()) << "a value that is not UTF-8 spoils the answer";
    // A keyword that occurs twice gives an array in file order.
    EXPECT_EQ(info->PPDAttributeForName("OVNTwice"), platform::Value(platform::Array{"a", "b"}));
    // Printer host information reads through the printer's cached reader, which skips it.
    auto printerInfo = ComOrvaneAPZCalveraHostInfo::hostInfoWithPrinter(p);
    // The same PPD now gives "one" as a plain string: once the bad value is skipped a single value
    // is left, and that is not wrapped in an array.
    EXPECT_EQ(printerInfo->PPDAttributeForName("OVNMixed"), platform::Value("one"));
    EXPECT_EQ(printerInfo->PPDFile(), nullptr);
    EXPECT_EQ(ComOrvaneAPZCalveraHostInfo::hostInfoWithPrinter(nullptr), nullptr);
}

}  // namespace
