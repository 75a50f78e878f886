// labels: gui
// The bundle as the alerts program loads it: beside the other plug-ins it decorates only the
// counterfeit class, with its translated title, and the decorated event shows the query view
// through the shared view controller.
#include <gtest/gtest.h>

#include <QWidget>

#include <set>

#include "EventPluginTestSupport.h"
#include "event-plugins/QzEventPluginContract.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

using namespace plugin_test;

namespace {

// Loads the built plug-in bundles from disk and exercises them through their principal objects.
// One helper opens a bundle and makes an instance of its principal class, the other builds events
// of a chosen class. The tests pass those events to the plug-in and check which ones come back
// decorated, then which view the decorated event shows. Both tests call useTemporaryStore before
// loading any bundle.
const std::string kCounterfeit = "com.orvane.printer.state.supply.installed.counterfeit";

// Returns null when the bundle does not open or load, when it registered no class under its
// NSPrincipalClass name, or when that class is not a QzEventManager.
std::shared_ptr<QzEventManager> principalOf(const std::string& folder, const std::string& name,
                                            std::shared_ptr<platform::Bundle>* opened = nullptr) {
    platform::Bundle::allowCodeFolder(folder);
    auto bundle = platform::Bundle::open(folder + "/" + name + ".EventHandler");
    if (!bundle || !bundle->load()) return nullptr;
    if (opened) *opened = bundle;
    const std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
    // Several loaded bundles may register a class of the same name, so the owning bundle is
    // compared as well.
    for (const auto& cls : platform::ClassRegistry::shared().classesNamed(principal))
        if (cls->bundle == bundle) return std::dynamic_pointer_cast<QzEventManager>(cls->make());
    return nullptr;
}

// Sets no ACf status, so the event counts as not yet queried (-1) until a test adds one.
std::shared_ptr<QzEvent> eventOfClass(const std::string& id, const std::string& classID) {
    auto event = std::make_shared<QzEvent>(id);
    event->setClassID(classID);
    event->setSeverity(2);
    event->setStatus({0, 1});
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SN-ACF");
    source->setName("QX90");
    event->setSource(source);
    return event;
}

TEST(ACfBundle, AnswersOnlyItsClassBesideTheOtherPlugins) {
    useTemporaryStore();
    auto classes = platform::PropertyList::readFile(std::string(ORVANE_SOURCE_DIR) + "/data/event-classes/EventClasses.plist");
    ASSERT_TRUE(classes && classes->dictionary());
    std::vector<std::string> ids;
    for (const auto& c : *(*classes)["EventClasses"].array()) ids.push_back(c["eventClassID"].stringOr());
    // Makes sure the counterfeit class is tried even if the property list lacks it. A duplicate
    // does no harm, because the answers are collected in a set.
    ids.push_back(kCounterfeit);

    std::shared_ptr<platform::Bundle> bundle;
    auto acf = principalOf(EVENT_PLUGINS_DIR, "OrvaneACfEventPlugin", &bundle);
    ASSERT_TRUE(acf);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.orvane.orvanealerts.plugin.OrvaneACfEventPlugin");
    auto supplies = principalOf(EVENT_PLUGINS_DIR, "OrvaneSuppliesStatusEventPlugin");
    auto paper = principalOf(EVENT_PLUGINS_DIR, "OrvaneOutOfPaperEventPlugin");
    ASSERT_TRUE(supplies && paper);

    int n = 0;
    std::set<std::string> answered;
    for (const auto& id : ids) {
        // Each event gets its own identifier, so the lookup by identifier below cannot return the
        // decoration of an earlier class.
        auto event = eventOfClass("E-acf-" + std::to_string(++n), id);
        if (auto d = acf->decoratedEventFromQzEvent(event)) {
            answered.insert(id);
            // The manager must hand back the very object it made, not a second decoration of the
            // same event.
            EXPECT_EQ(acf->decoratedEventForEventID(event->identifier()), d);
        }
    }
    // Comparing whole sets catches both a missed counterfeit event and any other class decorated
    // by mistake.
    EXPECT_EQ(answered, std::set<std::string>{kCounterfeit});
    // The other bundles leave the counterfeit class alone.
    EXPECT_FALSE(supplies->decoratedEventFromQzEvent(eventOfClass("E-acf-s", kCounterfeit)));
    EXPECT_FALSE(paper->decoratedEventFromQzEvent(eventOfClass("E-acf-p", kCounterfeit)));
}

TEST(ACfBundle, CounterfeitEventShowsTheQueryViewThroughTheManager) {
    useTemporaryStore();
    auto acf = principalOf(EVENT_PLUGINS_DIR, "OrvaneACfEventPlugin");
    ASSERT_TRUE(acf);
    auto decorated = acf->decoratedEventFromQzEvent(eventOfClass("E-acf-query", kCounterfeit));
    ASSERT_TRUE(decorated);
    // Translated from the bundle's own string table.
    EXPECT_EQ(decorated->title(), "Used, Refilled or Counterfeit Cartridge Detected");
    // Decorating alone must not mark the event as read; that changes only once its view controller
    // has been asked for, as checked below.
    EXPECT_FALSE(decorated->readStatus());

    auto controller = decorated->eventViewController();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->view());
    // The event carries no status, so the query view must be there and the positive one must not.
    EXPECT_TRUE(controller->view()->findChild<QWidget*>("ACfQueryView"));
    EXPECT_FALSE(controller->view()->findChild<QWidget*>("ACfPositiveResponseView"));
    EXPECT_TRUE(decorated->readStatus());
    EXPECT_TRUE(controller->respondsTo().delegate);
    // The controller is shared and answers the decorated event it shows.
    EXPECT_EQ(decorated->eventViewController(), controller);
    // The represented object must be set after the controller is fetched again for the same event.
    EXPECT_TRUE(controller->representedObject());

    // An event the store knows as answered (status 1) gets the positive view.
    auto answered = eventOfClass("E-acf-answered", kCounterfeit);
    // Status 1 selects the positive view, as in the table of ACfDecisions_test.cpp.
    answered->additionalInfo().set("Event: ACf Status", platform::Value(1LL));
    auto second = acf->decoratedEventFromQzEvent(answered);
    ASSERT_TRUE(second);
    // The second event gets the same controller object, whose content must now have changed to the
    // positive view. Anything holding the controller therefore sees the event shown last.
    EXPECT_EQ(second->eventViewController(), controller);
    EXPECT_TRUE(controller->view()->findChild<QWidget*>("ACfPositiveResponseView"));
}

}  // namespace
