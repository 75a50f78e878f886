// labels: cupsd
// The printing layer against a private cupsd with a QX90 queue made by lpadmin -P.
#include "PrintCoreSuite.h"
#include "PrivateCupsd.h"

namespace {

struct CupsdEnv {
    static inline PrivateCupsd* cupsd = nullptr;
    static inline std::string failure;
    static bool setUp() {
        cupsd = new PrivateCupsd;
        if (!cupsd->start()) {
            failure = cupsd->error();
            return false;
        }
        if (!cupsd->addQueue(queue(), ORVANE_QX90_PPD, {"-D", info()})) {
            failure = "lpadmin failed";
            return false;
        }
        return true;
    }
    static void tearDown() {
        delete cupsd;
        cupsd = nullptr;
    }
    static std::string why() { return failure; }
    static std::string queue() { return "QX90_Test"; }
    static std::string info() { return "Orvane QX90 on the bench"; }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Cupsd, PrintCoreSuite, CupsdEnv);

