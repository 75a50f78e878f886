// dm-discover TYPES SECONDS [TARGET...]: discovers printers of the connection types (comma
// separated, e.g. "IP") for SECONDS after the last new one, resolves each and prints it.
// TARGETs ("address" or "address:port") are the hosts the network plug-in asks.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/discovery/ADMBaseDiscovery.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Turns the two delegate callbacks into flags that resolve() can poll. Either callback sets done,
// but only the successful one sets resolved, so a reported failure ends the wait early and still
// reads as false.
class Finished : public ADMServiceInfoDelegate {
public:
    bool done = false, resolved = false;
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>&) override { done = resolved = true; }
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>&, const std::optional<platform::Dictionary>&) override {
        done = true;
    }
};

bool resolve(const std::shared_ptr<ADMServiceInfo>& record, double timeout) {
    auto delegate = std::make_shared<Finished>();
    record->setDelegate(delegate);
    record->resolveWithTimeout(timeout);
    auto loop = platform::RunLoop::current();
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(timeout + 5);
    while (!delegate->done && platform::Clock::now() < deadline) loop->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    return delegate->resolved;
}

// Gives an empty string when the parameters, the key or a string value is missing. The parameters
// are held in a local because value points into them.
std::string param(const std::shared_ptr<ADMServiceInfo>& record, std::string_view key) {
    const auto params = record->connectionParams();
    const platform::Value* value = params ? params->find(key) : nullptr;
    return value && value->string() ? *value->string() : "";
}

}  // namespace

// Exits with 0 when at least one printer was printed, 1 when none was, and 2 for wrong arguments.
int main(int argc, char** argv) {
    char* end = nullptr;
    const double seconds = argc >= 3 ? std::strtod(argv[2], &end) : -1;
    // Written as !(seconds >= 0) so that NaN, which fails every comparison, is rejected too. The
    // check on *end refuses trailing text such as "5s".
    if (argc < 3 || !end || *end != '\0' || !(seconds >= 0) || seconds > 3600) {
        std::fprintf(stderr, "usage: dm-discover TYPES SECONDS [TARGET...]\n");
        return 2;
    }
    std::vector<std::string> types;
    std::stringstream list(argv[1]);
    // Empty parts are dropped, so "IP,,USB" gives two types.
    for (std::string type; std::getline(list, type, ',');)
        if (!type.empty()) types.push_back(type);
    platform::Array targets;
    for (int i = 3; i < argc; ++i) targets.emplace_back(std::string(argv[i]));

    auto engine = ADMBaseDiscovery::create(std::vector<std::string>{std::string(kDMPrintChannelName)});
    // Without targets on the command line the engine keeps its own parameters.
    if (!targets.empty()) engine->setParameters(platform::Dictionary{{"Targets", targets}});
    engine->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    // Blocks until the search is over. The engine is stopped before the records are resolved one
    // after another on the same run loop.
    const auto found = engine->performDiscoveryForConnectionTypes(types, seconds);
    engine->stop();
    int printed = 0;
    for (const auto& record : found) {
        // A record that does not resolve is left out and does not count towards the exit status.
        if (!resolve(record, 10)) continue;
        std::printf("%s\tvendor=%s\tmodel=%s\tname=%s\tserial=%s\n", record->uri().value_or("").c_str(),
                    record->vendorName().value_or("").c_str(), record->modelName().value_or("").c_str(),
                    record->deviceName().value_or("").c_str(), param(record, kSerialNumberParam).c_str());
        ++printed;
    }
    return printed > 0 ? 0 : 1;
}
