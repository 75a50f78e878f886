// MGL: the maker's management objects (below 1.3.6.1.4.1.32473) over SNMP v2c.
//
// Contract:
// - ADMMGLAccess talks to one device; sessions are opened through Core's guarded open
//   (ADMSNMPUtils). performRequest is synchronous and ends at the time-out; scheduleRequest
//   runs it on a thread and answers once on the given loop.
// - Answers are checked: the varbind must name the requested object, carry a string (at
//   most kMGLMaxString bytes) or an integer; anything else is an error.
// - Communities are parameters ("ReadCommunity", "WriteCommunity"), "public" and "private"
//   unless set.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;

inline constexpr std::string_view kMGLRootOID = "1.3.6.1.4.1.32473";
inline constexpr std::size_t kMGLMaxString = 4096;
inline constexpr std::string_view kMGLFaxArchiveHostNameOID = "1.4.1.0";  // read-write string, at most 255 bytes
inline constexpr std::string_view kMGLFirmwareRevisionOID = "1.1.1.0";

class ADMMGLValue {
public:
    ADMMGLValue() = default;
    explicit ADMMGLValue(std::string s) : v_(std::move(s)) {}
    explicit ADMMGLValue(std::int64_t i) : v_(i) {}
    bool isString() const { return v_.index() == 1; }
    bool isInteger() const { return v_.index() == 2; }
    std::optional<std::string> stringValue() const;
    std::optional<std::int64_t> integerValue() const;
private:
    std::variant<std::monostate, std::string, std::int64_t> v_;
};

// A GET of one object, named by its suffix below the MGL root ("1.4.1.0").
class ADMMGLRequest {
public:
    explicit ADMMGLRequest(std::string oidSuffix) : oid_(std::move(oidSuffix)) {}
    virtual ~ADMMGLRequest() = default;
    const std::string& oidSuffix() const { return oid_; }
    virtual const ADMMGLValue* valueToSet() const { return nullptr; }
private:
    std::string oid_;
};

// A SET of one object.
class ADMMGLMutableRequest : public ADMMGLRequest {
public:
    ADMMGLMutableRequest(std::string oidSuffix, ADMMGLValue value) : ADMMGLRequest(std::move(oidSuffix)), value_(std::move(value)) {}
    const ADMMGLValue* valueToSet() const override { return &value_; }
private:
    ADMMGLValue value_;
};

class ADMMGLAccess {
public:
    using Completion = std::function<void(const std::optional<ADMMGLValue>& value, const platform::Error& error)>;

    // Empty for a record without a network address.
    [[nodiscard]] static std::shared_ptr<ADMMGLAccess> accessWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                           const platform::Dictionary& parameters = {});
    ~ADMMGLAccess();

    // True when the device answers a GET of its firmware revision object.
    bool isAvailable();
    // The object's value after the GET (or SET); nullopt and an error otherwise.
    std::optional<ADMMGLValue> performRequest(const ADMMGLRequest& request, platform::Error* error = nullptr);
    void scheduleRequest(std::shared_ptr<ADMMGLRequest> request, const std::shared_ptr<platform::RunLoop>& loop,
                         std::string_view mode, Completion completion);

private:
    ADMMGLAccess() = default;
    std::string peer_;  // "udp:address:port"
    std::string readCommunity_ = "public";
    std::string writeCommunity_ = "private";
    double timeout_ = 5.0;
    std::vector<std::thread> workers_;
};

class ADMMGLServiceFactory {
public:
    [[nodiscard]] std::shared_ptr<ADMMGLAccess> MGLAccessProviderWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                               const platform::Dictionary& parameters = {}) {
        return ADMMGLAccess::accessWithServiceInfo(record, parameters);
    }
};

DM_EXPORT_END
