// labels: cupsd
// Queue look-ups against a private cupsd: queues made by lpadmin with the QX90's PPD.
#include <gtest/gtest.h>

#include "PrivateCupsd.h"
#include "platform/printing/PrintQueues.h"

namespace {

// Checks the queue look-ups end to end against a running cupsd that the whole suite shares. The
// suite set-up starts the daemon and adds two queues, one on a loopback socket and one whose URI
// names a queue of another server; the tests then just read them. When the daemon or lpadmin
// fails, the reason stays in a static string and SetUp skips each test instead of failing it.
class PrintQueuesCUPS : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cupsd = new PrivateCupsd;
        if (!cupsd->start()) {
            failure = cupsd->error();
            return;
        }
        // The || stops at the first queue that cannot be added; a non-empty failure is all SetUp
        // needs to skip.
        if (!cupsd->addQueue("QX90_Desk", ORVANE_QX90_PPD, {"-v", "socket://127.0.0.1:9100", "-D", "Desk QX90"}) ||
            !cupsd->addQueue("QX90_Relay", ORVANE_QX90_PPD, {"-v", "ipp://127.0.0.2:631/printers/QX90"}))
            failure = "lpadmin failed";
    }
    static void TearDownTestSuite() {
        // Deleting runs stop(), so a start() that gave up half way is cleaned up here too.
        delete cupsd;
        cupsd = nullptr;
    }
    void SetUp() override {
        if (!failure.empty()) GTEST_SKIP() << "no private cupsd: " << failure;
    }
    static inline PrivateCupsd* cupsd = nullptr;
    static inline std::string failure;
};

TEST_F(PrintQueuesCUPS, NameModelAndURIOfAQueue) {
    EXPECT_EQ(QueueIDsForSystemURI("socket://127.0.0.1:9100"), std::vector<std::string>{"QX90_Desk"});
    EXPECT_EQ(SystemURIWithQueueID("QX90_Desk"), "socket://127.0.0.1:9100");
    EXPECT_EQ(PrinterNameWithQueueID("QX90_Desk"), "Desk QX90");
    EXPECT_EQ(PrinterModelWithQueueID("QX90_Desk"), "QX90");
    EXPECT_FALSE(platform::printing::isRemoteQueue(std::string_view("QX90_Desk")));
}

TEST_F(PrintQueuesCUPS, AnUnknownQueueAnswersNothing) {
    EXPECT_TRUE(QueueIDsForSystemURI("socket://127.0.0.1:9").empty());
    EXPECT_EQ(SystemURIWithQueueID("QX90_Nowhere"), "");
    EXPECT_EQ(PrinterNameWithQueueID("QX90_Nowhere"), "");
    EXPECT_EQ(PrinterModelWithQueueID("QX90_Nowhere"), "");
}

TEST_F(PrintQueuesCUPS, AQueueOfAnotherServerIsRemote) {
    EXPECT_EQ(SystemURIWithQueueID("QX90_Relay"), "ipp://127.0.0.2:631/printers/QX90");
    EXPECT_TRUE(platform::printing::isRemoteQueue(std::string_view("QX90_Relay")));
}

}  // namespace
