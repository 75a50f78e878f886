// The status factory: protocol names to interfaces; device identity from the Device tree.
#include "device-model/ADMStatusFactory.h"

#include <any>
#include <thread>

#include "DMDeviceRefresher.h"
#include "core/foundation/ADMMessageQueue.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Creates status interfaces from a protocol name, and one-time readers of a device's identity.
// interfaceForProtocol() prefers an implementer registered for the protocol, and otherwise builds
// the matching class here and initialises it with the service record. The identity reader fetches
// the Device tree on its own thread and passes the result through a message queue to the caller's
// run loop. Names are matched exactly and an unknown one gives null.
std::shared_ptr<ADMStatus> makeStatus(std::string_view protocol) {
    if (protocol == "ADMDeviceStatus") return ADMDeviceStatus::create();
    if (protocol == "ADMSuppliesStatus") return ADMSuppliesStatus::create();
    if (protocol == "ADMCoversStatus") return ADMCoversStatus::create();
    if (protocol == "ADMTraysStatus") return ADMTraysStatus::create();
    if (protocol == "ADMCDPrintingStatus") return ADMCDPrintingStatus::create();
    if (protocol == "ADMSpecialtyPrintingStatus") return ADMSpecialtyPrintingStatus::create();
    if (protocol == "ADMAlertsStatus") return ADMAlertsStatus::create();
    return nullptr;
}

// Reads the Device tree once, on a thread of its own, and answers on the scheduled loop.
class DMDeviceInformation final : public IDMDeviceInformation, public std::enable_shared_from_this<DMDeviceInformation> {
public:
    explicit DMDeviceInformation(std::string baseURL) : baseURL_(std::move(baseURL)) {}
    ~DMDeviceInformation() override {
        // Destroying a joinable std::thread ends the process, so the destructor waits for the
        // exchange to finish, which can take about as long as the timeout.
        if (worker_.joinable()) worker_.join();
    }

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode, Completion completion,
                           double timeout) override {
        // The thread stays joinable after it has finished, so an object answers one schedule call
        // and ignores later ones.
        if (!loop || worker_.joinable()) return;
        struct Answer {
            platform::Dictionary information;
            platform::Error error;
        };
        auto queue = ADMMessageQueue::createWithInvocation([completion](ADMMessageQueue& q, const std::any& object) {
            // There is exactly one answer, so the queue is closed before the completion runs.
            q.invalidate();
            const auto& a = std::any_cast<const Answer&>(object);
            if (completion) completion(a.information, a.error);
        });
        // Attached to the loop before the thread starts, so the answer has somewhere to go however
        // quickly it arrives.
        queue->scheduleInRunLoop(loop, mode);
        // Takes copies and not this, so the thread does not touch the object's members.
        worker_ = std::thread([queue, timeout, base = baseURL_] {
            Answer a;
            std::string body;
            const long status = DMHTTPExchange(base + "/xdm/trees/Device", kDMHTTPGetMethod, {}, {}, timeout, &body, &a.error);
            if (status == 200) {
                // A body that does not parse leaves the information empty and the parser's error
                // in the answer.
                if (auto tree = xdm::parseTree(body, &a.error)) {
                    const auto& c = tree->content;
                    // Each key is set only if the device gives a string, so a missing one is left
                    // out and is not an error.
                    if (xdm::at(c, "serialNumber").string()) a.information.set(std::string(kDMInformationSerialNumberKey), xdm::at(c, "serialNumber"));
                    if (xdm::at(c, "makeAndModel").string()) a.information.set(std::string(kDMInformationMakeAndModelKey), xdm::at(c, "makeAndModel"));
                    if (xdm::at(c, "uuid").string()) a.information.set(std::string(kDMInformationUUIDKey), xdm::at(c, "uuid"));
                }
            } else if (status != 0) {
                // Any other HTTP status becomes a refusal, 404 for example. Status 0 means there
                // was no HTTP answer, and the error from the exchange is kept.
                a.error = platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), kDMErrorDeviceRefused,
                                                           "the device answered HTTP " + std::to_string(status));
            }
            queue->addObject(std::any(std::move(a)));
        });
    }

private:
    const std::string baseURL_;
    std::thread worker_;
};

}  // namespace

std::shared_ptr<ADMStatus> ADMStatusFactory::interfaceForProtocol(std::string_view protocol,
                                                                  const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return nullptr;
    // A registered implementer is returned as it is, without initWithServiceInfo() being called
    // here.
    if (auto mock = std::dynamic_pointer_cast<ADMStatus>(implementerWithInterface(protocol, record))) return mock;
    auto status = makeStatus(protocol);
    // An interface that cannot be bound to the record is dropped, so callers get a working one or
    // null.
    if (!status || !status->initWithServiceInfo(record)) return nullptr;
    return status;
}

std::shared_ptr<IDMDeviceInformation> ADMStatusFactory::deviceInformationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record) {
    const std::string base = DMBaseURLForServiceInfo(record);
    // The identity is read over HTTP, so a record without a base URL has no reader.
    if (base.empty()) return nullptr;
    return std::make_shared<DMDeviceInformation>(base);
}
