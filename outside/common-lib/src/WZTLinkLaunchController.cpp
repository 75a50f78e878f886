// Web pages of a device or of the library, handed to the desktop.
#include "common-lib/WZTLinkLaunchController.h"

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTLinksFactory.h"
#include "common-lib/WZTLocalization.h"
#include "platform/system/Workspace.h"

namespace {

// Hands web pages to the desktop: a page from the model's links where there is one, otherwise a
// page named in the library's own link table. Both routes end in openWebPage, which refuses what
// is not a web address and returns whether the desktop took the page.
std::string libraryPage(std::string_view key) {
    const std::string page = com_orvane_ch_localizedStringForKey(key, "", {std::string(kKVRLinksStringTableName)});
    // A missing text comes back as the key itself; it becomes an empty string here, which
    // openWebPage then refuses.
    return page == key ? std::string() : page;
}

bool openModelOrLibraryPage(std::string_view linkKey, const WZTPrinterConnectionProtocol* connection,
                            std::string_view pageKey) {
    // A model link, once found, decides the result: if it cannot be opened, the library page is
    // not tried.
    if (connection)
        if (auto link = WZTLinksFactory::linkForKey(linkKey, *connection))
            return WZTLinkLaunchController::openWebPage(*link);
    return WZTLinkLaunchController::openWebPage(libraryPage(pageKey));
}

}  // namespace

bool WZTLinkLaunchController::openWebPage(const std::string& address) {
    if (!WZTLinksFactory::isWebAddress(address)) {
        if (WZTFileLogEnabled()) WZTFileLog("Refused to open a page that is not a web address: %s", address.c_str());
        return false;
    }
    platform::Error error;
    if (platform::system::Workspace::openURL(address, &error)) return true;
    if (WZTFileLogEnabled()) WZTFileLog("Cannot open %s: %s", address.c_str(), error.localizedDescription().c_str());
    return false;
}

bool WZTLinkLaunchController::launchQzSupportWithPrinterConnection(const WZTPrinterConnectionProtocol* connection) {
    return openModelOrLibraryPage(kWZTSupportURLKey, connection, kWZTSupportPageLinkKey);
}

bool WZTLinkLaunchController::launchBrevoSuppliesWithPrinterConnection(const WZTPrinterConnectionProtocol* connection) {
    // Without a device there is no model to look up, so the library's store page is used, as it is
    // for a model without an order link.
    if (!connection) return openWebPage(libraryPage(kWZTSuppliesStorePageLinkKey));
    const auto link = WZTLinksFactory::linkForKey(kWZTAlertsOrderURLKey, *connection);
    return openWebPage(link ? *link : libraryPage(kWZTSuppliesStorePageLinkKey));
}

bool WZTLinkLaunchController::showQX90Guide() { return openWebPage(libraryPage(kWZTPrinterGuideLinkKey)); }
