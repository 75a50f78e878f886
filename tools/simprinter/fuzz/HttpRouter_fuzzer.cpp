// HTTP requests: method, path, arguments, content type and body from the input; every answer is a status,
// never a crash or a hang (feed waits and stalls are capped at zero here).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "HttpRouter.h"

namespace {

simprinter::DeviceState& device() {
    static simprinter::DeviceState* state = [] {
        simprinter::Scenario s;
        s.identity = {{"ModelName", "QX90"}, {"MakeAndModel", "Orvane QX90"}, {"SerialNumber", "S1"}, {"UUID", "u"}};
        s.trees.set("Supplies", platform::Dictionary{{"K", platform::Dictionary{{"level", 90}}}});
        s.trees.set("Alerts", platform::Dictionary{});
        s.panelCatalog.set("Help", platform::Dictionary{});
        auto* d = new simprinter::DeviceState(std::move(s), "");
        (void)d->apply(*simprinter::parseCommand({"raise", "panel", "Help"}), "fuzz", nullptr, nullptr);
        return d;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields are separated by NUL bytes: method, path, content type, body, then key=value arguments.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && fields.size() < 12) fields.emplace_back();
        else fields.back() += static_cast<char>(data[i]);
    }
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    simprinter::HttpRequest request{fields[0], fields[1], {}, fields[2], fields[3].substr(0, simprinter::kMaxRequestBody)};
    for (std::size_t i = 4; i < fields.size(); ++i) {
        const auto eq = fields[i].find('=');
        request.query.emplace_back(fields[i].substr(0, eq), eq == std::string::npos ? "" : fields[i].substr(eq + 1));
    }
    static const simprinter::HttpRouter router(device(), {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    const auto response = router.route(request);
    if (response.status < 200 || response.status > 599) __builtin_trap();
    return 0;
}
