// WZTDeviceDiscoveryInfo: one row of the device search step's table, either a device that
// Core's discovery found (WZTDeviceServicesInfo, one or more services of one printer) or an
// unconfigured wireless device seen by a Wi-Fi scan (WZTDeviceSHCNetworkInfo).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

#include "common-lib/WZTWiFi.h"

class ADMServiceInfo;
class WZTPPDReader;

using WZTPPDReaders = std::vector<std::shared_ptr<WZTPPDReader>>;

// Contract:
// - Infos are made on any thread (services infos on a global queue: the PPD look-ups may be
//   slow) and afterwards used on the main thread only.
// - The base answers nothing or false; equality goes through isEqual, which lets a
//   subclass answer for a base receiver.
// - No hashed container holds infos: the display values of a services info are fixed, but
//   its service set is not.
class WZTDeviceDiscoveryInfo : public std::enable_shared_from_this<WZTDeviceDiscoveryInfo> {
public:
    virtual ~WZTDeviceDiscoveryInfo() = default;
    WZTDeviceDiscoveryInfo(const WZTDeviceDiscoveryInfo&) = delete;
    WZTDeviceDiscoveryInfo& operator=(const WZTDeviceDiscoveryInfo&) = delete;

    // A new network info, or empty for an empty model name.
    [[nodiscard]] static std::shared_ptr<WZTDeviceDiscoveryInfo> discoveryInfoWithSHCNetwork(const CWNetwork& network,
                                                                                          const std::string& modelName);
    // A new services info, or empty when the service lacks a model name, a device name or a
    // connection type.
    [[nodiscard]] static std::shared_ptr<WZTDeviceDiscoveryInfo> discoveryInfoWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& service);
    // The installed PPD that describes model (see WZTDeviceServicesInfo::ppdReaders).
    [[nodiscard]] static std::shared_ptr<WZTPPDReader> ppdReaderForModel(std::string_view model);
    // The same rule over a given list (tests pass fixtures).
    [[nodiscard]] static std::shared_ptr<WZTPPDReader> ppdReaderForModel(std::string_view model,
                                                                         const WZTPPDReaders& readers);

    // Same device. The base answers true.
    virtual bool isEqualToDeviceDiscoveryInfo(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other);
    bool isEqual(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other);
    std::size_t hash() const;

    virtual const CWNetwork* SHCNetwork() const { return nullptr; }
    virtual std::vector<std::shared_ptr<ADMServiceInfo>> serviceInfos() const { return {}; }
    virtual std::shared_ptr<ADMServiceInfo> bestServiceInfo() const { return nullptr; }
    virtual std::optional<std::string> deviceName() const { return std::nullopt; }
    virtual std::optional<std::string> modelName() const { return std::nullopt; }
    virtual std::optional<std::string> connectionName() const { return std::nullopt; }
    virtual std::optional<std::string> details() const { return std::nullopt; }
    virtual QImage deviceIcon() { return {}; }
    virtual std::optional<std::string> deviceURI() const { return std::nullopt; }
    virtual std::optional<std::string> driverType() { return std::nullopt; }
    virtual bool mergeInDiscoveryInfoIfMatches(const std::shared_ptr<WZTDeviceDiscoveryInfo>&) { return false; }
    virtual bool removeServiceInfo(const std::shared_ptr<ADMServiceInfo>&) { return false; }
    virtual std::string description() const;

protected:
    WZTDeviceDiscoveryInfo() = default;
};

// An unconfigured wireless device: its set-up network and the model it belongs to.
class WZTDeviceSHCNetworkInfo final : public WZTDeviceDiscoveryInfo {
public:
    // Empty for an empty model name.
    [[nodiscard]] static std::shared_ptr<WZTDeviceSHCNetworkInfo> initWithSHCNetwork(const CWNetwork& network,
                                                                                   const std::string& modelName);

    const CWNetwork* SHCNetwork() const override { return &network_; }
    std::optional<std::string> modelName() const override { return modelName_; }
    std::optional<std::string> deviceName() const override { return network_.ssid; }
    std::optional<std::string> details() const override { return network_.bssid; }
    std::optional<std::string> connectionName() const override;
    bool isEqualToDeviceDiscoveryInfo(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other) override;
    std::string description() const override;

private:
    WZTDeviceSHCNetworkInfo(CWNetwork network, std::string modelName)
        : network_(std::move(network)), modelName_(std::move(modelName)) {}
    CWNetwork network_;
    std::string modelName_;
};

// A device found by Core's discovery, reachable through one or more services.
class WZTDeviceServicesInfo final : public WZTDeviceDiscoveryInfo {
public:
    [[nodiscard]] static std::shared_ptr<WZTDeviceServicesInfo> initWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& service);

    // The services, in the order they were added; "one service" of the set is the first.
    std::vector<std::shared_ptr<ADMServiceInfo>> serviceInfos() const override { return services_; }
    std::optional<std::string> deviceName() const override { return deviceName_; }
    std::optional<std::string> modelName() const override { return modelName_; }
    std::optional<std::string> connectionName() const override { return connectionName_; }
    std::optional<std::string> details() const override { return details_; }
    // The first service unless it is a Bonjour one; for Bonjour the best scored service
    // (pdl-datastream 4, printer 3, ipp 2, other 1; +16 when resolved), the first on a tie.
    std::shared_ptr<ADMServiceInfo> bestServiceInfo() const override;
    bool mergeInDiscoveryInfoIfMatches(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other) override;
    bool removeServiceInfo(const std::shared_ptr<ADMServiceInfo>& service) override;
    bool isEqualToDeviceDiscoveryInfo(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other) override;
    std::optional<std::string> deviceURI() const override;
    // Made once, from the installed PPD of the model; empty without one or its icon file.
    QImage deviceIcon() override;
    // Made once: "PCL3 Raster" or "PostScript"; nothing while the set is empty.
    std::optional<std::string> driverType() override;
    std::string description() const override;

    // The score of one service in bestServiceInfo.
    static int serviceScore(const std::shared_ptr<ADMServiceInfo>& service);
    static std::string stringWithoutPrefix(std::string_view string, std::string_view prefix);
    // The details for an address list: the first IPv4 address, else the first without a
    // scope, else the first.
    static std::string detailsForAddresses(const std::vector<std::string>& addresses);
    // The PPD readers of every top-level regular file of the suite's PPD folder
    // (paths::installPrefix() + "/share/ppd/orvane"), read once per process.
    static const WZTPPDReaders& ppdReaders();
    // Every top-level regular file of folder that reads as a PPD, by file name.
    static WZTPPDReaders ppdReadersInFolder(const std::string& folder);
    // Test builds: the folder ppdReaders reads, when set before its first call.
    static void setPPDFolderForTesting(std::string folder);
    // The driver type a reader gives (none: "PCL3 Raster").
    static std::string driverTypeForReader(const std::shared_ptr<WZTPPDReader>& reader);

private:
    WZTDeviceServicesInfo() = default;
    std::vector<std::shared_ptr<ADMServiceInfo>> services_;
    std::string deviceName_, modelName_, connectionName_, details_;
    std::optional<std::string> driverType_;
    std::optional<QImage> icon_;
};
