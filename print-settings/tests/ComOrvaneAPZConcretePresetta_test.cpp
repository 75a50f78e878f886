// The print-settings object: which printers get one, the object over the fixture plug-ins,
// and its handling of the plug-in's notifications.
#include "print-settings/ComOrvaneAPZConcretePresetta.h"

#include <gtest/gtest.h>

#include "FixturePlugIn.h"
#include "PrintSettingsTestSupport.h"
#include "print-settings/ComOrvaneAPZCalveraConcretePresetta.h"
#include "print-settings/PrintInfo.h"

using namespace testsupport;
using platform::Value;

namespace {

// Turns a fixture's name into its bundle path: "FakeQX90V40" becomes FakeQX90V40.plugin in the
// fixture folder.
std::string plugInPath(const std::string& fixture) {
    return std::string(PRINT_SETTINGS_FIXTURE_BUNDLES) + "/" + fixture + ".plugin";
}

// Runs the object over fixture plug-ins, with queues from FakeQueues in place of a print server.
// plugInLines() writes the PPD lines that point at a plug-in and at the driver bundle made in
// SetUp, queue() puts them into a PPD and registers it, and object() hands that printer to the
// shared factory. What the tests can vary is therefore the PPD text, the plug-in and the resource
// of public names, all of them files in one temporary folder.
class PresettaTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Bundle::allowCodeFolder(PRINT_SETTINGS_FIXTURE_BUNDLES);
        driver = folder / "QX90Driver.bundle";
        // The PPD lines name this bundle, and the object takes the driver name and version from
        // it. The texts "Orvane QX90 Driver" and "4.2.1" are expected again in the tests below.
        writeFile(driver + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.orvane.print.driver.qx90</string>"
                  "<key>CFBundleVersion</key><string>4.2.1</string>"
                  "<key>CFBundleGetInfoString</key><string>Orvane QX90 Driver</string></dict></plist>");
        // Nothing exists at this path until publicNames() writes it. A test that doesn't call that
        // method runs without the resource, and then every driver setting counts as public.
        ComOrvaneAPZConcretePresetta::setLibraryBundlePathForTesting(folder / "OrvanePresetta.bundle");
        PMCreatePrintSettings(&settings);
        PMCreatePageFormat(&format);
    }
    void TearDown() override {
        // The path is static and would outlive the fixture, so it is reset before the temporary
        // folder it names goes away.
        ComOrvaneAPZConcretePresetta::setLibraryBundlePathForTesting("");
        for (PMPrinter p : printers) PMRelease(p);
        PMRelease(settings);
        PMRelease(format);
    }

    // A queue whose PPD has the given manufacturer line and extra lines.
    PMPrinter queue(const std::string& lines, const std::string& manufacturer = "Orvane",
                    std::string* ppdOut = nullptr, bool printerFile = true) {
        // The shared factory lives across tests and keeps its choice for each printer ID, so every
        // queue gets a name of its own.
        const std::string name = uniqueQueue("Presetta");
        std::string text = fixturePPD(lines);
        const std::string from = "*Manufacturer: \"Orvane\"";
        text.replace(text.find(from), from.size(), "*Manufacturer: \"" + manufacturer + "\"");
        const std::string file = "*OVNPrinterFile: \"QX90\"\n";
        // Taking this line out leaves cupsFax alone to decide whether the printer passes the fax
        // rule.
        if (!printerFile) text.erase(text.find(file), file.size());
        const std::string ppd = folder / (name + ".ppd");
        writeFile(ppd, text);
        // Gives the caller the file's path so that it can rewrite the PPD while the queue exists.
        if (ppdOut) *ppdOut = ppd;
        PMPrinter p = queues.add(name, ppd);
        // The fixture keeps the reference and releases it in TearDown; tests must not release what
        // queue() returns.
        printers.push_back(p);
        return p;
    }
    // The path need not exist, which is how the tests describe a printer whose plug-in is missing.
    // The other two entries are fixed and come back later as attributes of the plug-in's context.
    std::string plugInLines(const std::string& path) {
        return "*OVNPresettaPlugInPath: \"" + path + "\"\n*OVNPDELocalizationBundlePath: \"/x/QX90.pde\"\n"
               "*OVNDriverLocalizationBundlePath: \"" + driver + "\"\n";
    }
    // Makes a new queue on each call, while settings and format are shared by all objects of a
    // test. Null means the factory made no object.
    std::shared_ptr<ComOrvaneAPZConcretePresetta> object(const std::string& fixture) {
        return ComOrvaneAPZConcretePresettaFactory::sharedFactory().presettaWithPrinter(
            queue(plugInLines(plugInPath(fixture))), settings, format);
    }
    // Writes both parts of the library bundle: the Info.plist that gives it version 7, and the
    // list of public names. A second call replaces the list, also under an object that is already
    // in use.
    void publicNames(const std::string& plist) {
        writeFile(folder / "OrvanePresetta.bundle/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.orvane.print.OrvanePresetta</string><key>CFBundleVersion</key><string>7</string></dict></plist>");
        writeFile(folder / "OrvanePresetta.bundle/Contents/Resources/PZPublicSettingNames.plist", plist);
    }

    // Declared first and so destroyed last, after the queues whose PPDs lie in it.
    TempFolder folder;
    FakeQueues queues;
    std::string driver;
    std::vector<PMPrinter> printers;
    PMPrintSettings settings = nullptr;
    PMPageFormat format = nullptr;
};

TEST_F(PresettaTest, WhichPrintersGetAnObject) {
    auto& factory = ComOrvaneAPZConcretePresettaFactory::sharedFactory();
    const std::string v30 = plugInLines(plugInPath("FakeQX90V30"));
    struct Row {
        const char* name;
        std::string manufacturer, lines;
        bool printerFile;
        bool applicable;
    } rows[] = {
        {"the maker's printer", "Orvane", v30, true, true},
        {"manufacturer in another case", "orvane", v30, true, false},
        {"neither OVNPrinterFile nor cupsFax", "Orvane", v30, false, true},
        {"cupsFax false", "Orvane", v30 + "*cupsFax: \"false\"\n", false, false},
        {"cupsFax TRUE", "Orvane", v30 + "*cupsFax: \"TRUE\"\n", false, true},
        {"cupsFax false beside OVNPrinterFile", "Orvane", v30 + "*cupsFax: \"false\"\n", true, true},
        {"no plug-in", "Orvane", plugInLines(folder / "missing.plugin"), true, false},
        {"a version-20 plug-in", "Orvane", plugInLines(plugInPath("FakeQX90V20")), true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The null only skips the PPD path, to reach the last argument.
        EXPECT_EQ(factory.isRegisteredClassForPrinter(queue(r.lines, r.manufacturer, nullptr, r.printerFile)),
                  r.applicable);
    }
    // No printer is a plain "no" and not an error.
    EXPECT_FALSE(factory.isRegisteredClassForPrinter(nullptr));
}

TEST_F(PresettaTest, UnchosenPrinterIsAskedAgainAndAChosenOneStaysChosen) {
    auto& factory = ComOrvaneAPZConcretePresettaFactory::sharedFactory();
    // The PPD names a plug-in that doesn't exist yet; the symlink made further down supplies it
    // under the same path.
    const std::string link = folder / "Later.plugin";
    std::string ppd;
    PMPrinter p = queue(plugInLines(link), "Orvane", &ppd);
    EXPECT_FALSE(factory.isRegisteredClassForPrinter(p));
    std::filesystem::create_directory_symlink(plugInPath("FakeQX90V40"), link);
    // A refusal is not remembered: the same printer is examined again and passes once its plug-in
    // is there.
    EXPECT_TRUE(factory.isRegisteredClassForPrinter(p));
    EXPECT_EQ(factory.chosenVariant(PMPrinterGetID(p)), "ComOrvaneAPZCalveraConcretePresetta");
    std::string body = readFile(ppd);
    // 23 is the length of the text being replaced, from the asterisk to the closing quote.
    body.replace(body.find("*Manufacturer: \"Orvane\""), 23, "*Manufacturer: \"Other\"");
    writeFile(ppd, body);
    // With another maker in its PPD a new printer would be refused. This one was already chosen,
    // and the factory stands by that.
    EXPECT_TRUE(factory.isRegisteredClassForPrinter(p));
}

TEST_F(PresettaTest, VersionTwentyIsApplicableButMakesNoObject) {
    // The table above counts this plug-in as applicable, yet there is no object for it. A yes from
    // isRegisteredClassForPrinter() therefore doesn't spare a caller the null check.
    EXPECT_EQ(object("FakeQX90V20"), nullptr);
    EXPECT_EQ(ComOrvaneAPZConcretePresettaFactory::sharedFactory().presettaWithPrinter(nullptr, settings, format),
              nullptr);
}

TEST_F(PresettaTest, ObjectOverEachObjectVersion) {
    // One body serves all three plug-in versions, so a difference between them must not show in
    // what the object reports, saves or restores here.
    for (const char* fixture : {"FakeQX90V30", "FakeQX90V40", "FakeQX90V50"}) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = object(fixture);
        ASSERT_NE(o, nullptr);
        const Value all = platform::Array{"OVNPaperType",      "OVNBorderless",     "OVNPrintQuality",
                                          "QzColorSyncProfile", "QzPageOrientation", "OVNPaperInfo",
                                          "OVNPaperSource",     "OVNDarkness",       "OVNJobLabel",
                                          "OVNSpeed",           "PZColorMatchingMode"};
        EXPECT_EQ(o->driverSettingNames(), all);
        EXPECT_EQ(o->supportedSettingNames(), all) << "without the resource every name is public";
        EXPECT_EQ(o->driverName(), Value("Orvane QX90 Driver"));
        EXPECT_EQ(o->driverVersion(), Value("4.2.1"));
        auto* context = o->interactionProvider()->context().get();
        // The driver bundle's path is given out as a file URL, while the next attribute keeps the
        // path just as the PPD has it.
        EXPECT_EQ(context->attributeForKey(kPZPMPathKey), Value("file://" + driver));
        EXPECT_EQ(context->attributeForKey(kPZPDEPathKey), Value("/x/QX90.pde"));
        EXPECT_EQ(context->attributeForKey(kPZPrintModelNameKey), Value("Orvane QX90"));

        f.resetLog();
        // With no output asked for the call succeeds without turning to the plug-in, as the empty
        // log shows.
        EXPECT_TRUE(o->getPrintSettingsCopy(nullptr, nullptr));
        EXPECT_EQ(f.log(), "") << "nothing saved";
        PMPrintSettings s = nullptr;
        PMPageFormat pf = nullptr;
        // Both copies now belong to the test.
        ASSERT_TRUE(o->getPrintSettingsCopy(&s, &pf));
        EXPECT_TRUE(s && pf);
        PMRelease(s);
        PMRelease(pf);
        f.setSwitch("FailSave", 1);
        // A marker that is neither null nor a real object. If the failing call wrote anything to
        // the output, even null, the comparison would show it. It must never be used or released.
        s = reinterpret_cast<PMPrintSettings>(1);
        EXPECT_FALSE(o->getPrintSettingsCopy(&s, nullptr));
        EXPECT_EQ(s, reinterpret_cast<PMPrintSettings>(1)) << "no copy without a save";
        f.setSwitch("FailSave", 0);

        f.resetLog();
        EXPECT_TRUE(o->updateFromPrintSettings(nullptr, format));
        // The fixtures log the restore under two different names, so either one will do.
        EXPECT_TRUE(f.loggedPrefix("PZRestoreSettings page format only") ||
                    f.loggedPrefix("restoreSettingsAndReturnError page format only"))
            << f.log();

        // Leaves four entries in the held settings, three starting with "qz" in mixed case and one
        // without. None of them survives the update below.
        PMPrintSettingsSetValue(context->printSettings(), "qzA", 1);
        PMPrintSettingsSetValue(context->printSettings(), "QZb", 1);
        PMPrintSettingsSetValue(context->printSettings(), "Qzc", 1);
        PMPrintSettingsSetValue(context->printSettings(), "keep", 1);
        PMPrintSettings given = nullptr;
        PMCreatePrintSettings(&given);
        PMPrintSettingsSetValue(given, "copies", 2);
        f.setSwitch("FailRestore", 1);
        platform::Error error;
        EXPECT_FALSE(o->updateFromPrintSettings(given, nullptr, &error));
        EXPECT_EQ(error.domain(), "com.orvane.Presetta");
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.userInfo(), (platform::Dictionary{{"reason", "refused"}}));
        // The given settings replace the held ones as a whole, and they stay in place although the
        // plug-in refused them. A caller that gets false can't count on the old settings still
        // being there.
        const platform::Dictionary* held = PMPrintSettingsGetDictionary(context->printSettings());
        EXPECT_EQ(held->keys(), (std::vector<std::string>{"copies"}));
        f.setSwitch("FailRestore", 0);
        // The same error object is passed again on purpose: its code goes from -1 back to 0, so a
        // success clears what an earlier failure left in it.
        EXPECT_TRUE(o->updateFromPrintSettings(given, nullptr, &error));
        EXPECT_EQ(error.code(), 0);
        PMRelease(given);
    }
}

TEST_F(PresettaTest, SettingGroupsDepthFirst) {
    auto v50 = object("FakeQX90V50");
    ASSERT_NE(v50, nullptr);
    EXPECT_EQ(v50->topLevelSettingGroupNames(), Value(platform::Array{"General"}));
    auto top = v50->topLevelSettingGroups();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->type(), 1u);
    EXPECT_EQ(top[0]->subGroupNames(), (std::vector<std::string>{"Paper", "Quality"}));
    // The lookup by name and the list of top groups give the same object, so groups can be
    // compared by pointer.
    EXPECT_EQ(v50->settingGroupForName("General"), top[0]);
    // This group sits two levels down, under General and then Paper, and the search by name still
    // finds it.
    ComOrvaneAPZConcreteSettingGroup* edges = v50->settingGroupForName("Edges");
    ASSERT_NE(edges, nullptr);
    EXPECT_EQ(edges->settingNames(), std::vector<std::string>{"OVNBorderless"});
    EXPECT_EQ(edges->humanReadableName(), Value("Edges settings"));
    EXPECT_EQ(v50->settingGroupForName("Paper")->subGroupForName("Edges"), edges);
    ASSERT_NE(v50->settingGroupForName("Quality"), nullptr) << "a group listing itself ends the tree";
    // The group exists but its reference to itself is dropped; following it would never end.
    EXPECT_EQ(v50->settingGroupForName("Quality")->subGroupForName("Quality"), nullptr);
    EXPECT_EQ(v50->settingGroupForName("Missing"), nullptr);
    auto v40 = object("FakeQX90V40");
    ASSERT_NE(v40, nullptr);
    // A plug-in without groups is no error: the names are null, the list is empty and each lookup
    // gives null.
    EXPECT_TRUE(v40->topLevelSettingGroupNames().isNull());
    EXPECT_TRUE(v40->topLevelSettingGroups().empty());
    EXPECT_EQ(v40->settingGroupForName("General"), nullptr);
}

TEST_F(PresettaTest, PublicNamesFromTheResource) {
    // The only public name is one the driver doesn't have. The outcome is a null value and not an
    // empty array, which callers must allow for.
    publicNames("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>Nothing</string></array></plist>");
    auto o = object("FakeQX90V40");
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->supportedSettingNames().isNull());
    ASSERT_NE(o->settingForName("OVNPaperType"), nullptr) << "every driver setting is served";
    // The second request returns the object made by the first, so a setting keeps one identity for
    // as long as callers compare it.
    EXPECT_EQ(o->settingForName("OVNPaperType"), o->settingForName("OVNPaperType"));
    EXPECT_EQ(o->settingForName("Unknown"), nullptr);
    // Replaces the list while the object is alive, with quality first. The result puts the paper
    // type first, as the driver does.
    publicNames("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>OVNPrintQuality</string>"
                "<string>OVNPaperType</string></array></plist>");
    EXPECT_EQ(o->supportedSettingNames(), Value(platform::Array{"OVNPaperType", "OVNPrintQuality"}))
        << "computed again, in the driver's order";
    // The number is the CFBundleVersion that publicNames() writes.
    EXPECT_EQ(ComOrvanePZPresetta::version(), 7);
}

TEST_F(PresettaTest, PrintInformationInAndOut) {
    PMPrinter p = queue(plugInLines(plugInPath("FakeQX90V40")));
    PrintInfo in;
    // The printer is what makes the difference: the empty PrintInfo further down gives no object.
    ASSERT_TRUE(in.setPrinter(p));
    PMPrintSettingsSetValue(in.com_orvane_PZPMPrintSettings(), "copies", 3);
    auto o = ComOrvanePZPresetta::presettaWithPrintInfo(in);
    ASSERT_NE(o, nullptr);
    auto out = o->printInfo();
    ASSERT_NE(out, nullptr);
    // Compared by ID, so it doesn't matter whether both sides hold the same reference.
    EXPECT_EQ(PMPrinterGetID(out->com_orvane_PZPMPrinter()), PMPrinterGetID(p));
    Value copies;
    PMPrintSettingsGetValue(out->com_orvane_PZPMPrintSettings(), "copies", &copies);
    EXPECT_EQ(copies, Value(3));
    EXPECT_NE(out->com_orvane_PZPMPrintSettings(), in.com_orvane_PZPMPrintSettings()) << "copies, not the same objects";
    PrintInfo none;
    EXPECT_EQ(ComOrvanePZPresetta::presettaWithPrintInfo(none), nullptr);
    auto* concrete = dynamic_cast<ComOrvaneAPZConcretePresetta*>(o.get());
    const std::string d = concrete->description();
    // Each entry of the description is a line that starts with a tab and ends with a semicolon.
    EXPECT_NE(d.find("\tPrinter name: " + PMPrinterGetName(p) + ";\n"), std::string::npos) << d;
    EXPECT_NE(d.find("\tNames of supported settings: "), std::string::npos) << d;
}

TEST_F(PresettaTest, AvailabilityByPrinterName) {
    PMPrinter p = queue(plugInLines(plugInPath("FakeQX90V30")));
    // Takes the printer's name and not its ID. An unknown or empty name is answered with false.
    EXPECT_TRUE(ComOrvanePZPresetta::isAvailableForPrinterWithName(PMPrinterGetName(p)));
    EXPECT_FALSE(ComOrvanePZPresetta::isAvailableForPrinterWithName("No such printer"));
    EXPECT_FALSE(ComOrvanePZPresetta::isAvailableForPrinterWithName(""));
    EXPECT_EQ(ComOrvanePZPresetta::frameworkVersion(), 580);
}

// A delegate that answers what a row asks of it and records its calls.
class Delegate : public ComOrvaneIPZPresettaDelegate {
public:
    // Returns a field, so one delegate can be given more operations in the middle of a test.
    RespondsTo respondsTo() const override { return responds; }
    bool presettaShouldChangeSetting(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting* s, const PZValuePtr& value,
                                     const PZValuePtr& newValue, const std::vector<std::string>& affected,
                                     const std::map<std::string, PZValuePtr>& before,
                                     const std::map<std::string, PZValuePtr>& after) override {
        // Calls pile up in order, with "-" for a null object, while the three lines below keep
        // only the details of the latest question.
        calls.push_back("shouldChange " + (s ? s->name() : std::string("-")) + " " + (value ? value->name() : "-") +
                        "->" + (newValue ? newValue->name() : "-"));
        lastAffected = affected;
        lastBefore.clear();
        // Writes one entry per setting, such as "OVNPaperType=Matte->Glossy". A name missing from
        // the new values would make at() throw.
        for (const auto& [name, v] : before) lastBefore.push_back(name + "=" + v->name() + "->" + after.at(name)->name());
        return answer;
    }
    void presettaSettingsDidChange(ComOrvanePZPresetta*, const std::vector<ComOrvaneAPZConcreteSetting*>& s) override {
        std::string line = "didChange";
        for (auto* x : s) line += " " + x->name();
        calls.push_back(line);
    }
    void presettaPresentValidationError(ComOrvanePZPresetta*, platform::Error& e) override {
        calls.push_back("present");
        // Plays the user who picks a button: the option is an index into the choices, and the
        // recovery runs before this method returns. An error without an attempter is just
        // recorded.
        if (e.recoveryAttempter()) e.recoveryAttempter()->attemptRecovery(e, option);
    }
    bool presettaWillChangeSettingWithName(ComOrvanePZPresetta*, const std::string& s, const std::string& v) override {
        calls.push_back("willChangeName " + s + "=" + v);
        return nameAnswer;
    }
    bool presettaWillChangeSetting(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting* s, const PZValuePtr& v) override {
        calls.push_back("willChange " + s->name() + "=" + v->name());
        return answer;
    }
    RespondsTo responds;
    std::vector<std::string> calls, lastAffected, lastBefore;
    // By default the name question gets a yes and the object questions get a no, so a test can
    // tell which of them decided.
    bool answer = false, nameAnswer = true;
    long long option = 0;
};

TEST_F(PresettaTest, PlugInNotifications) {
    // OVNBorderless is left out of the public names. The notifications below mention it to show
    // that it is filtered out.
    publicNames("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>OVNPaperType</string>"
                "<string>OVNPrintQuality</string></array></plist>");
    auto o = object("FakeQX90V40");
    ASSERT_NE(o, nullptr);
    const platform::Dictionary shouldChange{
        {"PZNotificationInfoSettingName", "OVNPaperType"},
        {"PZNotificationInfoSettingValueName", "Matte"},
        {"PZNotificationInfoNewValueName", "Glossy"},
        {"PZNotificationInfoSettingNames", platform::Array{"OVNBorderless", "OVNPrintQuality", "OVNPaperType"}},
        {"PZNotificationInfoValueNames", platform::Dictionary{{"OVNPrintQuality", "Best"}, {"OVNPaperType", "Matte"}}},
        {"PZNotificationInfoNewValueNames",
         platform::Dictionary{{"OVNPrintQuality", "Normal"}, {"OVNPaperType", "Glossy"}}},
    };
    // This delegate has no flag raised yet. The change is then allowed without a call, so silence
    // counts as consent.
    Delegate d;
    o->setDelegate(&d);
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameShouldChangeSetting", shouldChange), Value(true))
        << "a delegate without the operation is not asked";
    d.responds.shouldChangeSetting = d.responds.settingsDidChange = d.responds.presentValidationError = true;
    d.responds.willChangeSettingWithName = d.responds.willChangeSetting = true;
    // Handed over again after its flags changed, so the object sees the new ones even if it reads
    // them just once, when the delegate is set.
    o->setDelegate(&d);
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameShouldChangeSetting", shouldChange), Value(false));
    EXPECT_EQ(d.lastAffected, (std::vector<std::string>{"OVNPrintQuality", "OVNPaperType"})) << "supported, in order";
    EXPECT_EQ(d.calls.back(), "shouldChange OVNPaperType Matte->Glossy") << "the setting's own value objects";
    EXPECT_EQ(d.lastBefore, (std::vector<std::string>{"OVNPaperType=Matte->Glossy", "OVNPrintQuality=Best->Normal"}));
    // Without the new value's name there is nothing to put to the delegate, and the change is
    // allowed.
    platform::Dictionary missing = shouldChange;
    missing.erase("PZNotificationInfoNewValueName");
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameShouldChangeSetting", missing), Value(true));
    // The only affected setting is not public, so the delegate isn't bothered with it either.
    platform::Dictionary nonPublic = shouldChange;
    nonPublic.set("PZNotificationInfoSettingNames", platform::Array{"OVNBorderless"});
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameShouldChangeSetting", nonPublic), Value(true));
    // Still one call in total. The delegate would have said no, so both answers of true above came
    // about without it.
    EXPECT_EQ(d.calls.size(), 1u);
    // The attribute form of the values.
    const platform::Dictionary byAttributes{
        {"PZNotificationInfoSettingName", "OVNPaperType"},
        {"PZNotificationInfoValueAttributes", platform::Dictionary{{"PZCodeName", "Matte"}}},
        {"PZNotificationInfoNewValueAttributes", platform::Dictionary{{"PZCodeName", "Glossy"}}},
        {"PZNotificationInfoSettingValues",
         platform::Dictionary{{"OVNPaperType", platform::Dictionary{{"PZCodeName", "Matte"}}}}},
        {"PZNotificationInfoNewSettingValues",
         platform::Dictionary{{"OVNPaperType", platform::Dictionary{{"PZCodeName", "Glossy"}}}}},
    };
    // Set to yes here, so the answer alone can't tell a delegate's consent from the default. The
    // call count of 2 below does that.
    d.answer = true;
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameShouldChangeSetting", byAttributes), Value(true));
    EXPECT_EQ(d.lastAffected, std::vector<std::string>{"OVNPaperType"}) << "names from the values before";
    EXPECT_EQ(d.calls.size(), 2u);
    // Reads as "-", then "->", then "-": both values are null. The delegate is asked all the same,
    // with empty maps of old and new values.
    EXPECT_EQ(d.calls.back(), "shouldChange OVNPaperType -->-")
        << "a version-40 setting makes no value from attributes";
    EXPECT_TRUE(d.lastBefore.empty());
    d.answer = false;

    d.calls.clear();
    o->handlePlugInNotificationWithName(
        "PZNotificationNameDidChangeSetting",
        platform::Dictionary{{"PZNotificationInfoSettingNames", platform::Array{"OVNPrintQuality", "OVNBorderless",
                                                                                 "OVNPaperType"}}});
    o->handlePlugInNotificationWithName("PZNotificationNameDidChangeAttributes",
                                        platform::Dictionary{{"OVNPaperType", platform::Dictionary{{"a", 1}}}});
    // The public names are kept in the order the plug-in sent them, quality first. In the second
    // notification the dictionary's keys name the settings.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"didChange OVNPrintQuality OVNPaperType", "didChange OVNPaperType"}));
    EXPECT_EQ(o->settingForName("OVNPaperType")->cachedAttributeForKey("a").plain().isNull(), true)
        << "a record without value or setting attributes changes nothing";

    d.calls.clear();
    const platform::Dictionary approval{{"PZNotificationInfoDescriptionText", "Borderless needs glossy paper"},
                                        {"PZNotificationInfoInformativeText", "Change the paper?"},
                                        {"PZNotificationInfoOptions", platform::Array{"Change", "Cancel"}}};
    // The delegate picks option 0, "Change", which counts as approval. Option 1, "Cancel", makes
    // the next answer false.
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameChangeSettingApproval", approval), Value(true));
    d.option = 1;
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameChangeSettingApproval", approval), Value(false));
    // The option is still 1 here, so the true doesn't come from the choice. The delegate was
    // nevertheless called, which makes three calls in all.
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameChangeSettingApproval", platform::Dictionary{}),
              Value(true))
        << "without a description: shown, then YES";
    EXPECT_EQ(d.calls.size(), 3u);

    d.calls.clear();
    const platform::Dictionary will{{"PZNotificationInfoSettingName", "OVNPaperType"},
                                    {"PZNotificationInfoSettingValueName", "Glossy"}};
    // There are two forms of this question, first by name and then with objects. A no to the first
    // ends the matter.
    d.nameAnswer = false;
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameWillChangeSetting", will), Value(false));
    EXPECT_EQ(d.calls, (std::vector<std::string>{"willChangeName OVNPaperType=Glossy"})) << "the object form is skipped";
    d.nameAnswer = true;
    // The name form now agrees, and the no comes from the object form, whose answer was set back
    // to false above.
    EXPECT_EQ(o->handlePlugInNotificationWithName("PZNotificationNameWillChangeSetting", will), Value(false));
    EXPECT_EQ(d.calls.back(), "willChange OVNPaperType=Glossy") << "the setting's value object";
    // An unknown notification gives a null value, which a caller can tell apart from a refusal.
    EXPECT_TRUE(o->handlePlugInNotificationWithName("PZNotificationNameUnknown", will).isNull());
}

}  // namespace
