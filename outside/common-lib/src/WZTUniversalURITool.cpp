// Reading universal device URIs through Core's parser.
#include "common-lib/WZTUniversalURITool.h"

#include "core/services/ADMServiceURIParser.h"
#include "core/services/DMServiceConstants.h"
#include "core/services/DMURIReference.h"

// Recognises a universal device URI and notes which kind of connection it names. The host must
// equal Core's universal token before the full parser runs, and any return before universal_ is
// set leaves the object marked as it was initialised.
WZTUniversalURITool::WZTUniversalURITool(std::string_view uri) : uri_(uri) {
    const auto reference = DMURIReference::parse(uri);
    if (!reference || reference->host != kDMUniversalURIToken) return;
    ADMServiceURIParser parser(uri);
    if (!parser.parse()) return;
    const auto components = parser.components();
    if (!components) return;
    const platform::Value* type = components->find(kConnectionTypeProp);
    if (!type || !type->string()) return;
    // Set before the type is matched, so an unlisted type still counts as universal while
    // connectionType_ keeps its initial value.
    universal_ = true;
    const std::string& t = *type->string();
    if (t == kRendezvousConnectionType) connectionType_ = kWZTUniversalURIConnectionTypeDNSSD;
    else if (t == kUSBConnectionType) connectionType_ = kWZTUniversalURIConnectionTypeUSB;
    else if (t == kSocketConnectionType) connectionType_ = kWZTUniversalURIConnectionTypeSocket;
    else if (t == kIPPConnectionType) connectionType_ = kWZTUniversalURIConnectionTypeIPP;
    else if (t == kLPDConnectionType) connectionType_ = kWZTUniversalURIConnectionTypeLPD;
    else if (t == kBluetoothConnectionType) connectionType_ = kWZTUniversalURIConnectionTypeBluetooth;
}
