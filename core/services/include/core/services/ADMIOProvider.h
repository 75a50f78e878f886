// ADMIOProvider and ADMDefaultIOProvider: which plug-in class implements a Core interface for
// one service record.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// The spec dictionary of one record together with the record's recursive lock. The record
// and its default IO provider share it, so the provider reads the live spec under the
// record's lock.
struct DMServiceSpec {
    mutable std::recursive_mutex lock;  // the record's lock; guards dictionary (and the record's state)
    platform::Dictionary dictionary;
};

// Interface of IO providers. Mock plug-ins register classes conforming to "ADMIOProvider"
// (made with their plain constructor). Any thread.
class ADMIOProvider : public platform::Object {
public:
    // The class implementing protocolName (e.g. "IDMDevice") for the record, or empty.
    virtual platform::ClassRef implementorClassForProtocolWithName(std::string_view protocolName) = 0;
};

// Contract:
// - Matches the plug-ins by {"DMServiceConnectionType": type}, built from the spec as it is
//   at the call; "ippusb" records are served by the "Rendezvous" plug-in.
// - "ADMDuplexDataChannel" is answered with the class registered as "ADMDataChannelProxy" in
//   every record of a process that shouldPassToTransportProxy().
// - Any thread; spec reads take the record's lock.
class ADMDefaultIOProvider final : public ADMIOProvider {
public:
    // Over a record's live spec (shared, never copied).
    explicit ADMDefaultIOProvider(std::shared_ptr<const DMServiceSpec> spec);
    // Over a spec of its own (a copy of dictionary).
    explicit ADMDefaultIOProvider(const platform::Dictionary& dictionary);

    platform::ClassRef implementorClassForProtocolWithName(std::string_view protocolName) override;

    // A copy of the spec as it is now.
    platform::Dictionary serviceSpec() const;
    // {"DMServiceConnectionType": ...} for the spec as it is now; empty without a type.
    platform::Dictionary matchingDictionary() const;

    // True when KPW_USE_TRANSPORT_PROXY is exactly "YES" and this process is not the
    // transport proxy service ("Relaybox"). Read anew on every call.
    static bool shouldPassToTransportProxy();

private:
    std::shared_ptr<const DMServiceSpec> spec_;
};

DM_EXPORT_END
