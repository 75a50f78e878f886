// The legacy import's sources one by one, in a private home and root, with a recording
// password store and host-name fix (the real ones run in the cupsd suite).
#include "agent/legacy/QzLegacySettingsImport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

using namespace platform;
using agent::QzLegacySettingsImport;

namespace {

// Stands in for the store's side effects: tasks run and notices vanish, so the tests judge an
// import by the state left in the store and by what the importer's own hooks recorded.
class NoEffects : public agent::QzFeatureSettingsEffects {
public:
    // Runs the task inside the call, so no test needs a run loop to see its result.
    void post(std::function<void()> task) override { task(); }
    void noteSettingsDidChange(int, const std::string&, const std::string&) override {}
    void noteScanningToComputerDisabled(const std::string&) override {}
    void stopMonitoringDevice(const std::string&) override {}
    void preserveScanHostDestinations(const std::string&) override {}
};

// Gives each test a fresh directory, defaults domain and settings store. The environment is set
// before the defaults and the store are made, so that both begin in the private home. Tests write
// legacy files, call an import through importer(), then read the outcome with feature() or from
// the store's maps.
class LegacyImport : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the template must be a writable string. The
        // blanks in the name put a space into each path the tests use.
        std::string tmpl = (std::filesystem::temp_directory_path() / "legacy import XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        ::setenv("ORVANE_ROOT", (dir_ + "/root").c_str(), 1);
        // No print queues: a server that is not there.
        ::setenv("CUPS_SERVER", "127.0.0.1:9", 1);
        std::filesystem::create_directories(dir_ + "/config/orvane");
        defaults_ = std::make_shared<UserDefaults>("com.orvane.devicemonitor");
        // The store and the importer share this one defaults object, so a test can set or remove
        // the last import time through defaults_ and the importer sees it.
        store_ = std::make_shared<agent::QzFeatureSettingsStore>(defaults_, std::make_shared<NoEffects>());
        store_->loadSettings();
    }
    void TearDown() override {
        // Pending writes must finish first; one that ran later would find its directory gone.
        store_->waitForWrites();
        std::filesystem::remove_all(dir_);
    }

    // Makes a new importer on each call, so a second call in a test plays the next start of the
    // agent. The hooks capture the fixture, not copies of its fields: recorded passwords and fixes
    // add up over several importers, and refuseStore_ is read when a password arrives.
    QzLegacySettingsImport importer() {
        QzLegacySettingsImport::Options o;
        o.storePassword = [this](const security::SecretString& p, const std::string&) -> std::optional<std::string> {
            // A refusal leaves before the password is recorded, so passwords_ lists accepted ones
            // only.
            if (refuseStore_) return std::nullopt;
            passwords_.push_back(std::string(p.view()));
            // The prefix is one character short of a UUID and the index supplies it: the first
            // password gives an identifier ending in E1F0, the second in E1F1. The form holds for
            // the first ten passwords.
            return "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F" + std::to_string(passwords_.size() - 1);
        };
        o.fixHostName = [this](const std::string& uri, const std::optional<std::string>& model) {
            // A missing model is recorded as "-", which keeps it apart from an empty one.
            fixes_.push_back(uri + " " + model.value_or("-"));
        };
        // QX90 is in this set and in the scan set while QX80 is in neither, so the device setup
        // test can tell settings that depend on the model from those given to every favourite.
        o.imageUnloadModels = [] { return std::set<std::string>{"QX90"}; };
        o.helpModels = [] { return std::set<std::string>{}; };
        o.scanModels = [] { return std::set<std::string>{"QX90"}; };
        return QzLegacySettingsImport(*store_, defaults_, o);
    }

    // The parent directories are made here, so callers can name a file in a folder that does not
    // exist yet. ASSERT_TRUE requires a void function and returns from this helper alone.
    static void writePlist(const std::string& path, const Value& v) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(PropertyList::writeFile(path, v, PropertyList::Format::XML));
    }
    // Answers null for an unknown device, for a device value that is no dictionary and for a
    // missing feature alike. The pointer leads into snapshot_, so it holds only until the next
    // call or the next assignment to snapshot_.
    const Value* feature(const std::string& serial, const std::string& name) {
        // Kept in a member because a local snapshot would die on return and take the found value
        // with it.
        snapshot_ = store_->settingsSnapshot();
        const Value* device = snapshot_.find(serial);
        return device && device->dictionary() ? device->dictionary()->find(name) : nullptr;
    }

    std::string dir_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<agent::QzFeatureSettingsStore> store_;
    std::vector<std::string> passwords_;
    std::vector<std::string> fixes_;
    bool refuseStore_ = false;
    Dictionary snapshot_;
};

}  // namespace

// The number 1 and a real boolean are both accepted as the state; 2, "YES" and a record that is no
// dictionary are skipped without holding up their neighbours.
TEST_F(LegacyImport, ScanToComputerRecordsSwitchTheFeatureAndTheFileGoes) {
    const std::string file = paths::userPreferencesFile("com.orvane.workflow.deviceDetails");
    writePlist(file, Value(Dictionary{
                         {"SN1", Value(Dictionary{{"SSMScanHostSubscriptionState", 1}})},
                         {"SN2", Value(Dictionary{{"SSMScanHostSubscriptionState", false}})},
                         {"SN3", Value(Dictionary{{"SSMScanHostSubscriptionState", 2}})},       // not a boolean
                         {"SN4", Value(Dictionary{{"SSMScanHostSubscriptionState", "YES"}})},   // not a boolean
                         {"SN5", Value("not a record")},
                     }));
    // One imported record is enough for true, whatever happened to the others.
    EXPECT_TRUE(importer().importLegacySSMSettings());
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_NE(feature("SN1", "scanToComputerSettings"), nullptr);
    EXPECT_EQ(*feature("SN1", "scanToComputerSettings"), Value(Dictionary{{"scansToComputer", true}}));
    EXPECT_EQ(*feature("SN2", "scanToComputerSettings"), Value(Dictionary{{"scansToComputer", false}}));
    EXPECT_EQ(feature("SN3", "scanToComputerSettings"), nullptr);
    EXPECT_EQ(feature("SN4", "scanToComputerSettings"), nullptr);
    // SN2 has a stored setting but no entry here: a feature that is switched off is saved, not
    // monitored.
    EXPECT_EQ(store_->serialNumberToMonitoredFeaturesMap,
              (std::map<std::string, std::set<std::string>>{{"SN1", {"scanToComputerSettings"}}}));

    // Only invalid records: nothing imported, the file still goes.
    writePlist(file, Value(Dictionary{{"SN6", Value(Dictionary{{"SSMScanHostSubscriptionState", 7}})}}));
    // The result tells whether anything was imported, not whether the file was dealt with.
    EXPECT_FALSE(importer().importLegacySSMSettings());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LegacyImport, FaxRecordsGiveTheirFeatureByTheTable) {
    struct Case {
        const char* name;
        Dictionary record;
        std::optional<Dictionary> expected;  // nullopt: skipped
    };
    const Case cases[] = {
        {"network destination with user",
         Dictionary{{"DFASetting", 1}, {"DFAMode", 1}, {"FolderType", "smb://"}, {"ServerURL", "smb://nas/faxes"},
                    {"User", "anna"}, {"PollingTime", 5}, {"FAXNOTIFICATION", false}, {"TIFFHEADER", 1}},
         Dictionary{{"archivesFaxes", true},
                    {"faxArchiveDestinationURL", "smb://anna@nas/faxes"},
                    {"notifiesOfArchivedFaxes", false},
                    {"addsMetadataToArchivedFaxes", true},
                    {"faxArchiveDestinationRetryTimeInterval", 300.0}}},
        {"archiving off", Dictionary{{"DFASetting", 2}, {"FolderType", "smb://"}}, Dictionary{{"archivesFaxes", false}}},
        {"off by mode", Dictionary{{"DFASetting", 1}, {"DFAMode", 0}}, Dictionary{{"archivesFaxes", false}}},
        {"local folder",
         Dictionary{{"DFASetting", 1}, {"DFAMode", 1}, {"FolderType", "file://localhost"},
                    {"Path", "file://localhost/home/anna/Faxes In"}},
         Dictionary{{"archivesFaxes", true}, {"faxArchiveDestinationURL", "file://localhost/home/anna/Faxes In"}}},
        {"server outside the folder type",
         Dictionary{{"DFASetting", 1}, {"DFAMode", 1}, {"FolderType", "smb://"}, {"ServerURL", "afp://nas/faxes"}},
         std::nullopt},
        {"local path outside the folder type",
         Dictionary{{"DFASetting", 1}, {"DFAMode", 1}, {"FolderType", "file://localhost"}, {"Path", "/home/anna"}},
         std::nullopt},
        {"unknown setting", Dictionary{{"DFASetting", 3}}, std::nullopt},
        {"unknown mode", Dictionary{{"DFASetting", 1}, {"DFAMode", 2}}, std::nullopt},
        {"broken escape",
         Dictionary{{"DFASetting", 1}, {"DFAMode", 1}, {"FolderType", "smb://"}, {"ServerURL", "smb://nas/%zz"}},
         std::nullopt},
    };
    const std::string file = paths::userPreferencesFile("com.orvane.DigitalFaxArchiveSettings");
    Dictionary all;
    int n = 0;
    // Serial numbers come from the position in the table, SN1 for the first case. The checking
    // loop counts again from zero and must walk the table in the same order.
    for (const Case& c : cases) all.set("SN" + std::to_string(++n), Value(c.record));
    writePlist(file, Value(all));
    EXPECT_TRUE(importer().importLegacyDFASettings());
    // Skipped records do not keep the file: five of the nine cases are dropped for good here.
    EXPECT_FALSE(std::filesystem::exists(file));
    n = 0;
    for (const Case& c : cases) {
        const Value* got = feature("SN" + std::to_string(++n), "digitalFaxArchiveSettings");
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_EQ(*got, Value(*c.expected)) << c.name;
    }
    // None of the cases has a Password, so the password store must not have been asked.
    EXPECT_TRUE(passwords_.empty());
    EXPECT_EQ(store_->serialNumberToMonitoredFeaturesMap.size(), 2u);  // the two that archive
}

// A record whose password cannot be stored is held back whole, without a partial import, and tried
// again at the next start.
TEST_F(LegacyImport, FaxPasswordsGoToTheSecretStoreOrTheRecordWaits) {
    const std::string file = paths::userPreferencesFile("com.orvane.DigitalFaxArchiveSettings");
    const Dictionary withPassword{{"DFASetting", 1}, {"DFAMode", 1}, {"FolderType", "smb://"},
                                  {"ServerURL", "smb://nas/faxes"}, {"User", "anna"}, {"Password", "s3cret pw"}};
    writePlist(file, Value(Dictionary{{"SN1", Value(withPassword)},
                                      {"SN2", Value(Dictionary{{"DFASetting", 0}})}}));
    refuseStore_ = true;
    EXPECT_TRUE(importer().importLegacyDFASettings());  // SN2 is in
    EXPECT_EQ(feature("SN1", "digitalFaxArchiveSettings"), nullptr);
    ASSERT_NE(feature("SN2", "digitalFaxArchiveSettings"), nullptr);
    // The refused record stays, alone, readable by the user only.
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries. The mode matters because the
    // file left behind still holds the password in plain text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto left = PropertyList::readFile(file);
    ASSERT_TRUE(left && left->dictionary());
    // The waiting record is unchanged, password included; otherwise the retry would have nothing
    // to store.
    EXPECT_EQ(*left, Value(Dictionary{{"SN1", Value(withPassword)}}));

    // The next start with a working store imports it and the file goes.
    refuseStore_ = false;
    // SN2 left the file in the first run, so this true can come only from SN1.
    EXPECT_TRUE(importer().importLegacyDFASettings());
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_NE(feature("SN1", "digitalFaxArchiveSettings"), nullptr);
    EXPECT_EQ((*feature("SN1", "digitalFaxArchiveSettings"))["faxArchiveDestinationPasswordUUID"],
              Value("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    // One entry after two attempts: the refused one was not recorded.
    EXPECT_EQ(passwords_, std::vector<std::string>{"s3cret pw"});
    // Writes are finished in the background, so both calls come before the file is read.
    store_->writeAll();
    store_->waitForWrites();
    std::ifstream prefs(paths::userPreferencesFile("com.orvane.devicemonitor"));
    const std::string text((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
    // Finding the identifier first proves that the record reached the file; without it, the
    // missing password below would prove nothing.
    EXPECT_NE(text.find("faxArchiveDestinationPasswordUUID"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST_F(LegacyImport, FaxRecordKeysChooseTheirTarget) {
    // An existing unresolved identifier that differs only in case, and an existing device.
    store_->addUnresolvedLegacySettings("Office Printer", "alertSettings", Dictionary{{"displaysAlerts", true}});
    // Plants a lower-case serial number directly, since the import would turn a new one into upper
    // case.
    store_->changeSettingsLocked([](Dictionary& settings, std::optional<Dictionary>&) {
        settings.set("cn42", Value(Dictionary{{"alertSettings", Value(Dictionary{{"displaysAlerts", false}})}}));
    });
    const std::string file = paths::userPreferencesFile("com.orvane.DigitalFaxArchiveSettings");
    const Value off(Dictionary{{"DFASetting", 0}, {"DeviceName", "QX90"}});
    // One key of each kind: a service URI, a serial number the store knows in this spelling, and
    // one it does not know.
    writePlist(file, Value(Dictionary{{"dnssd://office%20printer._ipp._tcp.local./", off},
                                      {"cn42", off},
                                      {"sn7", off}}));
    EXPECT_TRUE(importer().importLegacyDFASettings());
    // Only the URI key asks for a host-name fix, once, with the URI still escaped and the model
    // taken from DeviceName.
    EXPECT_EQ(fixes_, std::vector<std::string>{"dnssd://office%20printer._ipp._tcp.local./ QX90"});
    auto unresolved = store_->unresolvedLegacySettingsSnapshot();
    ASSERT_TRUE(unresolved);
    // The URI's service name decodes to "office printer", which matches the existing identifier
    // without regard to case. The existing spelling wins and no second entry appears.
    EXPECT_EQ(unresolved->keys(), std::vector<std::string>{"Office Printer"});
    EXPECT_TRUE((*unresolved)["Office Printer"].dictionary()->contains("digitalFaxArchiveSettings"));
    // The record turns archiving off, so the feature lands in the disabled set.
    EXPECT_EQ(store_->URIIdentifierToDisabledFeaturesMap["Office Printer"],
              std::set<std::string>{"digitalFaxArchiveSettings"});
    EXPECT_NE(feature("cn42", "digitalFaxArchiveSettings"), nullptr);  // the existing key as it is
    EXPECT_NE(feature("SN7", "digitalFaxArchiveSettings"), nullptr);   // a new one in upper case
    EXPECT_EQ(feature("sn7", "digitalFaxArchiveSettings"), nullptr);
}

TEST_F(LegacyImport, DeviceSetupAppliesThePreferencesToFavouritesOfSetUpModels) {
    // Nothing newer than the stored time: the domains are not touched.
    const std::string setup = paths::systemApplicationSupport() + "/Velstrand/Device Setup";
    std::filesystem::create_directories(setup);
    // The file names mark QX90 and QX80 as set up. QX70 gets no file, so its favourite must be
    // passed over.
    writePlist(setup + "/QX90.plist", Value(Dictionary{}));
    writePlist(setup + "/QX80.plist", Value(Dictionary{}));
    {
        UserDefaults alerts("com.orvane.events.orvanealerts");
        alerts.setObject("QzMCPreferenceDisplayAlertType", 4);       // ignored
        alerts.setObject("QzMCAutomaticallyDisposeBezelAlert", 1);
        alerts.setObject("QzMCPreferenceAutoDisposalAlertType", 2);  // ignored
        alerts.setObject("QzMCAutoDisposalTimeInSeconds", 12);
        alerts.synchronize();
        UserDefaults email("com.orvane.events.emailalerts");
        email.setObject("QzMCEmailRecipients",
                        Value(Array{Value(Dictionary{{"Name", "A"}, {"EmailID", "a@example.org"}}),
                                    Value(Dictionary{{"Name", "B"}, {"EmailID", "b@example.org"}, {"Phone", "1"}}),
                                    Value(Dictionary{{"Name", "C"}}), Value("x")}));
        email.setObject("QzMCPreferenceEnableEmailAlert", true);
        email.synchronize();
        UserDefaults utility("com.orvane.print.QX90.utility");
        utility.setObject("DeviceDiscoveryFavoriteDevices",
                          Value(Array{Value(Dictionary{{"URI", "usb://Orvane/QX90?serial=AB1"}, {"Model", "QX90"},
                                                       {"SerialNumber", "AB1"}}),
                                      Value(Dictionary{{"URI", "ipp://desk.local./ipp"}, {"Model", "QX80"}}),
                                      Value(Dictionary{{"URI", "ipp://other.local./ipp"}, {"Model", "QX70"}})}));
        utility.synchronize();
    }
    // A stored time one hour ahead makes each source older than the last import.
    defaults_->setObject("WZTLastLegacySettingsImportTime", Date::now().seconds + 3600);
    EXPECT_FALSE(importer().importLegacyDeviceSetupSettings());
    EXPECT_FALSE(UserDefaults("com.orvane.events.orvanealerts").objectForKey("QzMCAutoDisposalTimeInSeconds").isNull());

    // Without a stored time, everything counts as newer.
    defaults_->removeObject("WZTLastLegacySettingsImportTime");
    EXPECT_TRUE(importer().importLegacyDeviceSetupSettings());
    // The alert type 4 has no effect and displaysAlerts is true although no key here switches it;
    // the dispose flag 1 becomes true and the 12 seconds carry over.
    const Dictionary alerts{{"displaysAlerts", true}, {"autodismissesAlerts", true}, {"autodismissalTimeInterval", 12}};
    // A recipient needs an EmailID, so "C" and the bare string fall out, and of B's entry only
    // Name and EmailID remain.
    const Dictionary email{
        {"emailAlertRecipients", Value(Array{Value(Dictionary{{"Name", "A"}, {"EmailID", "a@example.org"}}),
                                            Value(Dictionary{{"Name", "B"}, {"EmailID", "b@example.org"}})})},
        {"sendsEmailAlerts", true}};
    // A favourite with a serial number: the tree; QX90 is an image-unload and scan model.
    snapshot_ = store_->settingsSnapshot();
    EXPECT_EQ(snapshot_["AB1"], Value(Dictionary{{"alertSettings", alerts},
                                                 {"emailAlertSettings", email},
                                                 {"imageUnloadSettings", Value(Dictionary{{"unloadsImages", true}})},
                                                 {"scanToComputerSettings",
                                                  Value(Dictionary{{"scansToComputer", true}})}}));
    auto unresolved = store_->unresolvedLegacySettingsSnapshot();
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(unresolved->keys(), std::vector<std::string>{"desk"});
    EXPECT_EQ((*unresolved)["desk"], Value(Dictionary{{"alertSettings", alerts}, {"emailAlertSettings", email}}));
    EXPECT_EQ(store_->serialNumberToMonitoredFeaturesMap["AB1"],
              (std::set<std::string>{"alertSettings", "emailAlertSettings", "imageUnloadSettings",
                                     "scanToComputerSettings"}));
    EXPECT_EQ(store_->URIIdentifierToMonitoredFeaturesMap["desk"],
              (std::set<std::string>{"alertSettings", "emailAlertSettings"}));
    // The legacy keys are gone; the time is kept.
    EXPECT_TRUE(UserDefaults("com.orvane.events.orvanealerts").dictionaryRepresentation().empty());
    EXPECT_TRUE(UserDefaults("com.orvane.events.emailalerts").dictionaryRepresentation().empty());
    // The key was removed before the import, so a positive value means that the import stored it.
    EXPECT_GT(defaults_->doubleForKey("WZTLastLegacySettingsImportTime"), 0);
    // Run again: nothing newer, nothing imported.
    EXPECT_FALSE(importer().importLegacyDeviceSetupSettings());
}

// Switching a feature off must also win over an earlier unresolved setting for the same
// identifier.
TEST_F(LegacyImport, AnOffFeatureOfAURITargetGoesToTheDisabledSet) {
    const std::string setup = paths::systemApplicationSupport() + "/Velstrand/Device Setup";
    writePlist(setup + "/QX80.plist", Value(Dictionary{}));
    UserDefaults alerts("com.orvane.events.orvanealerts");
    alerts.setObject("QzMCShowBezelAlertWhenEventArrives", false);
    alerts.synchronize();
    UserDefaults utility("com.orvane.print.QX90.utility");
    utility.setObject("DeviceDiscoveryFavoriteDevices",
                      Value(Array{Value(Dictionary{{"URI", "ipp://desk.local./ipp"}, {"Model", "QX80"}})}));
    utility.synchronize();
    // Starts with alerts on, so the final false can only come from the import.
    store_->addUnresolvedLegacySettings("desk", "alertSettings", Dictionary{{"displaysAlerts", true}});
    EXPECT_TRUE(importer().importLegacyDeviceSetupSettings());
    EXPECT_EQ(store_->URIIdentifierToDisabledFeaturesMap["desk"], std::set<std::string>{"alertSettings"});
    // Asks with count because operator[] would add an empty entry for "desk".
    EXPECT_EQ(store_->URIIdentifierToMonitoredFeaturesMap.count("desk"), 0u);
    EXPECT_EQ((*store_->unresolvedLegacySettingsSnapshot())["desk"]["alertSettings"],
              Value(Dictionary{{"displaysAlerts", false}}));
}
