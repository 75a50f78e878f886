// Two kit copies with different prefixes loaded side by side: their own singletons, and every
// exported identifier read by name as a host or another program reads it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "event-plugins/QzEventPluginContract.h"
#include "event-store/QzEvent.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

namespace fs = std::filesystem;

namespace {

// Returned by a function found by name in the bundle. The compiler cannot compare the two sides,
// so the fields, their types and their order must match the bundle's own declaration exactly.
struct Probe {
    const void* storeHelper;
    const void* centreFactory;
    int logDescriptor;
    // The count is a running total for the kit copy, not the number added by one call.
    std::size_t centres;
};
using ProbeFunction = Probe (*)(const char*, const char*);

// The folder is allowed before the bundle is opened and its code loaded. A failure is recorded but
// does not stop the test, and the pointer may be null, so callers assert on it.
std::shared_ptr<platform::Bundle> loaded(const std::string& name) {
    platform::Bundle::allowCodeFolder(KIT_TEST_PLUGINS);
    auto bundle = platform::Bundle::open(std::string(KIT_TEST_PLUGINS) + "/" + name + ".EventHandler");
    platform::Error error;
    if (!bundle || !bundle->load(&error)) ADD_FAILURE() << name << ": " << error.localizedDescription();
    return bundle;
}

// The Part's table as written down in tests/data: scope, name, value ("-" none).
struct Expected {
    // An absent value does not mean an absent symbol: the symbol must exist and hold a null
    // pointer.
    std::string scope, name;
    std::optional<std::string> value;
};
// Reads one tab-separated row per symbol. A file that cannot be opened gives an empty list and not
// an error, which is why the caller checks the size.
std::vector<Expected> expectedSymbols() {
    std::ifstream in(std::string(TEST_DATA_DIR) + "/exported-symbols.tsv");
    std::vector<Expected> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Expected e;
        std::string value;
        std::getline(fields, e.scope, '\t');
        std::getline(fields, e.name, '\t');
        // Takes the rest of the line, so a tab inside the value is kept.
        std::getline(fields, value);
        if (value != "-") {
            // The file writes a carriage return as a backslash and an r, since a real one would be
            // hard to see or keep in a text table. Each replacement removes a backslash, so the
            // search from the start comes to an end.
            for (std::size_t at; (at = value.find("\\r")) != std::string::npos;) value.replace(at, 2, "\r");
            e.value = value;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Walks through the table and reads each symbol from the bundles its scope covers, so a missing
// export, a wrong text and an unexpected value all fail under the symbol's name.
TEST(KitBundles, EveryExportedSymbolHasThePartsValue) {
    auto full = loaded("QzKitTestA");
    auto storeOnly = loaded("QzKitTestB");
    ASSERT_TRUE(full && storeOnly);
    const auto expected = expectedSymbols();
    // Guards the loop below, which would pass without testing anything if the table were missing
    // or cut short.
    ASSERT_GT(expected.size(), 300u);
    std::size_t identifiers = 0, fax = 0, valuelessFull = 0;
    for (const auto& e : expected) {
        for (auto* bundle : {full.get(), storeOnly.get()}) {
            const bool isFull = bundle == full.get();
            // Rows marked "full" or "store" concern one bundle; a row with another scope is tested
            // in both.
            if ((e.scope == "full" && !isFull) || (e.scope == "store" && isFull)) continue;
            SCOPED_TRACE(e.name + (isFull ? " (full)" : " (store-only)"));
            // The lookup gives the address of the exported pointer variable, not of its
            // characters, so one more dereference leads to the text.
            auto* symbol = static_cast<const char* const*>(bundle->functionPointerForName(e.name));
            ASSERT_NE(symbol, nullptr);
            if (!e.value) {
                EXPECT_EQ(*symbol, nullptr);
            } else {
                ASSERT_NE(*symbol, nullptr);
                EXPECT_STREQ(*symbol, e.value->c_str());
            }
        }
        // These counts are taken once per table row, not per bundle. Their exact totals below show
        // when rows are lost from the table, which the symbol checks alone would not notice.
        if (e.name.rfind("QzDE_", 0) == 0) ++identifiers;
        if (e.name.rfind("QzDM_", 0) == 0) ++fax;
        if (e.scope == "full" && !e.value) ++valuelessFull;
    }
    EXPECT_EQ(identifiers, 188u);
    EXPECT_EQ(fax, 6u);
    EXPECT_EQ(valuelessFull, 93u);
    // What the full kit exports only is absent from the store-only one.
    EXPECT_EQ(storeOnly->functionPointerForName("kEventIsAcknowledged"), nullptr);
    // Without these checks a store-only kit that exported too much would still pass, because the
    // loop does not look up "full" rows in it.
    EXPECT_EQ(storeOnly->functionPointerForName("QzASnoozedEventClassID"), nullptr);
    for (auto* bundle : {full.get(), storeOnly.get()}) {
        // This export is a number and not a text, so it is read through a different pointer type
        // and kept out of the table.
        auto* timeout = static_cast<const double*>(bundle->functionPointerForName("kDeviceStatusOperationTimeout"));
        ASSERT_NE(timeout, nullptr);
        EXPECT_EQ(*timeout, 60.0);
    }
    // The device-monitor names carry the texts the suite's own C++ constants carry.
    const std::pair<const char*, std::string_view> shared[] = {
        {"kMsg_AddEventObserver", kMsg_AddEventObserver}, {"kMsg_EventStatusUpdated", kMsg_EventStatusUpdated},
        {"kMsg_DeviceIDList", kMsg_DeviceIDList},         {"kEventsStatusList", kEventsStatusList},
        {"kDeviceURIKey", kDeviceURIKey},                 {"kTotalPagesPrinted", kTotalPagesPrinted},
    };
    for (const auto& [name, value] : shared)
        EXPECT_EQ(std::string_view(*static_cast<const char* const*>(full->functionPointerForName(name))), value) << name;
}

// Compares two sources that are maintained separately: the identifiers the kit exports and those
// written in the suite's data files.
TEST(KitBundles, IdentifiersCoverTheSuitesEventClasses) {
    auto full = loaded("QzKitTestA");
    ASSERT_TRUE(full);
    std::set<std::string> exported;
    for (const auto& e : expectedSymbols())
        if (e.value && (e.name.rfind("QzDE_", 0) == 0 || e.name.rfind("QzDM_", 0) == 0)) exported.insert(*e.value);
    // Classes the suite's data names that the exported vocabulary lacks (a misspelling in
    // either shows here).
    const std::set<std::string> notExported = {"com.orvane.printer.state.supply.installed.counterfeit.acknowledge"};
    std::set<std::string> named;
    // The last character may not be a dot, so punctuation after an identifier is not taken in:
    // "com.orvane.printer.state." matches without its final dot. Identifiers of other families are
    // not looked at.
    const std::regex id(R"(com\.orvane\.printer\.[A-Za-z0-9.]*[A-Za-z0-9])");
    std::vector<fs::path> files = {fs::path(ORVANE_SOURCE_DIR) / "data/event-classes/EventClasses.plist"};
    for (const auto& f : fs::recursive_directory_iterator(fs::path(ORVANE_SOURCE_DIR) / "data/agent"))
        if (f.is_regular_file()) files.push_back(f.path());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        // Files are searched as raw text and not parsed, so an identifier counts wherever it
        // stands, even in a comment.
        std::string text((std::istreambuf_iterator<char>(in)), {});
        for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
            named.insert(it->str());
    }
    // If the folders were empty or the pattern stopped matching, this fails instead of leaving the
    // comparison to too few names.
    ASSERT_GT(named.size(), 20u);
    std::set<std::string> missing;
    for (const auto& n : named)
        if (!exported.count(n)) missing.insert(n);
    // The sets must be equal, so the exception list cannot go stale: the test fails for a new
    // missing identifier and also once the listed one is exported or no longer named.
    EXPECT_EQ(missing, notExported);

    // Whole strings: the acknowledgement identifier is not its prefix's identifier.
    const char* used = *static_cast<const char* const*>(full->functionPointerForName("QzDE_PreviouslyUsedCartridgeInstalled"));
    const char* ack = *static_cast<const char* const*>(full->functionPointerForName("QzDE_PreviouslyUsedCartridgeInstalledAcknowledge"));
    // A search from the end limited to position 0 succeeds only if the text starts there, so this
    // is a "starts with" test. One identifier is the beginning of the other, and matching by
    // prefix would confuse them.
    EXPECT_EQ(std::string(ack).rfind(used, 0), 0u);
    EXPECT_NE(std::string(ack), std::string(used));
    const char* prefix = *static_cast<const char* const*>(full->functionPointerForName("kSupplyEventClassIDPrefix"));
    for (const auto& e : expectedSymbols()) {
        if (!e.value || e.name.rfind("QzDE_", 0) != 0) continue;
        const bool supplyGroup = e.value->rfind("com.orvane.printer.state.supply.", 0) == 0;
        // The comparison works in both directions: every supply identifier must start with the
        // exported prefix, and no other QzDE_ identifier may.
        EXPECT_EQ(e.value->rfind(prefix, 0) == 0, supplyGroup) << e.name;
    }
}

// Both copies are called in one process with different arguments, so anything they shared by
// mistake would show up as an equal address or a wrong count.
TEST(KitBundles, EachCopyHasItsOwnHelperLoggerAndCentres) {
    auto a = loaded("QzKitTestA");
    auto b = loaded("QzKitTestB");
    ASSERT_TRUE(a && b);
    auto probeA = reinterpret_cast<ProbeFunction>(a->functionPointerForName("QzKitTestBundleProbe"));
    auto probeB = reinterpret_cast<ProbeFunction>(b->functionPointerForName("QzKitTestBundleProbe"));
    ASSERT_TRUE(probeA && probeB);

    // The array must be writable because mkdtemp puts the real name in place of the X's. The
    // spaces in the name also make the loggers deal with such a path.
    char folder[] = "/tmp/kit logs XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string logA = std::string(folder) + "/a.log", logB = std::string(folder) + "/b.log";
    std::ofstream(logA).put('\n');
    std::ofstream(logB).put('\n');
    // Only the first copy is given a device, so the counts below should be 1 and 0. With a shared
    // centre factory the second could not stay at 0.
    Probe first = probeA(logA.c_str(), "SN-A1");
    Probe second = probeB(logB.c_str(), nullptr);
    // Both bundles stay loaded, so differing addresses mean two separate objects and not one
    // address used again.
    EXPECT_NE(first.storeHelper, second.storeHelper);
    EXPECT_NE(first.centreFactory, second.centreFactory);
    EXPECT_GE(first.logDescriptor, 0);
    EXPECT_GE(second.logDescriptor, 0);
    EXPECT_NE(first.logDescriptor, second.logDescriptor);
    EXPECT_EQ(first.centres, 1u);
    EXPECT_EQ(second.centres, 0u);
    // A later path changes nothing: the first descriptor is kept.
    EXPECT_EQ(probeA("/nonexistent.log", "SN-A1").logDescriptor, first.logDescriptor);
    // A second device raises the first copy's total to 2, so the centre for the earlier device is
    // still kept. The null path again leaves the log alone.
    EXPECT_EQ(probeA(nullptr, "SN-A2").centres, 2u);
    EXPECT_EQ(probeB(nullptr, nullptr).centres, 0u);
    // Done after the last probe, since the loggers may hold these files open; on POSIX systems
    // open files can be deleted.
    fs::remove_all(folder);

    // Both principal classes are registered by their own bundles, with their prefixed kit classes.
    auto& registry = platform::ClassRegistry::shared();
    for (const auto& [bundle, prefix] : {std::pair{a, std::string("QzKitTestA_")}, std::pair{b, std::string("QzKitTestB_")}}) {
        auto principal = registry.classNamed(prefix + "TestEventManager");
        ASSERT_TRUE(principal);
        EXPECT_EQ(principal->bundle, bundle);
        // The object comes from code inside the bundle, and the cast shows that this program
        // recognises it as a QzEventManager, as a host must.
        EXPECT_TRUE(std::dynamic_pointer_cast<QzEventManager>(principal->make()));
        for (const char* kit : {"QzAlertEvent", "QzEventStoreHelper", "DeviceNotificationCenter",
                                "DeviceNotificationCenterFactory", "ActivityLogger"})
            EXPECT_TRUE(registry.classNamed(prefix + kit)) << prefix << kit;
    }
    EXPECT_TRUE(registry.classNamed("QzKitTestA_MessageEvent"));
    EXPECT_TRUE(registry.classNamed("QzKitTestA_AlertViewCntrl"));
    // The view classes are registered only in a full kit, so their absence here shows that the
    // second copy was really built as store-only.
    EXPECT_FALSE(registry.classNamed("QzKitTestB_MessageEvent"));
}

// Uses two events of different classes to pin down what a host may rely on: refusal of foreign
// events and one stable decorated object per event.
TEST(KitBundles, PrincipalAnswersOnlyItsClassAndTheSameObjectAgain) {
    auto a = loaded("QzKitTestA");
    ASSERT_TRUE(a);
    auto manager = std::dynamic_pointer_cast<QzEventManager>(platform::ClassRegistry::shared().classNamed("QzKitTestA_TestEventManager")->make());
    ASSERT_TRUE(manager);
    auto low = std::make_shared<QzEvent>("E-low");
    // The class identifier is read from the bundle's exports, the way a separate program would get
    // it, and not from a constant compiled into the test.
    low->setClassID(*static_cast<const char* const*>(a->functionPointerForName("QzDE_SupplyLowOnInk")));
    low->setSeverity(1);
    auto other = std::make_shared<QzEvent>("E-other");
    other->setClassID(*static_cast<const char* const*>(a->functionPointerForName("QzDE_SupplyOutOfInk")));
    EXPECT_FALSE(manager->decoratedEventFromQzEvent(other));
    // Asked after the refusal above, to show that a refused event is not remembered under its ID.
    EXPECT_FALSE(manager->decoratedEventForEventID("E-other"));
    auto decorated = manager->decoratedEventFromQzEvent(low);
    ASSERT_TRUE(decorated);
    EXPECT_EQ(decorated->title(), "Test low ink");
    // Compares pointers, so a new object with the same contents would fail. The manager has to
    // keep what it made, and the lookup by ID on the next line finds that same object.
    EXPECT_EQ(manager->decoratedEventFromQzEvent(low), decorated);
    EXPECT_EQ(manager->decoratedEventForEventID("E-low"), decorated);
}

}  // namespace
