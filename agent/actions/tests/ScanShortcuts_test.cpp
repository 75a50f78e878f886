// Scan shortcuts: the enciphered information, a device's workflow folder, scan events, the
// parameters file and the front panel's destination strings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "agent/actions/CHDeviceScanDestinationInterface.h"
#include "agent/actions/QzScanWorkflow.h"
#include "agent/actions/SSFInterfaceObject.h"
#include "agent/actions/SSMDeviceWorkflowsManager.h"
#include "monitoring-common/QzEPList.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/HostNames.h"

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Reads the file byte for byte. A file that can't be opened gives an empty string instead of a
// failure, so a missing file shows up as a mismatch in the caller's comparison.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result of the write is dereferenced unchecked, so the value handed in must be one that a
// property list can hold.
Data plainOf(const Value& v) { return *platform::PropertyList::write(v, platform::PropertyList::Format::XML); }

void writeData(const std::string& path, const Data& d) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// Builds the smallest bundle the tests need: a document with an empty action list and, when an
// identifier is given, an Info.plist carrying it. Without one there is no Info.plist at all.
// Missing parent folders are made too, so callers can name a path in a folder that doesn't exist
// yet.
void makeWorkflow(const std::string& path, const std::string& bundleID = {}) {
    fs::create_directories(path + "/Contents");
    platform::PropertyList::writeFile(path + "/Contents/document.wflow", Value(Dictionary{{"actions", Array{}}}),
                                      platform::PropertyList::Format::XML);
    if (!bundleID.empty()) {
        platform::PropertyList::writeFile(path + "/Contents/Info.plist",
                                          Value(Dictionary{{"CFBundleIdentifier", bundleID}}),
                                          platform::PropertyList::Format::XML);
    }
}

// A script that records its arguments in <folder>/ran-<name>.
void makeRecorder(const std::string& path, const std::string& marker) {
    // The script writes to a .tmp file and then renames it, so the marker appears with its full
    // content and a test polling for it can't read half a line. The quotes around the marker are
    // needed because the test root has spaces in its name. Each argument ends up on a line of its
    // own.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << marker << ".tmp\" && mv \"" << marker << ".tmp\" \""
                        << marker << "\"\n";
    // Set after the stream above has been closed at the end of its statement; without the execute
    // bit the script could not be started.
    fs::permissions(path, fs::perms::owner_all);
}

// Polls up to 1000 times with 10 ms between checks, so it gives up after roughly ten seconds. The
// check after the loop catches a file that turned up during the last sleep.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path)) return true;
        usleep(10000);
    }
    return fs::exists(path);
}

// The fake workflow manager's workflows, by identifier.
struct FakeWorkflowState {
    std::string id, name, path;
    // A test may change these two flags between calls to steer the choice of workflow. The uri,
    // mode and runs fields below go the other way: they record what the code under test did.
    bool valid = true, isDefault = false;
    std::string uri;
    int mode = 0;
    int runs = 0;
};
// Guards the map itself, not the fields of the states in it; tests and FakeWorkflow read and write
// those without the lock.
std::mutex gFakeLock;
std::map<std::string, std::shared_ptr<FakeWorkflowState>> gFakes;

// A thin handle on shared state. The manager below makes a new handle for every lookup, so
// anything set or counted must live in the state: that is how a run started through one handle is
// visible to a test that holds just the state.
class FakeWorkflow : public QzWorkflow {
public:
    explicit FakeWorkflow(std::shared_ptr<FakeWorkflowState> s) : s_(std::move(s)) {}
    std::string workflowID() override { return s_->id; }
    std::string displayName() override { return s_->name; }
    std::string path() override { return s_->path; }
    bool canBeExecuted() override { return s_->valid; }
    bool isAutomatorWorkflow() override { return true; }
    bool isValidDestination() override { return true; }
    bool isDefaultScanTask() override { return s_->isDefault; }
    void setDeviceURI(const std::string& uri) override { s_->uri = uri; }
    void setScanMode(int mode) override { s_->mode = mode; }
    // Counts the run and reports success, since an empty optional means no error. The files are
    // ignored.
    std::optional<platform::Error> executeWithFiles(const Value&) override {
        ++s_->runs;
        return std::nullopt;
    }

private:
    std::shared_ptr<FakeWorkflowState> s_;
};

// Answers from gFakes, so a test decides which workflows exist by filling that map. An identifier
// that isn't in it gives null, which is how the tests get an unknown workflow.
class QzWorkflowManager : public QzWorkflowManagerInterface {
public:
    std::shared_ptr<QzWorkflow> workflowWithID(const std::string& id) override {
        std::lock_guard l(gFakeLock);
        auto it = gFakes.find(id);
        return it == gFakes.end() ? nullptr : std::make_shared<FakeWorkflow>(it->second);
    }
    // Both arguments are ignored and everything is returned in identifier order, because the map
    // is sorted. The tests count on that order when they expect A to be the first available
    // workflow.
    std::vector<std::shared_ptr<QzWorkflow>> workflowsOfType(int, int) override {
        std::lock_guard l(gFakeLock);
        std::vector<std::shared_ptr<QzWorkflow>> all;
        for (auto& [id, s] : gFakes) all.push_back(std::make_shared<FakeWorkflow>(s));
        return all;
    }
};
// No test hands the fake manager to CHDeviceScanDestinationInterface; this registration is what
// makes it reachable from there.
PLATFORM_REGISTER_CLASS(QzWorkflowManager, "");

// Builds one sandbox for the whole run: private home folders, enciphered and plain resources, two
// folders of source workflows and a recording runner. The tests share it, so the names and
// identifiers set up here are the ones their expected values refer to.
class ScanEnvironment : public testing::Environment {
public:
    std::string root, resources, scanApp, imageCapture;
    void SetUp() override {
        // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer. The
        // spaces in the name put every path derived from it through the handling of spaces.
        std::string templ = testing::TempDir() + "scan shortcuts XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
        // Points the home and XDG folders into the sandbox before anything below stores defaults,
        // so the tests neither read nor change the settings of the user running them.
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string dir = root + "/" + var;
            ::mkdir(dir.c_str(), 0700);
            ::setenv(var, dir.c_str(), 1);
        }
        resources = root + "/Resources";
        fs::create_directories(resources + "/en.lproj");
        // Several entries exist for their gaps. The middle group has no Label and must not be
        // listed; S4 leads to a name with no workflow behind it; S5 leads to a name with a path in
        // it. QX95 maps S1 to another workflow than QX90, which lets a test see which record is
        // current.
        const Dictionary info{
            {"QX90", Dictionary{{"ScanShortcuts", Array{Dictionary{{"Label", "Documents"},
                                                                   {"ScanShortcutIDs", Array{"S1", "S2"}}},
                                                        Dictionary{{"ScanShortcutIDs", Array{"S9"}}},
                                                        Dictionary{{"Label", "Photos"}, {"ScanShortcutIDs", Array{"S3"}}}}},
                                {"ScanIDToWorkflowIDMapper",
                                 Dictionary{{"S1", "wf.pdf"}, {"S2", "wf.mail"}, {"S3", "wf.photo"}, {"S4", "wf.none"},
                                            {"S5", "wf.escape"}}},
                                {"ScanIDToImageTypeMapper", Dictionary{{"S1", "PDF"}}}}},
            {"QX95", Dictionary{{"ScanIDToWorkflowIDMapper", Dictionary{{"S1", "wf.mail"}}}}},
        };
        writeData(resources + "/ScanShortcutsInformation.eplist", QzEncipherEPListData(plainOf(Value(info))));
        platform::PropertyList::writeFile(resources + "/WorkflowIDToWorkflowNameMap.plist",
                                          Value(Dictionary{{"wf.pdf", "Scan to PDF.workflow"},
                                                           {"wf.mail", "Scan to Mail.workflow"},
                                                           {"wf.photo", "Photo.workflow"},
                                                           {"wf.none", "Missing.workflow"},
                                                           {"wf.escape", "../escape.workflow"}}),
                                          platform::PropertyList::Format::XML);
        std::ofstream(resources + "/en.lproj/Localizable.strings")
            << "\"COPY_WORKFLOWS_TITLE\" = \"Cannot prepare scan shortcuts\";\n"
               "\"ERROR_INVALID_SCAN_LINK_ID_TITLE\" = \"Unknown scan shortcut\";\n";
        // Holds the readable name for wf.none, which the error for a missing workflow is expected
        // to show in place of the file name Missing.workflow.
        std::ofstream(resources + "/en.lproj/ScanShortcuts.strings") << "\"wf.none\" = \"Missing workflow\";\n";
        writeData(resources + "/ModelSettings.eplist",
                  QzEncipherEPListData(plainOf(Value(Dictionary{{"QX90P", Dictionary{{"canStorePhotoLink", true}}},
                                                                {"QX90", Dictionary{}}}))));
        platform::PropertyList::writeFile(resources + "/Event Details.plist", Value(Dictionary{}),
                                          platform::PropertyList::Format::XML);
        // The resource folders are handed over once the files are in place and before the first
        // test runs.
        setModelSettingsResourceFolder(resources);
        SSFInterfaceObject::setResourceFolder(resources);
        SSMDeviceWorkflowsManager::setLocalizationFolder(resources);

        scanApp = root + "/Qz Scan 3.app/Contents/Workflows";
        imageCapture = root + "/Image Capture Workflows";
        fs::create_directories(scanApp);
        fs::create_directories(imageCapture);
        // This bundle has an identifier, the one with the same name in the second source folder
        // has none. The scan event test finds its parameters under this identifier, so it depends
        // on this copy being the one used.
        makeWorkflow(scanApp + "/Scan to PDF.workflow", "com.orvane.workflow.pdf");
        // The leading dot hides the entry. Its visible name is mapped to wf.mail, so a copy step
        // that ignored hiding would show up in the folder listing.
        makeWorkflow(scanApp + "/.Scan to Mail.workflow");
        // A plain executable script with an .app name, not a bundle. The map knows it as
        // Photo.workflow, so it reaches the device folder just by standing in for that name.
        makeRecorder(scanApp + "/Photo.app", root + "/ran-photo-app");
        makeWorkflow(scanApp + "/Other.workflow");
        std::ofstream(scanApp + "/readme.txt") << "not a workflow";
        makeWorkflow(imageCapture + "/Scan to PDF.workflow");
        SSMDeviceWorkflowsManager::setWorkflowSourceFolders(scanApp, imageCapture);

        const std::string runner = root + "/workflow runner";
        // Takes the place of the program that runs workflows. The path is stored in the defaults
        // under kQzScanWorkflowRunnerKey, and the marker then shows which arguments it was started
        // with.
        makeRecorder(runner, root + "/ran-runner");
        platform::UserDefaults defaults{"com.orvane.devicemonitor"};
        ASSERT_TRUE(defaults.setObject(kQzScanWorkflowRunnerKey, runner));
        ASSERT_TRUE(defaults.synchronize());
    }
    void TearDown() override {
        // The error code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};
// Registered during static initialisation, so it is in place before the tests start. GoogleTest
// owns the object and deletes it, so nothing here may free it; tests use the pointer to find the
// sandbox root.
ScanEnvironment* gEnv = static_cast<ScanEnvironment*>(testing::AddGlobalTestEnvironment(new ScanEnvironment));

std::string shortcutsFolder() { return platform::paths::userApplicationSupport() + "/Velstrand/ScanShortcuts"; }

}  // namespace

// Feeds one good resource and seven broken ones to the reader. The sizes 15, 16 and 17 sit around
// the 16-byte header, and the oversize case is one byte above kQzEPListMaxSize. Two cases encipher
// correctly but have the wrong shape inside, so deciphering alone is not enough to be accepted.
TEST(ScanShortcutsInformation, OnlyWellFormedResourcesGiveInformation) {
    const Dictionary good{{"QX90", Dictionary{{"ScanIDToWorkflowIDMapper", Dictionary{}}}}};
    Data header16(16, 0);
    Data oversize(kQzEPListMaxSize + 1, 0);
    const struct {
        const char* what;
        Data bytes;
        bool ok;
    } cases[] = {
        {"well formed", QzEncipherEPListData(plainOf(Value(good))), true},
        {"exactly the header", header16, false},
        {"shorter than the header", Data(15, 1), false},
        {"header and one stray byte", [] { Data d(17, 1); return d; }(), false},
        {"not cipher text", [] { Data d(16 + 64, 7); return d; }(), false},
        {"a record that is not a dictionary",
         QzEncipherEPListData(plainOf(Value(Dictionary{{"QX90", "text"}}))), false},
        {"an array on top", QzEncipherEPListData(plainOf(Value(Array{Value(good)}))), false},
        {"larger than the cap", oversize, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SSFReadScanShortcutsInformation(c.bytes).has_value(), c.ok) << c.what;
    }
}

TEST(ScanShortcutsInformation, LookupsOfTheCurrentRecord) {
    auto& shared = SSFInterfaceObject::sharedSSFInterfaceObject();
    EXPECT_TRUE(SSMDeviceWorkflowsManager::isSSMSupportedDevice("QX90"));
    EXPECT_FALSE(SSMDeviceWorkflowsManager::isSSMSupportedDevice("QX10"));
    // The object is shared by the whole process and keeps its record between tests, so the record
    // is set here before the lookups and not assumed.
    shared.setScanShortcutsInfoDic(SSFInterfaceObject::scanShortcutsInformationForModelName("QX90"));
    shared.setScanShortcutsInfoDic(std::nullopt);  // ignored
    // The record has three groups, but the one without a Label is left out.
    EXPECT_EQ(shared.shortcutGroups(), (std::vector<std::string>{"Documents", "Photos"}));
    EXPECT_EQ(shared.scanIDsForGroup("Photos"), (Array{"S3"}));
    EXPECT_FALSE(shared.scanIDsForGroup("Faxes"));
    EXPECT_EQ(shared.workflowIDForScanID("S2"), "wf.mail");
    EXPECT_EQ(shared.workflowNameForScanID("S2"), "Scan to Mail.workflow");
    // S8 has no entry in the mapper, so there is no identifier to find a name for and the optional
    // stays empty.
    EXPECT_FALSE(shared.workflowNameForScanID("S8"));
    EXPECT_TRUE(shared.shouldOverrideOutputType());
    EXPECT_EQ(shared.outputTypeForScanID("S1"), Value("PDF"));
}

TEST(DeviceWorkflowsManager, NeedsAllFourValues) {
    const std::optional<std::string> v = "x";
    const std::optional<std::string> none;
    // Each row leaves out one of the four values, so every one of them is shown to be required by
    // itself.
    const std::optional<std::string> sets[][4] = {{none, v, v, v}, {v, none, v, v}, {v, v, none, v}, {v, v, v, none}};
    for (const auto& s : sets) {
        platform::Error error;
        EXPECT_FALSE(SSMDeviceWorkflowsManager::create(s[0], s[1], s[2], s[3], &error));
        EXPECT_EQ(error.domain(), "SSMErrorDomain");
        EXPECT_EQ(error.code(), 3);
        // The title comes from the Localizable.strings written in the environment, so this also
        // covers the lookup of the text through the localization folder.
        EXPECT_EQ(Value(error.userInfo())["SSMErrorTitle"].stringOr(), "Cannot prepare scan shortcuts");
    }
}

// Model and serial number come from the device: neither may move the folder elsewhere.
TEST(DeviceWorkflowsManager, FolderNamesStayInsideTheShortcutsFolder) {
    const struct {
        std::string model, serial, name;
    } cases[] = {
        {"QX90", "SN1", "QX90#SN1"},
        {"../../etc", "x", "....etc#x"},
        {"..", "/..", "#.."},
        {".hidden", "SN", "hidden#SN"},
        {std::string("QX\0" "90", 5), "S/N", "QX90#SN"},
    };
    for (const auto& c : cases) {
        const std::string name = SSMDeviceWorkflowsManager::deviceFolderName(c.model, c.serial);
        // Position 0 means that the first character exists and is not a dot. An empty name or one
        // made of dots alone would give npos and fail as well, so neither "." nor ".." can pass.
        EXPECT_EQ(name.find_first_not_of('.'), 0u) << c.model;
        EXPECT_EQ(name.find('/'), std::string::npos) << c.model;
        auto manager = SSMDeviceWorkflowsManager::create("usb://x", c.model, c.serial, "2");
        ASSERT_TRUE(manager);
        // The parent must be exactly the shortcuts folder, which shows that model and serial
        // together added a single path component.
        EXPECT_EQ(fs::path(manager->copiedWorkflowsPath()).parent_path(), fs::path(shortcutsFolder())) << c.model;
    }
    // Traced: joining gives "..#/..", dropping the slash gives "..#..", and removing the leading
    // dots leaves "#..". The dots after the # may stay, since the name as a whole no longer means
    // a parent folder.
    EXPECT_EQ(SSMDeviceWorkflowsManager::deviceFolderName("..", "/.."), "#..");
    EXPECT_EQ(SSMDeviceWorkflowsManager::deviceFolderName(".hidden", "SN"), "hidden#SN");
}

TEST(DeviceWorkflowsManager, CopiesTheMappedWorkflowsOnceAndRefreshesThem) {
    platform::Error error;
    auto manager = SSMDeviceWorkflowsManager::create("socket://10.0.0.1", "QX90", "SN-COPY", "2", &error);
    ASSERT_TRUE(manager);
    const std::string folder = manager->copiedWorkflowsPath();
    EXPECT_EQ(folder, shortcutsFolder() + "/QX90#SN-COPY");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    // Hidden, unmapped and non-workflow entries stay behind; an application stands for its workflow name.
    EXPECT_EQ(names, (std::set<std::string>{"Photo.app", "Scan to PDF.workflow"}));

    // Made again: what is there is not copied over, only its time refreshed.
    const std::string doc = folder + "/Scan to PDF.workflow/Contents/document.wflow";
    // Serves as a mark: if the second create copied the bundle again, this text would be
    // overwritten.
    std::ofstream(doc) << "changed by the user";
    const fs::path entry = folder + "/Scan to PDF.workflow";
    // Setting the time 48 hours back makes a refresh visible without sleeping. The value is read
    // back afterwards because the file system may store it with less precision.
    fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const auto old = fs::last_write_time(entry);
    auto again = SSMDeviceWorkflowsManager::create("socket://10.0.0.1", "QX90", "SN-COPY", "2", &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(slurp(doc), "changed by the user");
    EXPECT_GT(fs::last_write_time(entry), old);
}

// A manager doesn't hold a record of its own here: create puts the model's record into the shared
// object, so the last one made decides the lookups, even while the first is still alive. S1
// therefore changes from wf.pdf to wf.mail when the QX95 manager is made.
TEST(DeviceWorkflowsManager, MakingAManagerSwitchesTheSharedRecord) {
    auto first = SSMDeviceWorkflowsManager::create("usb://a", "QX90", "SN-A", "1");
    EXPECT_EQ(SSFInterfaceObject::sharedSSFInterfaceObject().workflowIDForScanID("S1"), "wf.pdf");
    auto second = SSMDeviceWorkflowsManager::create("usb://b", "QX95", "SN-B", "1");
    EXPECT_EQ(SSFInterfaceObject::sharedSSFInterfaceObject().workflowIDForScanID("S1"), "wf.mail");
    // A model without a record leaves the last one in place.
    auto third = SSMDeviceWorkflowsManager::create("usb://c", "QX10", "SN-C", "1");
    EXPECT_EQ(SSFInterfaceObject::sharedSSFInterfaceObject().workflowIDForScanID("S1"), "wf.mail");
}

TEST(DeviceWorkflowsManager, ScanEventsRunTheNamedWorkflow) {
    auto manager = SSMDeviceWorkflowsManager::create("socket://10.0.0.1", "QX90", "SN-RUN", "2");
    ASSERT_TRUE(manager);
    const std::string runnerMarker = gEnv->root + "/ran-runner";
    const std::string appMarker = gEnv->root + "/ran-photo-app";
    // An empty code means that no error is expected, an empty marker that nothing may run. The
    // first two events name S1, which would run, so it is the event type that stops them. S8 and
    // S5 fail with 1 before a usable name is found; S4 has a proper name but no copied workflow
    // and fails with 2.
    const struct {
        const char* what;
        Dictionary properties;
        std::optional<long long> code;
        std::string marker;
    } cases[] = {
        {"host selected", Dictionary{{"scanEventType", "hostSelected"}, {"Scan ID", "S1"}}, std::nullopt, ""},
        {"new page", Dictionary{{"scanEventType", "newPageRequested"}, {"Scan ID", "S1"}}, std::nullopt, ""},
        {"unknown scan id", Dictionary{{"Scan ID", "S8"}}, 1, ""},
        {"scan id of another type", Dictionary{{"Scan ID", 1}}, 1, ""},
        {"name leaving the folder", Dictionary{{"Scan ID", "S5"}}, 1, ""},
        {"workflow not in the folder", Dictionary{{"Scan ID", "S4"}}, 2, ""},
        {"workflow", Dictionary{{"Scan ID", "S1"}, {"resolution", 300}}, std::nullopt, runnerMarker},
        {"only an application", Dictionary{{"Scan ID", "S3"}}, std::nullopt, appMarker},
    };
    for (const auto& c : cases) {
        // A marker's existence is the sign that something ran, so those left by the previous case
        // must go first.
        fs::remove(runnerMarker);
        fs::remove(appMarker);
        auto error = manager->executeScanEventWithProperties(c.properties);
        EXPECT_EQ(error.has_value(), c.code.has_value()) << c.what;
        if (error && c.code) {
            EXPECT_EQ(error->domain(), "SSMErrorDomain") << c.what;
            EXPECT_EQ(error->code(), *c.code) << c.what;
        }
        if (c.marker.empty()) {
            EXPECT_FALSE(fs::exists(runnerMarker) || fs::exists(appMarker)) << c.what;  // nothing ran
        } else {
            // The started program may write its marker after the call has returned, so the test
            // waits for it instead of checking at once.
            EXPECT_TRUE(waitForFile(c.marker)) << c.what;
            if (c.marker == runnerMarker) {
                // One line means one argument: the runner gets the path of the copy in the
                // device's folder, not that of the source. The newline comes from the recorder's
                // printf.
                EXPECT_EQ(slurp(runnerMarker), manager->copiedWorkflowsPath() + "/Scan to PDF.workflow\n");
            }
        }
    }
    auto missing = manager->executeScanEventWithProperties(Dictionary{{"Scan ID", "S4"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(Value(missing->userInfo())["EXEC_SCAN_ERR_PARAMETER_TASK"].stringOr(), "Missing workflow");

    // The parameters reached the workflow's file under its bundle identifier.
    auto params = platform::PropertyList::readFile(platform::paths::userPreferences() +
                                                   "/com.orvane.workflow.scanparameters.plist");
    ASSERT_TRUE(params);
    // The values come from three places: the URI and model from create, the output type from the
    // QX90 entry that maps S1 to PDF, and the resolution from the properties of the event itself.
    const Value& p = (*params)["com.orvane.workflow.pdf"];
    EXPECT_EQ(p["deviceURI"].stringOr(), "socket://10.0.0.1");
    EXPECT_EQ(p["modelName"].stringOr(), "QX90");
    EXPECT_EQ(p["OutputType"].stringOr(), "PDF");
    EXPECT_EQ(p["resolution"].toInt(), 300);
}

TEST(ScanWorkflow, ParametersFileIsPrivateAndUnpredictable) {
    QzScanWorkflow workflow(gEnv->root + "/Scan to PDF.workflow", "S1");
    EXPECT_FALSE(workflow.createParametersFile());  // nothing to hand over
    workflow.setDeviceURI("socket://10.0.0.1");
    workflow.setParameters(Dictionary{{"resolution", 600}});
    auto a = workflow.createParametersFile();
    auto b = workflow.createParametersFile();
    ASSERT_TRUE(a && b);
    // Same workflow and same values, yet two names: a file name can't be worked out from what is
    // being scanned.
    EXPECT_NE(*a, *b);
    const std::string folder = std::string(::getenv("XDG_RUNTIME_DIR")) + "/orvane-scan";
    EXPECT_EQ(fs::path(*a).parent_path(), fs::path(folder));
    EXPECT_NE(fs::path(*a).filename().string().find("_Scan to PDF.workflow"), std::string::npos);
    EXPECT_EQ(fs::path(*a).extension(), ".plist");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The folder must have exactly mode 0700, while for the file below it is enough that group and
    // others have no bits set.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(a->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    auto read = platform::PropertyList::readFile(*a);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["deviceURI"].stringOr(), "socket://10.0.0.1");
    EXPECT_EQ((*read)["resolution"].toInt(), 600);

    // A folder others may enter, or a link in its place, is not used.
    fs::remove_all(folder);
    ::mkdir(folder.c_str(), 0755);
    // The folder's mode is not tightened and then used; the call refuses, and no file is handed
    // out.
    EXPECT_FALSE(workflow.createParametersFile());
    fs::remove_all(folder);
    fs::create_directory_symlink(gEnv->root, folder);
    // The link leads to the sandbox root, which mkdtemp made with mode 0700. Checking the target
    // alone would therefore find nothing wrong, so the link itself has to be noticed.
    EXPECT_FALSE(workflow.createParametersFile());
    // Removes the link and not the folder it leads to. With nothing in the way, the next call
    // makes the folder again and succeeds.
    fs::remove(folder);
    EXPECT_TRUE(workflow.createParametersFile());
}

TEST(ScanWorkflow, AnApplicationStandsInForAMissingWorkflowBundle) {
    const std::string dir = gEnv->root + "/app-only";
    // Unlike Photo.app, this one is a bundle with a workflow document inside, which lets it count
    // as an Automator workflow.
    makeWorkflow(dir + "/Scan.app");
    QzScanWorkflow workflow(dir + "/Scan.workflow", "S1");
    EXPECT_TRUE(workflow.isAutomatorWorkflow());
    // Scan.workflow was asked for but just Scan.app exists, so the path changes to the application
    // while the display name stays the same without its extension.
    EXPECT_EQ(workflow.path(), dir + "/Scan.app");
    EXPECT_EQ(workflow.displayName(), "Scan");
    QzScanWorkflow none(dir + "/Nothing.workflow", "S2");
    EXPECT_FALSE(none.isAutomatorWorkflow());
    auto error = QzScanWorkflow(dir + "/file.txt", "S3").executeWithFiles();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);
}

// Gives each test fresh fakes, so run counts start at zero, and writes the stored tasks per device
// that the destination code looks up by URI.
class ScanDestinations : public testing::Test {
protected:
    void SetUp() override {
        // Held until SetUp ends. The mutex is not recursive, so fake(), which takes it too, must
        // not be called from in here.
        std::lock_guard l(gFakeLock);
        gFakes.clear();
        const std::string shortcuts = platform::paths::home() + "/Shortcuts";
        auto add = [&](std::string id, std::string name, bool isDefault, std::string path = {}) {
            auto s = std::make_shared<FakeWorkflowState>();
            s->id = id;
            s->name = std::move(name);
            s->path = path.empty() ? shortcuts + "/" + id + ".workflow" : path;
            s->isDefault = isDefault;
            gFakes[id] = s;
        };
        add("A", "To PDF", false);
        // Forty characters are five more than the panel strings keep, so B covers the trimming. It
        // also reports itself as the default, in conflict with the stored default A for the first
        // device.
        add("B", std::string(40, 'x'), true);
        add("C", "Elsewhere", false, "/opt/Shortcuts/C.workflow");  // not below the home folder
        platform::UserDefaults tasks{std::string(kCHScanTasksDomain)};
        // The URI has capitals that the test's device lacks, which makes the match depend on
        // ignoring case. Z is enabled but has no fake behind it, so it must drop out of the list.
        tasks.setObject("USB://Orvane/QX90?serial=1",
                        Dictionary{{"Enabled Tasks", Array{"A", "B", "Z"}}, {"Default Scan Task", "A"}});
        tasks.setObject("socket://10.0.0.9", Dictionary{{"Default Scan Film Task", "B"}});
        tasks.synchronize();
    }
    static std::shared_ptr<FakeWorkflowState> fake(const std::string& id) {
        std::lock_guard l(gFakeLock);
        // Indexing would insert a null state for an unknown identifier, and a later listing would
        // then trip over it, so ask just for those added in SetUp.
        return gFakes[id];
    }
};

TEST_F(ScanDestinations, TrimsDisplayNames) {
    EXPECT_EQ(CHDeviceScanDestinationInterface::trimString(std::string(40, 'x'), 35), std::string(35, 'x'));
    EXPECT_EQ(CHDeviceScanDestinationInterface::trimString("<Scan; to> PDF", 35, "<>;"), "Scan to PDF");
    // The length counts characters, not bytes: each é takes two bytes in UTF-8, so a limit of 2
    // keeps four bytes and never splits a character.
    EXPECT_EQ(CHDeviceScanDestinationInterface::trimString("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
}

TEST_F(ScanDestinations, DestinationStringsForThePanel) {
    const std::string host = platform::system::HostNames::localHostName();
    // Host name and address depend on the machine, so the expected strings are built from them.
    // Without an address the text between the brackets is empty.
    const std::string ip = CHDeviceScanDestinationInterface::hostIPAddress().value_or("");
    const std::string longName(35, 'x');
    // The first device has stored tasks, so DEF follows the stored default A although B claims to
    // be the default. The second has none: all available workflows are offered except C, which
    // lies outside the home folder, and B's own mark counts. For QX90P a single photo entry
    // replaces the task list, even though its URI has enabled tasks.
    const struct {
        const char* what;
        Dictionary device;
        std::optional<std::vector<std::string>> strings;
    } cases[] = {
        {"enabled tasks, network, URI in other case",
         Dictionary{{"Device URI", "usb://orvane/qx90?serial=1"}, {"Model Name", "QX90"}, {"Connection Type", 2}},
         std::vector<std::string>{
             "TYPE=<SCAN>;DISPLAY=<To PDF>;NETADDR=<" + ip + ">;LINK_ID=<A>;HOST=" + host + ";I/O=3;DEF;",
             "TYPE=<SCAN>;DISPLAY=<" + longName + ">;NETADDR=<" + ip + ">;LINK_ID=<B>;HOST=" + host + ";I/O=3;"}},
        {"available workflows, direct: the workflow's own default mark",
         Dictionary{{"Device URI", "usb://other"}, {"Model Name", "QX90"}, {"Connection Type", 1}},
         std::vector<std::string>{"TYPE=<SCAN>;DISPLAY=<To PDF>;LINK_ID=<A>;HOST=" + host + ";I/O=2;",
                                  "TYPE=<SCAN>;DISPLAY=<" + longName + ">;LINK_ID=<B>;HOST=" + host + ";I/O=2;DEF;"}},
        {"photo model",
         Dictionary{{"Device URI", "usb://orvane/qx90?serial=1"}, {"Model Name", "QX90P"}, {"Connection Type", 2}},
         std::vector<std::string>{"DISPLAY=<Photo Upload>;LINK_ID=<0>;HOST=" + host + ";I/O=3;"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHDeviceScanDestinationInterface::getWorkflowsForDevice(c.device), c.strings) << c.what;
    }
}

TEST_F(ScanDestinations, LinkZeroRunsTheDefaultOrFirstAvailableWorkflow) {
    // No tasks are stored for this URI, so link 0 has to fall back on the available workflows. The
    // MONO setting is expected to arrive at the workflow as scan mode 2.
    const Dictionary device{{"Device URI", "usb://no-enabled"}, {"Scan Options Parameters", Dictionary{{"CHROMA", "MONO"}}}};
    // The call returns an optional error, so false means success.
    EXPECT_FALSE(CHDeviceScanDestinationInterface::executeWorkflow("0", device));
    EXPECT_EQ(fake("B")->runs, 1);  // reports itself as the default scan task
    EXPECT_EQ(fake("B")->uri, "usb://no-enabled");
    EXPECT_EQ(fake("B")->mode, 2);

    // Changes the shared state, which the handles made for the next call will see.
    fake("B")->isDefault = false;
    EXPECT_FALSE(CHDeviceScanDestinationInterface::executeWorkflow("0", device));
    EXPECT_EQ(fake("A")->runs, 1);  // else the first available

    auto unknown = CHDeviceScanDestinationInterface::executeWorkflow("Z", device);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->domain(), "kCHScanModuleErrorDomain");
    // The error code is 0 here, so success must be judged by whether an error is present and not
    // by its code.
    EXPECT_EQ(unknown->code(), 0);

    // The workflow is found but can't be executed. The error then names it by its display name, To
    // PDF, and not by its identifier A.
    fake("A")->valid = false;
    auto cannot = CHDeviceScanDestinationInterface::executeWorkflow("A", device);
    ASSERT_TRUE(cannot);
    EXPECT_EQ(Value(cannot->userInfo())["EXEC_SCAN_ERR_PARAMETER"].stringOr(), "To PDF");

    EXPECT_FALSE(CHDeviceScanDestinationInterface::executeFilmWorkflowForDevice(Dictionary{{"Device URI", "socket://10.0.0.9"}}));
    // One run came from link 0 above; the second comes from the Default Scan Film Task stored for
    // this URI.
    EXPECT_EQ(fake("B")->runs, 2);
    // The folder type is four characters packed into an integer with the first one highest: "pref"
    // gives 0x70726566.
    EXPECT_EQ(SSMUtils::findSystemFolderType(('p' << 24) | ('r' << 16) | ('e' << 8) | 'f', SSMUtils::kUserDomain),
              platform::paths::userPreferences());
}

// The shipped resources read as the agent reads them, and every error text is there.
TEST(ScanShortcutsResources, ShippedResourcesAreReadable) {
    // Reads from the build tree, not from the sandbox, so the resources must have been put there
    // before this test runs.
    const std::string resources = std::string(ORVANE_BINARY_DIR) + "/share/orvane/agent/Resources";
    std::ifstream in(resources + "/ScanShortcutsInformation.eplist", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(SSFReadScanShortcutsInformation(Data(bytes.begin(), bytes.end())));
    auto names = platform::PropertyList::readFile(resources + "/WorkflowIDToWorkflowNameMap.plist");
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->isDictionary());
    const auto table = platform::StringTable::load(resources, "Localizable");
    for (const char* key : {"COPY_WORKFLOWS_TITLE", "COPY_WORKFLOWS_DESC", "ERROR_INVALID_SCAN_LINK_ID_TITLE",
                            "ERROR_INVALID_SCAN_LINK_ID_DESC", "ERROR_WORKFLOW_CREATE_FAIL_TITLE",
                            "ERROR_WORKFLOW_CREATE_FAIL_DESC", "ERROR", "ERROR_UNKNOWN_DESC", "ERROR_CREATING_DIR_TITLE",
                            "ERROR_CREATING_DIR_DESC"}) {
        // Goes through the keys one by one and names the missing one, so a text dropped from the
        // table is easy to find.
        EXPECT_TRUE(table.contains(key)) << key;
    }
}

// A file where the shortcuts folder belongs: the manager is still made, with the error of the
// platform's unknown file failure.
TEST(DeviceWorkflowsManager, AFolderThatCannotBeMadeIsReported) {
    // Copied into a string because the setenv that follows may invalidate the pointer getenv
    // returned. The variable is set by the environment, so the pointer is not null.
    const std::string saved = ::getenv("XDG_DATA_HOME");
    const std::string data = gEnv->root + "/blocked data";
    fs::create_directories(data + "/orvane");
    // A plain file with the folder's name blocks its creation whatever the user's rights are,
    // which changing permissions would not do for root.
    std::ofstream(data + "/orvane/Velstrand") << "a file, not a folder";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    platform::Error error;
    // The changed variable surrounds just this call and is restored before the checks, because a
    // failing ASSERT_TRUE leaves the test at once and would otherwise pass the blocked folder on
    // to later tests.
    auto manager = SSMDeviceWorkflowsManager::create("usb://x", "QX90", "SN-BLOCKED", "1", &error);
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    ASSERT_TRUE(manager);
    EXPECT_EQ(error.domain(), "SSMErrorDomain");
    EXPECT_EQ(error.code(), 512);
    // The file in the way must survive: it is reported, not replaced.
    EXPECT_EQ(slurp(data + "/orvane/Velstrand"), "a file, not a folder");
}
