// The printing layer against the fake print system.
#include "PrintCoreSuite.h"
#include "platform/printing/PrintSystem.h"

namespace {

// Runs the shared suite against an in-memory print system that holds one local and one remote
// queue, both on the same PPD. setUp makes it the current system; the null set by tearDown hands
// the choice back to currentPrintSystem, which then creates the CUPS one.
struct FakeEnv {
    static inline std::shared_ptr<platform::printing::FakePrintSystem> fake;
    static bool setUp() {
        fake = std::make_shared<platform::printing::FakePrintSystem>();
        fake->addQueue({queue(), info(), 0, true}, ORVANE_QX90_PPD);
        fake->addQueue({"Shared_QX90", "A QX90 elsewhere", kPMPrinterTypeRemote, false}, ORVANE_QX90_PPD);
        platform::printing::setCurrentPrintSystem(fake);
        return true;
    }
    static void tearDown() { platform::printing::setCurrentPrintSystem(nullptr); }
    static std::string why() { return {}; }
    static std::string queue() { return "QX90_Fake"; }
    static std::string info() { return "Orvane QX90 (fake)"; }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, PrintCoreSuite, FakeEnv);

TEST(FakePrintSystem, RemoteQueueIsMarkedRemote) {
    // A plain TEST has no suite set-up to call this, so the test installs and removes the fake
    // itself.
    FakeEnv::setUp();
    PMPrinter remote = PMPrinterCreateFromPrinterID("Shared_QX90");
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(PMPrinterIsRemote(remote));
    PMRelease(remote);
    FakeEnv::tearDown();
}
