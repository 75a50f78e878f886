// Interaction contexts: mapping type, where attributes live, the PPD and the colour matching mode.
#include "print-settings/ComOrvaneAPZInteractionContext.h"

#include <gtest/gtest.h>

#include <map>

#include "DialogHost.h"
#include "PrintSettingsTestSupport.h"

using namespace testsupport;
using platform::Value;

namespace {

// Gives each test a queue with a PPD, plus print settings and a page format of its own, so changes
// to them do not carry over to the next test.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ppd = folder / "context.ppd";
        // The PPD is written before the queue is added with its path, so the printer has a
        // readable file from the start.
        writeFile(ppd, fixturePPD());
        printer = queues.add(uniqueQueue("Context"), ppd);
        PMCreatePrintSettings(&settings);
        PMCreatePageFormat(&format);
    }
    void TearDown() override {
        // The look-up replacement is static and would outlast the test that installed it. Passing
        // null here removes it, also after a failed assertion, since TearDown still runs.
        ComOrvaneAPZInteractionContext::setPrintCoreFunctionLookupForTesting(nullptr);
        PMRelease(printer);
        PMRelease(settings);
        PMRelease(format);
    }
    // Builds a context from the current state of the fixture's objects, so a test must change
    // settings before calling this. The flag chooses between an own attribute container and the
    // print session.
    std::shared_ptr<ComOrvaneAPZPMObjectsInteractionContext> own(bool container) {
        return ComOrvaneAPZPMObjectsInteractionContext::interactionContextWithPrinter(printer, settings, format,
                                                                                      container);
    }

    TempFolder folder;
    FakeQueues queues;
    std::string ppd;
    PMPrinter printer = nullptr;
    PMPrintSettings settings = nullptr;
    PMPageFormat format = nullptr;
};

TEST_F(ContextTest, PlugInSeesMappingTypeOneAndCallerGetsItsOwnBack) {
    // Row "two" traced: the caller sets 2, the context's settings show 1, the context remembers 2,
    // and a copy handed out carries 2 again. An absent key stays absent throughout and is
    // remembered as 0.
    struct Row {
        const char* name;
        Value given;          // the caller's mapping type; null: key absent
        Value inContext;      // what the plug-in sees
        std::int32_t stored;  // pageToPaperMappingType
        Value handedBack;     // in copies handed out
    } rows[] = {
        {"absent", Value(), Value(), 0, Value()},
        {"two", 2, 1, 2, 2},
        {"one", 1, 1, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PMPrintSettingsSetValue(settings, kPZPageToPaperMappingTypeKey, r.given);
        // A new context is made for each row, because the mapping type is taken over when the
        // context is created.
        auto c = own(true);
        ASSERT_NE(c, nullptr);
        Value v;
        PMPrintSettingsGetValue(c->printSettings(), kPZPageToPaperMappingTypeKey, &v);
        EXPECT_EQ(v, r.inContext);
        EXPECT_EQ(c->pageToPaperMappingType(), r.stored);
        PMPrintSettings out = nullptr;
        PMCreatePrintSettings(&out);
        // copyPrintSettings fills an object that the caller made, and this is where the remembered
        // mapping type is put back.
        ASSERT_TRUE(c->copyPrintSettings(out));
        Value back;
        PMPrintSettingsGetValue(out, kPZPageToPaperMappingTypeKey, &back);
        EXPECT_EQ(back, r.handedBack);
        PMRelease(out);
    }
    // The context keeps copies: later changes of the caller's objects do not reach it.
    auto c = own(true);
    // Set after the context was made, so the key must be missing from the context's own settings.
    PMPrintSettingsSetValue(settings, "copies", 9);
    Value copies;
    EXPECT_EQ(PMPrintSettingsGetValue(c->printSettings(), "copies", &copies), kPMKeyNotFound);
    EXPECT_NE(c->printSettings(), settings);
    EXPECT_NE(c->pageFormat(), format);
}

TEST_F(ContextTest, AttributesInOwnContainerOrInTheSession) {
    auto withContainer = own(true);
    auto inSession = own(false);
    ASSERT_TRUE(withContainer && inSession);
    EXPECT_TRUE(withContainer->usesCustomAttributesContainer());
    EXPECT_FALSE(inSession->usesCustomAttributesContainer());
    // The same calls run against both kinds of storage and must behave alike. Where the data
    // really went is checked after the loop.
    for (auto& c : {withContainer, inSession}) {
        EXPECT_TRUE(c->setBoolAttribute(true, "PZ_IsPDEContext"));
        EXPECT_TRUE(c->setIntAttribute(580, "PZFrameworkVersion"));
        EXPECT_TRUE(c->setPointerAttribute(0xfeedu, "Token"));
        const std::string path = "/x/QX90.pde";
        // The string is passed by pointer so that null can be told from an empty string. Null is
        // refused, and the path stored just before stays in place, as the later read shows.
        EXPECT_TRUE(c->setStringAttribute(&path, kPZPDEPathKey));
        EXPECT_FALSE(c->setStringAttribute(nullptr, kPZPDEPathKey));
        // A null value and an empty key are both refused and store nothing.
        EXPECT_FALSE(c->setAttribute(Value(), "Null"));
        EXPECT_FALSE(c->setAttribute(1, ""));
        EXPECT_EQ(c->attributeForKey("PZ_IsPDEContext"), Value(true));
        EXPECT_EQ(c->attributeForKey("PZFrameworkVersion"), Value(580));
        EXPECT_EQ(c->attributeForKey("Token"), Value(0xfeed));
        EXPECT_EQ(c->attributeForKey(kPZPDEPathKey), Value("/x/QX90.pde"));
        EXPECT_TRUE(c->attributeForKey("Missing").isNull());
        EXPECT_TRUE(c->attributeForKey("").isNull());
    }
    Value v;
    // With its own container the context leaves the print session without the key; the context
    // that uses the session puts it there for others to read.
    EXPECT_EQ(PMSessionGetDataFromSession(withContainer->printSession(), "PZFrameworkVersion", &v), kPMKeyNotFound);
    ASSERT_EQ(PMSessionGetDataFromSession(inSession->printSession(), "PZFrameworkVersion", &v), kPMNoError);
    EXPECT_EQ(v, Value(580));
    // Four attributes were accepted: the flag, the version, the token and the path. The refused
    // calls added no entry.
    EXPECT_EQ(withContainer->attributes()->size(), 4u);
    EXPECT_EQ(inSession->attributes(), nullptr);
}

TEST_F(ContextTest, ContextWithoutObjects) {
    // The missing print settings are enough to leave the whole context without objects. Even
    // printer() is null although a printer was passed, but the context itself is still created.
    auto c = ComOrvaneAPZPMObjectsInteractionContext::interactionContextWithPrinter(printer, nullptr, format, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->printSession(), nullptr);
    EXPECT_EQ(c->printer(), nullptr);
    EXPECT_EQ(c->printSettings(), nullptr);
    EXPECT_FALSE(c->setBoolAttribute(true, "Anything")) << "no session to hold it";
    EXPECT_TRUE(c->attributeForKey("Anything").isNull());
    EXPECT_EQ(c->PPDFile(), nullptr);
    EXPECT_FALSE(c->copyPrintSettings(settings));
    EXPECT_FALSE(c->colorMatchingMode());
}

TEST_F(ContextTest, DialogContextWritesTheDialogsSession) {
    DialogHost host(printer, "");
    auto info = ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(&host, "/x/QX90.pde");
    auto c = ComOrvaneAPZPDEInteractionContext::interactionContextWithHostInfo(info, false);
    ASSERT_NE(c, nullptr);
    // The dialog context works on the host's own objects, unlike the other kind, which copies what
    // it is given.
    EXPECT_EQ(c->printSession(), host.printSession());
    EXPECT_EQ(c->printSettings(), host.printSettings());
    Value v;
    // Nothing in the test set this key, so creating the context did.
    ASSERT_EQ(PMSessionGetDataFromSession(host.printSession(), kPZIsPDEContextKey, &v), kPMNoError);
    EXPECT_EQ(v, Value(true));
    EXPECT_TRUE(c->setIntAttribute(580, "PZFrameworkVersion"));
    ASSERT_EQ(PMSessionGetDataFromSession(host.printSession(), "PZFrameworkVersion", &v), kPMNoError);
    // A dialog context refuses to hand out copies, even though it has settings and a format.
    EXPECT_FALSE(c->copyPrintSettings(settings));
    EXPECT_FALSE(c->copyPageFormat(format));
    // With its own container the dialog's session stays untouched.
    DialogHost other(printer, "");
    auto own = ComOrvaneAPZPDEInteractionContext::interactionContextWithHostInfo(
        ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(&other, "/x/QX90.pde"), true);
    // The mark is still set on creation, but it is kept in the context's container.
    EXPECT_EQ(own->attributeForKey(kPZIsPDEContextKey), Value(true));
    EXPECT_EQ(PMSessionGetDataFromSession(other.printSession(), kPZIsPDEContextKey, &v), kPMKeyNotFound);
}

TEST_F(ContextTest, PPDOfTheDialogOrOfItsPrinter) {
    // Both hosts use the same printer, whose queue has a PPD. They differ in whether the dialog
    // brings one itself.
    DialogHost withPPD(printer, ppd);
    DialogHost withoutPPD(printer, "");
    auto a = ComOrvaneAPZPDEInteractionContext::interactionContextWithHostInfo(
        ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(&withPPD, "/x.pde"), true);
    auto b = ComOrvaneAPZPDEInteractionContext::interactionContextWithHostInfo(
        ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(&withoutPPD, "/x.pde"), true);
    // The dialog's PPD is handed on as the same pointer, not opened again.
    EXPECT_EQ(a->PPDFile(), withPPD.ppdFile());
    // The dialog has none here, so the context opens the one of the printer's queue.
    ASSERT_NE(b->PPDFile(), nullptr);
    EXPECT_STREQ(reinterpret_cast<ppd_file_t*>(b->PPDFile())->modelname, "Orvane QX90");
    EXPECT_EQ(b->PPDFile(), b->PPDFile()) << "opened once";
}

TEST_F(ContextTest, PPDOpeningIsRetried) {
    // The queue is registered with a path at which no file exists yet, so the first attempt to
    // open it must fail.
    const std::string later = folder / "later.ppd";
    const std::string queue = uniqueQueue("Later");
    PMPrinter p = queues.add(queue, later);
    // TearDown releases the fixture's own three objects, so this extra printer needs a holder of
    // its own.
    Released r{p};
    auto c = ComOrvaneAPZPMObjectsInteractionContext::interactionContextWithPrinter(p, settings, format, true);
    // A failed opening must not be remembered: the same context finds the file as soon as it has
    // been written. A successful opening, by contrast, is kept.
    EXPECT_EQ(c->PPDFile(), nullptr);
    writeFile(later, fixturePPD());
    EXPECT_NE(c->PPDFile(), nullptr);
}

TEST_F(ContextTest, ColorMatchingModeThroughTheLookUpTable) {
    auto c = own(true);
    ASSERT_EQ(c->colorMatchingMode(), std::optional<std::string>("vendor"));
    EXPECT_TRUE(c->setColorMatchingMode("application"));
    EXPECT_EQ(c->colorMatchingMode(), std::optional<std::string>("application"));
    // An unknown mode is refused and "application" stays in force, which the check near the end
    // relies on.
    EXPECT_FALSE(c->setColorMatchingMode("sideways"));

    std::map<std::string, int> asked;
    // From here the look-up finds no function and counts the requests by name. It takes effect
    // although the real functions were already used, so installing it must drop what was found
    // before.
    ComOrvaneAPZInteractionContext::setPrintCoreFunctionLookupForTesting([&](const char* name) -> void* {
        ++asked[name];
        return nullptr;
    });
    EXPECT_FALSE(c->colorMatchingMode());
    EXPECT_FALSE(c->setColorMatchingMode("vendor"));
    // The second round of calls fails as well, but must not ask the look-up again; the counts
    // below stay at 1.
    EXPECT_FALSE(c->colorMatchingMode());
    EXPECT_FALSE(c->setColorMatchingMode("vendor"));
    Value mode;
    // The mode is read straight from the settings, because the getter has no function to call any
    // more.
    PMPrintSettingsGetValue(c->printSettings(), kPMColorMatchingModeKey, &mode);
    EXPECT_EQ(mode, Value("application")) << "setting without the function changes nothing";
    EXPECT_EQ(asked["PMSessionGetColorMatchingMode"], 1) << "a failed look-up is not repeated";
    EXPECT_EQ(asked["PMSessionSetColorMatchingMode"], 1);
}

TEST_F(ContextTest, PropertiesForThePlugIn) {
    auto c = own(true);
    // Counted once the context exists, so that the comparison covers just the values created for
    // the properties.
    const long before = pz::liveValueCount();
    {
        // The reference lives in an inner block, because it has to be released before the live
        // values are counted again.
        pz::Ref session = c->propertyForName("printSession");
        EXPECT_EQ(PZHandleGetPointer(session.get(), PZ_HANDLE_PRINT_SESSION), c->printSession());
        // The handle carries one kind of pointer. Asking it for another kind gives null and not
        // the session under a wrong type.
        EXPECT_EQ(PZHandleGetPointer(session.get(), PZ_HANDLE_PRINTER), nullptr);
        EXPECT_EQ(PZHandleGetPointer(c->propertyForName("PPDFile").get(), PZ_HANDLE_PPD_FILE), c->PPDFile());
        EXPECT_STREQ(PZStringGetCString(c->propertyForName("colorMatchingMode").get()), "vendor");
        EXPECT_EQ(PZGetTypeID(c->propertyForName("attributes").get()), PZDictionaryGetTypeID());
        // An attribute key is not a property name, so this yields an empty reference.
        EXPECT_FALSE(c->propertyForName("PZ_PDEPath"));
        EXPECT_FALSE(c->propertyForName("hostInfo")) << "only the dialog context has one";
    }
    EXPECT_EQ(pz::liveValueCount(), before);
}

}  // namespace
