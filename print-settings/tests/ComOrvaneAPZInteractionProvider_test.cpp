// Interaction providers over the fixture plug-ins: selection, sessions, the calls of each
// version, callbacks, and that nothing is left alive afterwards.
#include "print-settings/ComOrvaneAPZInteractionProvider.h"

#include <gtest/gtest.h>

#include "DialogHost.h"
#include "FixturePlugIn.h"
#include "PrintSettingsTestSupport.h"

using namespace testsupport;
using platform::Value;

namespace {

// Records the plug-in's notifications and answers them.
class RecordingHandler : public ComOrvaneAPZPlugInNotificationHandler {
public:
    // The notification is recorded before the answer is returned, so a test can check both what
    // arrived and how the plug-in took the reply.
    Value handlePlugInNotificationWithName(const std::string& name, const Value& info) override {
        received.emplace_back(name, info);
        return answer;
    }
    std::vector<std::pair<std::string, Value>> received;
    // Agrees unless a test changes it. As the plug-in's trigger hands the answer back, true comes
    // out as 1.
    Value answer = true;
};

// Holds the objects that a provider's context is built from, the handler that receives
// notifications, and the count of live values that each test must return to.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ppd = folder / "provider.ppd";
        writeFile(ppd, fixturePPD());
        printer = queues.add(uniqueQueue("Provider"), ppd);
        PMCreatePrintSettings(&settings);
        PMCreatePageFormat(&format);
        // Taken last, so that whatever the set-up leaves alive is part of the baseline and not
        // mistaken for a leak.
        baseline = pz::liveValueCount();
    }
    void TearDown() override {
        PMRelease(printer);
        PMRelease(settings);
        PMRelease(format);
    }

    // A provider for the fixture with a context of its own objects.
    std::shared_ptr<ComOrvaneAPZInteractionProvider> provider(FixturePlugIn& f) {
        // The provider comes before its context because it decides whether the context needs its
        // own attribute container. The result is null when no provider suits the plug-in, and then
        // no context is made.
        auto p = ComOrvaneAPZInteractionProvider::interactionProviderWithPresetta(handler, f.bundle);
        if (p)
            p->setContext(ComOrvaneAPZPMObjectsInteractionContext::interactionContextWithPrinter(
                printer, settings, format, p->usesCustomAttributesContainer()));
        return p;
    }

    TempFolder folder;
    FakeQueues queues;
    std::string ppd;
    PMPrinter printer = nullptr;
    PMPrintSettings settings = nullptr;
    PMPageFormat format = nullptr;
    // The tests hold this reference themselves, so one of them can drop the handler while a
    // provider is still in use.
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    long baseline = 0;
};

// Arrays compare in order, so the tests also fix the sequence in which the plug-in lists its
// settings.
const Value kSettingNames = platform::Array{"OVNPaperType",   "OVNBorderless",  "OVNPrintQuality",
                                           "QzColorSyncProfile", "QzPageOrientation", "OVNPaperInfo",
                                           "OVNPaperSource",  "OVNDarkness",    "OVNJobLabel", "OVNSpeed"};

TEST_F(ProviderTest, EachVersionCallsItsEntryPoints) {
    // Each row states what one plug-in version is expected to do. Version 10, for example, gives
    // no setting type, takes no requests, synchronizes for a new page format and sends no
    // notifications; version 40 asks for "type" and logs the dispatched request.
    struct Row {
        const char* fixture;
        unsigned version;
        bool customContainer;
        const char* typeKey;        // attribute asked for the setting type; "" for none
        const char* dispatchLine;   // what a dispatched request logs; "" for no call
        const char* pageFormatLine; // what applyNewPageFormat logs
        bool notifies;              // the plug-in has a notification callback
    } rows[] = {
        {"FakeQX90V10", 10, false, "", "", "PZSynchronize 1", false},
        {"FakeQX90V20", 20, false, "PZSettingType", "", "PZApplyPageFormatTicket", true},
        {"FakeQX90V30", 30, true, "PZSettingType", "", "PZRestoreSettings page format only", true},
        {"FakeQX90V40", 40, true, "type", "PZDispatchRequest PZRequestNameUpdateAlerts",
         "PZRestoreSettings page format only", true},
        {"FakeQX90V50", 50, true, "type", "handleRequestWithName PZRequestNameUpdateAlerts",
         "restoreSettingsAndReturnError page format only", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fixture);
        FixturePlugIn f(r.fixture);
        ASSERT_NE(f.bundle, nullptr);
        {
            // The provider lives in an inner block while the plug-in outlives it, so the objects
            // left after the provider has gone can be counted.
            auto p = provider(f);
            ASSERT_NE(p, nullptr);
            ASSERT_NE(p->context(), nullptr);
            EXPECT_EQ(p->plugInVersion(), r.version);
            EXPECT_EQ(p->usesCustomAttributesContainer(), r.customContainer);

            EXPECT_EQ(p->supportedSettingNames(), kSettingNames);
            // The first question for names may open the session and log that. Clearing the log
            // afterwards leaves just the lines of the next call.
            f.resetLog();
            // The type is 2 where the plug-in can be asked. An empty type key means 0 without any
            // call, which the empty log confirms.
            EXPECT_EQ(p->typeForSettingWithName("OVNPaperType"), *r.typeKey ? 2 : 0);
            if (*r.typeKey) {
                EXPECT_TRUE(f.logged(std::string("attribute ") + r.typeKey + " of OVNPaperType")) << f.log();
            } else {
                EXPECT_EQ(f.log(), "");
            }

            f.resetLog();
            // An empty expected line stands for a version that takes no requests, so the dispatch
            // has to return false there.
            EXPECT_EQ(p->dispatchRequestWithName("PZRequestNameUpdateAlerts", platform::Dictionary{}), *r.dispatchLine != 0);
            if (*r.dispatchLine) {
                EXPECT_TRUE(f.logged(r.dispatchLine)) << f.log();
            } else {
                EXPECT_EQ(f.log(), "") << "no call below version 40";
            }

            f.resetLog();
            EXPECT_TRUE(p->applyNewPageFormat());
            EXPECT_TRUE(f.logged(r.pageFormatLine)) << f.log();
            if (r.version >= 30) {
                // The attribute is present and false after the call, not missing, so later
                // restores are not taken for page-format ones.
                EXPECT_EQ(p->context()->attributeForKey(kPZPageFormatSettingsOnlyKey), Value(false));
            }

            handler->received.clear();
            // The trigger returns the handler's answer, 1 for true, or -1 when the plug-in has no
            // callback to call.
            EXPECT_EQ(f.trigger("PZNotificationNameDidChangeSetting"), r.notifies ? 1 : -1);
            ASSERT_EQ(handler->received.size(), r.notifies ? 1u : 0u);

            // The error pointer may be null. After a successful save the updated context is the
            // provider's own context; after the failed save below there is none.
            EXPECT_TRUE(p->saveSettingsAndReturnErrorData(nullptr));
            EXPECT_EQ(p->updatedContext(), p->context());
            f.setSwitch("FailSave", 1);
            Value error;
            EXPECT_FALSE(p->saveSettingsAndReturnErrorData(&error));
            EXPECT_EQ(p->updatedContext(), nullptr);
            // The error data depends on the version: a dictionary from 30 on, a plain string at
            // 20, and nothing at 10, where a failed save is known just by its false result.
            const Value expectedError = r.version >= 30   ? Value(platform::Dictionary{{"reason", "refused"}})
                                        : r.version == 20 ? Value("synchronize failed")
                                                          : Value();
            EXPECT_EQ(error, expectedError);
            f.setSwitch("FailSave", 0);

            // Version 50 lists its setting names but answers these questions about one setting
            // with false and null, so they cannot be used to tell whether a setting exists there.
            if (r.version <= 40) {
                EXPECT_TRUE(p->isApplicableSettingWithName("OVNBorderless"));
                EXPECT_FALSE(p->isApplicableSettingWithName("NoSuchSetting"));
                EXPECT_FALSE(p->valueDataForSettingWithName("OVNPaperType").isNull());
            } else {
                EXPECT_FALSE(p->isApplicableSettingWithName("OVNBorderless"));
                EXPECT_TRUE(p->dataForSettingWithName("OVNBorderless").isNull());
            }
            if (r.version >= 40) {
                EXPECT_TRUE(p->setValueWithName("Glossy", "OVNPaperType"));
                // The transformer works both ways: the name "True" becomes the boolean true, and
                // the boolean false becomes the name "False".
                EXPECT_EQ(p->transformedValueForValueWithName("True", "OVNBorderless", "BooleanTransformer"), Value(true));
                EXPECT_EQ(p->nameOfReverseTransformedValueForValue(false, "OVNBorderless", "BooleanTransformer"), Value("False"));
            }
            // Proves that the session really holds objects, without which the zero after the block
            // would show nothing.
            EXPECT_GT(f.liveObjects(), 0);
        }
        EXPECT_EQ(f.liveObjects(), 0) << "the session is closed with the provider";
        // The plug-in's objects and the values passed to and fro are counted apart, so both have
        // to be back at their start.
        EXPECT_EQ(pz::liveValueCount(), baseline);
    }
}

TEST_F(ProviderTest, Selection) {
    // The fixture name and the provider's version need not agree: an unversioned plug-in is
    // treated as version 10, while a version of 0 in this table means that creation must give
    // null.
    struct Row {
        const char* fixture;
        int version;  // 0: no provider
    } rows[] = {
        {"FakeQX90V10Unversioned", 10},
        {"FakeQX90CReporting50", 0},
        {"FakeQX90Principal40", 0},
        {"FakeQX90Principal60", 0},
        {"FakeQX90V40", 40},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fixture);
        FixturePlugIn f(r.fixture);
        ASSERT_NE(f.bundle, nullptr);
        auto p = provider(f);
        if (r.version == 0) {
            EXPECT_EQ(p, nullptr);
            // There is nothing more to ask about a plug-in without a provider, and the checks
            // below would dereference null.
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->plugInVersion(), static_cast<unsigned>(r.version));
    }
    // A null bundle is answered with a null provider.
    EXPECT_EQ(ComOrvaneAPZInteractionProvider::interactionProviderWithPresetta(handler, nullptr), nullptr);
    EXPECT_EQ(pz::liveValueCount(), baseline);
}

TEST_F(ProviderTest, NotificationCallbackRefusedOrAbsent) {
    {
        FixturePlugIn f("FakeQX90V20");
        // The plug-in has the entry point for the callback but refuses to accept one, which must
        // undo the opening.
        f.setSwitch("RefuseNotificationCallback", 1);
        auto p = provider(f);
        EXPECT_FALSE(p->openSession());
        // All three calls are logged: the session was opened, the callback was refused, and the
        // session was closed again, so no object is left.
        EXPECT_TRUE(f.logged("PZOpenSession") && f.logged("PZSetNotificationCallback") && f.logged("PZCloseSession"))
            << f.log();
        EXPECT_EQ(f.liveObjects(), 0);
        // This call tries to open the session again by itself. It fails for the same reason and
        // gives null instead of a list.
        EXPECT_TRUE(p->supportedSettingNames().isNull());
        f.setSwitch("RefuseNotificationCallback", 0);
        EXPECT_EQ(p->supportedSettingNames(), kSettingNames) << "the opening is retried";
    }
    {
        FixturePlugIn f("FakeQX90V20NoCallback");
        auto p = provider(f);
        // A plug-in that lacks the entry point still gets a session, unlike one that refuses the
        // callback. It simply cannot notify, hence the -1.
        EXPECT_TRUE(p->openSession());
        EXPECT_EQ(f.trigger("PZNotificationNameDidChangeSetting"), -1);
        EXPECT_EQ(p->supportedSettingNames(), kSettingNames);
    }
    EXPECT_EQ(pz::liveValueCount(), baseline);
}

TEST_F(ProviderTest, WithoutOpenSessionEverythingFails) {
    FixturePlugIn f("FakeQX90V20NoOpen");
    auto p = provider(f);
    ASSERT_NE(p, nullptr);
    // The second round shows that a failed opening does not leave the provider in a state in which
    // some calls start to succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(p->openSession());
        EXPECT_TRUE(p->supportedSettingNames().isNull());
        EXPECT_FALSE(p->isApplicableSettingWithName("OVNPaperType"));
        EXPECT_FALSE(p->canBeChangedSettingWithName("OVNPaperType"));
        EXPECT_TRUE(p->dataForSettingWithName("OVNPaperType").isNull());
        EXPECT_EQ(p->typeForSettingWithName("OVNPaperType"), 0);
        EXPECT_FALSE(p->saveSettingsAndReturnErrorData(nullptr));
        EXPECT_FALSE(p->restoreSettingsAndReturnErrorData(nullptr));
        EXPECT_FALSE(p->applyNewPageFormat());
        EXPECT_FALSE(p->setValueData(platform::Dictionary{{"PZCodeName", "Glossy"}}, "OVNPaperType"));
    }
    // The one line comes from choosing the provider. It appears once even after two rounds, so
    // neither the version nor anything else was asked again.
    EXPECT_EQ(f.log(), "PZGetBundleVersion\n") << "nothing reaches the plug-in without a session";
    EXPECT_EQ(pz::liveValueCount(), baseline);
}

TEST_F(ProviderTest, ObjectPlugInOpeningIsRetriedAndSeesItsHost) {
    FixturePlugIn f("FakeQX90V50");
    auto p = provider(f);
    ASSERT_NE(p, nullptr);
    // The switch is set before the first question, so the session is still closed and the opening
    // that the question causes will fail.
    f.setSwitch("FailOpen", 1);
    EXPECT_TRUE(p->supportedSettingNames().isNull());
    EXPECT_FALSE(p->setValueWithName("Glossy", "OVNPaperType"));
    // The failed openings left no object behind in the plug-in.
    EXPECT_EQ(f.liveObjects(), 0);
    f.setSwitch("FailOpen", 0);
    // The same provider recovers by itself: the next question opens the session once the plug-in
    // allows it.
    EXPECT_EQ(p->supportedSettingNames(), kSettingNames);
    EXPECT_TRUE(p->offersSettingGroups());
    EXPECT_EQ(p->topLevelSettingGroupNames(), Value(platform::Array{"General"}));
    auto summary = reinterpret_cast<const char* (*)()>(f.bundle->functionPointerForName("FakeDriverHostSummary"));
    ASSERT_NE(summary, nullptr);
    // The summary is what the plug-in read from its host. PDE=0 fits a context that was not made
    // from a dialog, and the plug-in is named by the file URL of its bundle.
    EXPECT_EQ(std::string(summary()),
              "PDE=0 printer=" + PMPrinterGetID(printer) + " settings=1 plugin=file://" + f.bundle->path());
    // Released by hand, because the counts below are taken while p is still in scope.
    p.reset();
    EXPECT_EQ(f.liveObjects(), 0);
    EXPECT_EQ(pz::liveValueCount(), baseline);
}

TEST_F(ProviderTest, VersionTenShouldChangeCallback) {
    FixturePlugIn f("FakeQX90V10");
    DialogHost host(printer, ppd);
    // Built without the fixture's helper, as this test needs a context on a dialog's session,
    // where the version-10 callback looks for its data.
    auto p = ComOrvaneAPZInteractionProvider::interactionProviderWithPresetta(handler, f.bundle);
    ASSERT_NE(p, nullptr);
    p->setContext(ComOrvaneAPZPDEInteractionContext::interactionContextWithHostInfo(
        ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(&host, "/x/QX90.pde"), false));
    ASSERT_TRUE(p->openSession());
    Value framework;
    // Opening the session has put the framework version into the dialog's session, since this
    // context has no container of its own.
    ASSERT_EQ(PMSessionGetDataFromSession(host.printSession(), "PZFrameworkVersion", &framework), kPMNoError);
    EXPECT_EQ(framework, Value(580));

    // False differs from the 1 that the callback gives when it cannot ask, so the results below
    // show whether the handler was reached.
    handler->answer = false;
    EXPECT_EQ(f.shouldChange(host.printSession(), 1), 0);
    ASSERT_EQ(handler->received.size(), 1u);
    EXPECT_EQ(handler->received[0].first, "PZNotificationNameShouldChangeSetting");
    // The order of the keys is compared too, so the info has to be built in this sequence.
    EXPECT_EQ(handler->received[0].second.dictionary()->keys(),
              (std::vector<std::string>{"PZNotificationInfoSettingName", "PZNotificationInfoValueAttributes",
                                        "PZNotificationInfoNewValueAttributes", "PZNotificationInfoSettingNames",
                                        "PZNotificationInfoSettingValues", "PZNotificationInfoNewSettingValues"}));
    EXPECT_EQ(f.shouldChange(host.printSession(), 0), 1) << "a missing argument answers YES";
    // The count has not moved, so the call with the missing argument was answered without asking
    // the handler.
    EXPECT_EQ(handler->received.size(), 1u);

    // A session whose data carries the callback but no token.
    DialogHost other(printer, "");
    Value callback;
    PMSessionGetDataFromSession(host.printSession(), "ShouldChangeCallback", &callback);
    // Copies the callback and leaves out the token that leads back to a provider. The plug-in can
    // make the call, but the answer is the default 1.
    PMSessionSetDataInSession(other.printSession(), "ShouldChangeCallback", callback);
    EXPECT_EQ(f.shouldChange(other.printSession(), 1), 1);

    // After the provider is gone its token finds nothing.
    p.reset();
    // The dialog's session outlives the provider, so the plug-in can still call back. The answer
    // is 1 although the handler is set to refuse, and the handler's count stays at 1.
    EXPECT_EQ(f.shouldChange(host.printSession(), 1), 1);
    EXPECT_EQ(handler->received.size(), 1u);
    EXPECT_EQ(pz::liveValueCount(), baseline);
}

TEST_F(ProviderTest, NotificationsAfterTheHandlerWentAnswerNothing) {
    FixturePlugIn f("FakeQX90V30");
    auto p = provider(f);
    ASSERT_TRUE(p->openSession());
    // Drops the test's reference while the session stays open. The provider must not keep the
    // handler alive, nor call it once it has gone.
    handler.reset();
    // With a handler that answers true, version 30 gives 1 here. The 0 means that the callback ran
    // but had no answer to pass on, which differs from the -1 of a plug-in without a callback.
    EXPECT_EQ(f.trigger("PZNotificationNameDidChangeSetting"), 0);
    EXPECT_EQ(pz::liveValueCount(), baseline);
}

}  // namespace
