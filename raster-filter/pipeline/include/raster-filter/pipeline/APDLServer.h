// APDLServer: base command server: cached templates, "$%N%$" marker expansion, formatters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raster-filter/pipeline/IPDLServer.h"

// A template is a byte string in which "$%" N "%$" (N decimal, from 1) marks argument N.
// Templates are fetched from the printer information at most once per name and server
// (a missing one is asked for again). Main thread only.
class APDLServer : public IPDLServer {
public:
    APDLServer() = default;
    APDLServer(const APDLServer&) = delete;
    APDLServer& operator=(const APDLServer&) = delete;
    ~APDLServer() override = default;

    void setValues(const platform::Dictionary& values) override;
    // The base generates nothing.
    ACommandData commandDataWithName(std::string_view name) override;
    // registerCommandGenerators, then keeps the four arguments; true.
    bool init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
              IPDLGenerationJobInfo* renderingInfo, RDErrorBlock errorBlock) override;

    virtual ACommandData commandTemplateWithName(std::string_view name);
    virtual void registerCommandGenerators() {}

    // The template, from the cache or the repository.
    ACommandData cachedCommandTemplate(std::string_view name);
    // The template with its markers replaced by arguments (a nullopt argument is empty);
    // nullopt when the template is missing or a marker's number is 0 or past the list.
    ACommandData expandCommandTemplate(std::string_view name, const std::vector<ACommandData>& arguments);
    // The same expansion on given template bytes.
    static ACommandData expandTemplate(const platform::Data& templ, const std::vector<ACommandData>& arguments);

    IPrinterInformation* printerInformation() const { return printerInformation_; }
    IJobSettingsServer* jobSettings() const { return jobSettings_; }
    IPDLGenerationJobInfo* renderingInfo() const { return renderingInfo_; }
    const platform::Dictionary& values() const { return values_; }
    void reportError(const platform::Error& error) const {
        if (errorBlock_) errorBlock_(error);
    }

    // Value formatters: the text in the C locale (no terminating zero) or one byte.
    static platform::Data dataWithInt(std::int32_t value);
    static platform::Data dataWithUnsignedInt(std::uint32_t value);
    static platform::Data dataWithLong(std::int64_t value);
    static platform::Data dataWithUnsignedLong(std::uint64_t value);
    static platform::Data dataWithLongLong(std::int64_t value);
    static platform::Data dataWithUnsignedLongLong(std::uint64_t value);
    static platform::Data dataWithDouble(double value);
    static platform::Data dataWithByte(std::int64_t value);
    static platform::Data dataWithCString(const char* text);
    // A string as UTF-8 bytes, data unchanged, anything else nullopt.
    static ACommandData dataWithObject(const platform::Value& value);

private:
    std::map<std::string, platform::Data, std::less<>> commandCache_;
    platform::Dictionary values_;
    IPrinterInformation* printerInformation_ = nullptr;  // not owned
    IJobSettingsServer* jobSettings_ = nullptr;          // not owned
    IPDLGenerationJobInfo* renderingInfo_ = nullptr;     // not owned
    RDErrorBlock errorBlock_;
};
