// labels: concurrency
// The discovery filter: its three rules and error texts, and discovery-thread readers while the
// main thread replaces the discoverable models (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "WayfinderTestSupport.h"
#include "common-lib/WZTLocalization.h"

using wayfindertest::record;
using Step = WZTDeviceDiscoverySearchAssistantTaskController;

namespace {

// Tests which discovered printers the search step accepts, first from a FilterState built by hand
// and then through a live step shared between threads. The table test calls
// isAcceptedServiceWithState directly; the threaded one changes the models with
// setDiscoverableDeviceModelNames and reads them back through isAcceptedService. Both build their
// records with this helper, apart from the record without a model. The reader threads capture the
// test's locals by reference, so they are joined before the last checks and before those locals go
// away.
std::shared_ptr<ADMServiceInfo> printer(const std::string& model) {
    return record({"socket://printer.local:9100/?bidi", "IP", model, "Printer", {"192.0.2.7"}});
}

TEST(SearchStepFilter, RulesAndErrorTexts) {
    using Names = std::optional<std::set<std::string>>;
    const std::string notSupported = com_orvane_ch_localizedStringForKey(kWayfinderDeviceAtAddressIsNotSupported, "");
    const std::string useOther =
        com_orvane_ch_localizedStringForKey(kWayfinderUseBrightwayString, "", {"Localizable", "Links"});
    // If the lookup gave back the key itself, the comparisons below could match without a real
    // text ever being found, so the test stops here.
    ASSERT_NE(notSupported, std::string(kWayfinderDeviceAtAddressIsNotSupported));
    // An empty optional means no restriction. The supported set counts only while the sheet is
    // open: LX-5 passes against {QX90} with the sheet closed and is refused with it open. The
    // discoverable set is checked with the sheet closed too.
    struct Case {
        const char* what;
        std::string model;  // "" for a record without one
        Names supported;
        bool sheetOpen;
        Names discoverable;
        bool accepted;
        std::string error;
    } cases[] = {
        {"no model", "", Names{{"QX90"}}, false, std::nullopt, false, notSupported},
        {"any model", "LX-5", Names{{"QX90"}}, false, std::nullopt, true, ""},
        {"sheet, supported", "QX90", Names{{"QX90"}}, true, std::nullopt, true, ""},
        {"sheet, unsupported, described model", "QX90", Names{{"QX70"}}, true, std::nullopt, false, useOther},
        {"sheet, unsupported, unknown model", "LX-5", Names{{"QX90"}}, true, std::nullopt, false, notSupported},
        {"sheet, every model supported", "LX-5", std::nullopt, true, std::nullopt, true, ""},
        {"discoverable contains", "QX90", Names{{"QX90"}}, false, Names{{"QX90"}}, true, ""},
        {"discoverable lacks", "LX-5", Names{{"QX90"}}, false, Names{{"QX90"}}, false, notSupported},
    };
    for (const auto& c : cases) {
        Step::FilterState state{c.supported, c.sheetOpen, c.discoverable};
        auto service = c.model.empty() ? record({"socket://printer.local:9100/?bidi", "IP", "", "Printer"})
                                       : printer(c.model);
        // Fresh for each case, so an accepted service has to leave it empty.
        std::string error;
        EXPECT_EQ(Step::isAcceptedServiceWithState(state, service, &error), c.accepted) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // The error pointer is optional: null must give the same answer as a real one.
        EXPECT_EQ(Step::isAcceptedServiceWithState(state, service, nullptr), c.accepted) << c.what;
    }
}

TEST(SearchStepFilter, DiscoveryThreadsReadWhileTheMainThreadReplacesTheModels) {
    auto step = std::make_shared<Step>();
    ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
    const auto qx90 = printer("QX90");
    const auto lx5 = printer("LX-5");
    std::atomic<bool> stop{false};
    std::atomic<long> inconsistent{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Whatever the snapshot, the QX90 is never refused while LX-5 is accepted.
                const bool a = step->isAcceptedService(qx90);
                const bool b = step->isAcceptedService(lx5);
                // Each value set below is either nullopt or a set holding QX90, so a stays true
                // under all of them, while b is true only under nullopt. A swap between the two
                // calls therefore cannot produce a false with b true.
                if (!a && b) ++inconsistent;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        switch (i % 3) {
        case 0: step->setDiscoverableDeviceModelNames(std::nullopt); break;
        case 1: step->setDiscoverableDeviceModelNames(std::set<std::string>{"QX90"}); break;
        default: step->setDiscoverableDeviceModelNames(std::set<std::string>{"QX90", "QX70", "QX50"}); break;
        }
    }
    // The loop already ends on this value, since 1999 % 3 is 1; setting it again keeps the final
    // checks independent of the loop count.
    step->setDiscoverableDeviceModelNames(std::set<std::string>{"QX90"});
    // Ten more reads are awaited so that the readers have also run against the final set before
    // they stop.
    const long before = reads.load();
    while (reads.load() < before + 10) std::this_thread::yield();
    // Must come before the joins, because a reader leaves its loop only when it sees this flag.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_TRUE(step->isAcceptedService(qx90));
    EXPECT_FALSE(step->isAcceptedService(lx5));
}

}  // namespace
