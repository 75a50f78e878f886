// qx90-utility-launcher -uri URI: asks the QX90 utility to bring up the device of URI (a
// launch request Open with 'pURI'), the session bus starting the utility when it does not
// run. The agent starts it for the device's Toolbox button and waits for its status:
// 0 handed over, 1 the utility is not installed or did not take the request, 2 usage.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/LaunchRequest.h"
#include "platform/system/Workspace.h"

namespace {

constexpr std::string_view kProgram = "qx90-utility-launcher";
constexpr std::size_t kMaxURILength = 64 * 1024;

int usage() {
    std::fprintf(stderr, "usage: %s -uri URI\n", kProgram.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "-uri") return usage();
    const std::string uri = argv[2];
    if (uri.empty() || uri.size() > kMaxURILength) return usage();

    const std::string utility(platform::system::kUtilityProgram);
    platform::Error error;
    if (platform::LaunchRequestClient::open(utility, platform::Dictionary{{"pURI", uri}}, &error)) return 0;
    if (error.code() == platform::kIPCServiceUnknownError)
        std::fprintf(stderr, "%s: the QX90 utility is not installed (nothing on the session bus provides %s)\n",
                     kProgram.data(), utility.c_str());
    else
        std::fprintf(stderr, "%s: the QX90 utility did not take the request: %s\n", kProgram.data(),
                     error.localizedDescription().c_str());
    return 1;
}
