#include "core/channels/ADMDataChannelFactory.h"

#include "core/channels/DMChannelConstants.h"
#include "core/services/ADMIOProvider.h"
#include "core/services/ADMServiceInfo.h"

std::shared_ptr<IDMChannelsTracker> ADMDataChannelFactory::channelsTrackerWithChannelType(std::string_view type) {
    return ADMChannelsTrackerImp::channelsTrackerWithChannelType(type);
}

std::shared_ptr<ADMDataChannelFactory> ADMDataChannelFactory::create() { return std::make_shared<ADMChannelFactoryImp>(); }

std::vector<std::string> ADMChannelFactoryImp::supportedChannelNames() const {
    return {std::string(kDMPrintChannelName), std::string(kDMConfigUploadChannelName),
            std::string(kDMConfigDownloadChannelName), std::string(kDMScanChannelName),
            std::string(kDMEchoChannelName), std::string(kDMEWSChannelName), std::string(kDMIPPChannelName)};
}

std::set<std::string> ADMChannelFactoryImp::channelNames() {
    std::lock_guard guard(lock_);
    if (!channelNames_) {
        const auto names = supportedChannelNames();
        channelNames_ = std::make_unique<std::set<std::string>>(names.begin(), names.end());
    }
    return *channelNames_;
}

void ADMChannelFactoryImp::setChannelNames(std::set<std::string> names) {
    std::lock_guard guard(lock_);
    channelNames_ = std::make_unique<std::set<std::string>>(std::move(names));
}

std::vector<std::string> ADMChannelFactoryImp::channelNamesToDiscover() {
    const auto names = channelNames();
    return {names.begin(), names.end()};
}

void ADMChannelFactoryImp::resetChannelNamesToDiscover(const std::vector<std::string>& names) {
    std::set<std::string> wanted(names.begin(), names.end());
    std::lock_guard guard(lock_);
    if (wanted == channelNames()) return;  // the running discovery serves these names already
    setChannelNames(wanted);
    resetDiscoveryChannelNames({wanted.begin(), wanted.end()});
}

void ADMChannelFactoryImp::setServiceNamesToDiscover(const std::vector<std::string>& names) {
    resetChannelNamesToDiscover(names);
}

std::shared_ptr<IDMDuplexDataChannelBase> ADMChannelFactoryImp::newDuplexDataChannelWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& serviceInfo, std::string_view channelName) {
    if (!serviceInfo || channelName.empty()) return nullptr;
    const auto ioProvider = serviceInfo->ioProvider();
    if (!ioProvider) return nullptr;
    const auto cls = ioProvider->implementorClassForProtocolWithName(kDMDuplexDataChannelInterface);
    if (!cls) return nullptr;
    auto channel = std::dynamic_pointer_cast<IDMDuplexDataChannelBase>(cls->make());
    if (!channel || !channel->initWithServiceInfo(serviceInfo, channelName)) return nullptr;
    return channel;
}
