// IPDLServer: answers a printer command name with the bytes to send.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/RDBlocks.h"

class IPrinterInformation;
class IJobSettingsServer;
class IPDLGenerationJobInfo;

// Command bytes, or nullopt when the server does not answer the name (nothing is sent).
using ACommandData = std::optional<platform::Data>;

// Reference counted (count 1 from its factory); main thread only. The printer information,
// job settings and rendering information given to init are not retained: the renderer that
// owns the server owns them and outlives it.
class IPDLServer {
public:
    // Adds every entry to the server's values (later values replace earlier ones).
    virtual void setValues(const platform::Dictionary& values) = 0;
    virtual ACommandData commandDataWithName(std::string_view name) = 0;
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;
    virtual bool init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                      IPDLGenerationJobInfo* renderingInfo, RDErrorBlock errorBlock) = 0;
    virtual ~IPDLServer() = default;
};

// Makes a server with one reference.
using APDLServerFactory = IPDLServer* (*)();

// Registers factory under className; false (and no change) when the name is taken.
bool PDLServerRegistryRegister(const std::string& className, APDLServerFactory factory);
// Registers "APCLServer" and "ATesselPCLServer"; safe to call more than once.
void RegisterPDLServerClasses();

// The server class the repository names under "APDLServer", initialised, with one
// reference; null for a missing argument, an unknown class or a failed init.
[[nodiscard]] IPDLServer* CreatePDLServer(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                                          IPDLGenerationJobInfo* renderingInfo, RDErrorBlock errorBlock);
