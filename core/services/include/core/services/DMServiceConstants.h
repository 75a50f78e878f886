// Core services constants: service-spec and connection-parameter keys, connection types,
// device classes, URI words, error-dictionary keys and notification names.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <string_view>

#include "core/foundation/ADMPlugInManager.h"   // kDMServiceConnectionType, kDMMockScheme
#include "core/foundation/ADMUpdateQueue.h"     // kDMDefaultUpdateTimerInterval (30 s)
#include "core/modelinfo/DMModelInfoConstants.h"  // device classes

// Service-spec keys.
inline constexpr std::string_view kURIProp = "URI";                        // service URI (string)
inline constexpr std::string_view kDeviceClassProp = "deviceClass";        // device class (string)
inline constexpr std::string_view kDeviceNameProp = "deviceName";          // user-visible name (string)
inline constexpr std::string_view kServiceNameProp = "serviceName";        // service on the device, e.g. "PRINT"
inline constexpr std::string_view kModelNameProp = "modelName";            // model name (string)
inline constexpr std::string_view kVendorNameProp = "vendorName";          // vendor name (string)
inline constexpr std::string_view kConnectionTypeProp = "connectionType";  // connection type (string)
inline constexpr std::string_view kParamsProp = "params";                  // connection parameters (dictionary)
// Boolean true: the device object skips its reachability check when it is made.
inline constexpr std::string_view kDMSkipReachabilityCheckProp = "DMSkipReachabilityCheckKey";
// Boolean: refresh the device name every kDMDefaultUpdateTimerInterval seconds. No designed constant.
inline constexpr std::string_view kDMShouldUpdateDeviceNameProp = "shouldUpdateDeviceName";

// Connection-parameter keys (entries of "params").
inline constexpr std::string_view kIPAddressParam = "IPAddress";                // IPv4 or IPv6 address text
inline constexpr std::string_view kAllIPAddressesParam = "AllIPAddresses";      // array of address texts
inline constexpr std::string_view kIPPortParam = "IPPort";                      // port text
inline constexpr std::string_view kURISchemeParam = "URIScheme";                // scheme the record was made from
inline constexpr std::string_view kInterfaceNumberParam = "InterfaceNumber";    // interface number
inline constexpr std::string_view kBonjourDomainNameParam = "BonjourDomainName";  // host domain name
inline constexpr std::string_view kBonjourServiceNameParam = "BonjourServiceName";  // instance name
inline constexpr std::string_view kBonjourServiceTypeParam = "BonjourServiceType";  // e.g. "_pdl-datastream._tcp."
inline constexpr std::string_view kBonjourServiceDomainParam = "BonjourServiceDomain";  // e.g. "local."
inline constexpr std::string_view kBonjourServiceTXTRecordParam = "BonjourServiceTXTRecord";
// Instance name, ".", domain word, "." in URI notation.
inline constexpr std::string_view kRendezvousAddressParam = "RendezvousAddress";
inline constexpr std::string_view kMACAddressParam = "MACAddress";      // Bluetooth and network hardware address
inline constexpr std::string_view kSerialNumberParam = "SerialNumber";  // device serial number
inline constexpr std::string_view kUSBVendorIDParam = "USBVendorID";    // number
inline constexpr std::string_view kUSBProductIDParam = "USBProductID";  // number
inline constexpr std::string_view kUSBLocationIDParam = "USBLocationID";  // number
inline constexpr std::string_view kHostNameParam = "HostName";          // network host name
inline constexpr std::string_view kIPPResourcePathParam = "IPPResourcePath";  // resource path of an IPP service

// Connection types.
inline constexpr std::string_view kUSBConnectionType = "USB";                // USB, also IPP over USB
inline constexpr std::string_view kRendezvousConnectionType = "Rendezvous";  // DNS-SD service (network)
inline constexpr std::string_view kSocketConnectionType = "IP";              // raw socket (network)
inline constexpr std::string_view kBluetoothConnectionType = "Bluetooth";
inline constexpr std::string_view kIPPConnectionType = "IPP";                // network
inline constexpr std::string_view kLPDConnectionType = "LPD";                // network
inline constexpr std::string_view kQZIPConnectionType = "QZIP";              // declared only

// Device classes (kPrinterDeviceClass, kScannerDeviceClass, kFaxDeviceClass,
// kStorageDeviceClass) come from the model-information constants.

// Service URIs.
inline constexpr std::string_view kDMUniversalURIToken = "QzKPW";  // host word of the universal URI
inline constexpr std::string_view kDMUniversalURIVersion = "1";    // version written into it
inline constexpr std::string_view kDMIPPUSBScheme = "ippusb";      // IPP over USB
inline constexpr std::string_view kDMBiDi = "/?bidi";              // tail of plain network URIs

// The only vendor whose devices the suite serves (compared without regard to case).
inline constexpr std::string_view kDMSupportedVendorName = "Orvane";
// The vendor a device object reports when it was given a model but no vendor.
inline constexpr std::string_view kDMDefaultDeviceVendor = "ORVANE";

// Error dictionaries (resolvers, discovery, channels).
inline constexpr std::string_view kDMErrorCode = "DMErrorCode";                // integer code
inline constexpr std::string_view kDMErrorDescription = "DMErrorDescription";  // text
inline constexpr std::string_view kDMErrorObject = "DMErrorObject";            // offered to outside producers only
inline constexpr std::string_view kDMDataChannelState = "State";               // 1 read, 2 write (channels)
inline constexpr std::string_view kDMDataChannelProcessedDataLength = "ProcessedDataLength";  // bytes moved

// Resolver error texts (code -1).
inline constexpr std::string_view kDMResolvingTimedOutDescription = "Resolving timed out.";
inline constexpr std::string_view kDMCannotResolveDeviceDescription = "Cannot resolve device under specified URI.";
inline constexpr std::string_view kDMInvalidRunLoopDescription =
    "invalid run loop or mode parameters passed to [resolveService:withTimeout:parameters:onRunLoop:inModes:]";

// Local notification asking plug-ins to register their provider makers (posted once).
inline constexpr std::string_view kDMRegisterServiceProviderMakersNotification =
    "com_qz_kpw_DMRegisterProtocolsMakersNotification";

// Transport proxy: the service's process name and the variable that switches a process over.
inline constexpr std::string_view kDMTransportProxyXPC = "Relaybox";
inline constexpr std::string_view kDMUseTransportProxyVariable = "KPW_USE_TRANSPORT_PROXY";

// Channel name of a device's print service.
inline constexpr std::string_view kDMPrintChannelName = "Print";

// Interface names the IO provider is asked about.
inline constexpr std::string_view kDMDeviceInterface = "IDMDevice";
inline constexpr std::string_view kDMDuplexDataChannelInterface = "ADMDuplexDataChannel";
inline constexpr std::string_view kDMDataChannelProxyClass = "ADMDataChannelProxy";

DM_EXPORT_END
