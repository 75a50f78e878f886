// labels: gui
// A host's view: both plug-in bundles of the build and the kit's test bundle loaded side by
// side, each asked for every class the suite's event classes name; each answers its own only.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <map>
#include <set>

#include "EventPluginTestSupport.h"
#include "event-plugins/QzEventPluginContract.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

using namespace plugin_test;

namespace {

// Loads a bundle as a host does and makes its manager from the class named in its Info dictionary.
// A bundle that does not open or load, or that registered no such class, gives null, which the
// test reports with the bundle's name.
std::shared_ptr<QzEventManager> principalOf(const std::string& folder, const std::string& name) {
    platform::Bundle::allowCodeFolder(folder);
    auto bundle = platform::Bundle::open(folder + "/" + name + ".EventHandler");
    if (!bundle || !bundle->load()) return nullptr;
    const std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
    // Several loaded bundles can register classes under one name, so the name alone does not
    // settle it: the class taken is the one this very bundle registered.
    for (const auto& cls : platform::ClassRegistry::shared().classesNamed(principal))
        if (cls->bundle == bundle) return std::dynamic_pointer_cast<QzEventManager>(cls->make());
    return nullptr;
}

TEST(PluginsSideBySide, EachAnswersOnlyItsOwnClasses) {
    useTemporaryStore();
    auto classes = platform::PropertyList::readFile(std::string(ORVANE_SOURCE_DIR) + "/data/event-classes/EventClasses.plist");
    ASSERT_TRUE(classes && classes->dictionary());
    const platform::Value& list = (*classes)["EventClasses"];
    ASSERT_TRUE(list.array());
    std::vector<std::string> ids;
    for (const auto& c : *list.array()) ids.push_back(c["eventClassID"].stringOr());
    // Guards against a list that can be read but is nearly empty, with which "only its own" would
    // prove little.
    ASSERT_GT(ids.size(), 20u);

    const std::string low = "com.orvane.printer.state.supply.status.lowonink";
    // The low class stands in three of the sets: bundles do not compete for a class, and each
    // manager is judged by its own answers.
    const std::map<std::string, std::set<std::string>> expected = {
        {"OrvaneSuppliesStatusEventPlugin", {low, "com.orvane.printer.state.supply.status.verylowonink",
                                             "com.orvane.printer.state.supply.status.outofink"}},
        {"OrvaneOutOfPaperEventPlugin", {"com.orvane.printer.state.devicestatus.outofpaper"}},
        {"QzKitTestA", {low}},
        {"QzKitTestB", {low}},
    };
    std::map<std::string, std::shared_ptr<QzEventManager>> managers = {
        {"OrvaneSuppliesStatusEventPlugin", principalOf(EVENT_PLUGINS_DIR, "OrvaneSuppliesStatusEventPlugin")},
        {"OrvaneOutOfPaperEventPlugin", principalOf(EVENT_PLUGINS_DIR, "OrvaneOutOfPaperEventPlugin")},
        {"QzKitTestA", principalOf(KIT_TEST_PLUGINS, "QzKitTestA")},
        {"QzKitTestB", principalOf(KIT_TEST_PLUGINS, "QzKitTestB")},
    };
    // Counts on across the managers, so that no two events share an ID. With 25 classes the second
    // manager would start at E-26, and the lookup by ID below cannot hit an event of the first.
    int n = 0;
    for (const auto& [name, manager] : managers) {
        ASSERT_TRUE(manager) << name;
        std::set<std::string> answered;
        for (const auto& id : ids) {
            auto event = std::make_shared<QzEvent>("E-" + std::to_string(++n));
            event->setClassID(id);
            event->setSeverity(1);
            // Location 0 of length 1 is a condition not yet solved; a solved one has the two
            // equal.
            event->setStatus({0, 1});
            auto source = std::make_shared<QzEventSource>();
            source->setIdentifier("SN-SIDE");
            source->setName("QX90");
            event->setSource(source);
            if (auto d = manager->decoratedEventFromQzEvent(event)) {
                answered.insert(id);
                EXPECT_FALSE(d->title().empty()) << name << " " << id;
                // Compares pointers: the manager must hand back the same decorated event for the
                // ID, not make a second one.
                EXPECT_EQ(manager->decoratedEventForEventID(event->identifier()), d);
            }
        }
        // Sets are compared whole, so a missing class fails as well as one too many. A manager
        // added above needs an entry in expected, since at() throws for an unknown name.
        EXPECT_EQ(answered, expected.at(name)) << name;
    }
    // The bundles' own texts.
    auto supplies = managers["OrvaneSuppliesStatusEventPlugin"];
    // Has no source and no status: the title must depend on the class ID alone.
    auto out = std::make_shared<QzEvent>("E-title");
    out->setClassID("com.orvane.printer.state.supply.status.outofink");
    out->setSeverity(2);
    EXPECT_EQ(supplies->decoratedEventFromQzEvent(out)->title(), "Out of Toner");
    // A loaded bundle reads its own string table: the low event's subtitle is the English text
    // of "WZTOrderTagline".
    auto lowEvent = std::make_shared<QzEvent>("E-low-view");
    lowEvent->setClassID(low);
    lowEvent->setSeverity(1);
    auto controller = supplies->decoratedEventFromQzEvent(lowEvent)->eventViewController();
    ASSERT_TRUE(controller);
    QStringList texts;
    // Searches the whole widget tree, so the check does not depend on which label shows the
    // subtitle or where it sits.
    for (auto* label : controller->view()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Order a replacement cartridge now, so it is at hand when this one runs out.")) << texts.join("|").toStdString();
}

}  // namespace
