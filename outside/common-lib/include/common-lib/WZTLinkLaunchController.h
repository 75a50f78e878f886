// WZTLinkLaunchController: opens the support, supplies and guide pages in the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "common-lib/WZTPrinterConnectionProtocol.h"

// The model link (WZTLinksFactory, the model description's "Links") of the support page.
inline constexpr std::string_view kWZTSupportURLKey = "WZTSupportURLKey";
// Pages of the library's "Links" table: the support page without a model link, the supplies
// store page without a connection, the printer guide.
inline constexpr std::string_view kWZTSupportPageLinkKey = "WZTSupportPageLink";
inline constexpr std::string_view kWZTSuppliesStorePageLinkKey = "WZTSuppliesStorePageLink";
inline constexpr std::string_view kWZTPrinterGuideLinkKey = "WZTPrinterGuideLink";

// Contract:
// - Pages open through platform::system::Workspace::openURL (the desktop's handler). Only
//   "http" and "https" addresses are opened; any other is refused and logged to the file log.
// - A connection's model link is filled for that connection (WZTLinksFactory); without a
//   connection or a model link the library's page is opened.
// - Each call answers whether a page was handed to the desktop. Any thread; blocks until the
//   request is handed over.
class WZTLinkLaunchController {
public:
    WZTLinkLaunchController() = default;
    WZTLinkLaunchController(const WZTLinkLaunchController&) = delete;
    WZTLinkLaunchController& operator=(const WZTLinkLaunchController&) = delete;

    bool launchQzSupportWithPrinterConnection(const WZTPrinterConnectionProtocol* connection);
    // The order page of the connection's model (kWZTAlertsOrderURLKey); without a connection
    // the store page.
    bool launchBrevoSuppliesWithPrinterConnection(const WZTPrinterConnectionProtocol* connection);
    bool showQX90Guide();

    // Opens address when it is an http or https address.
    static bool openWebPage(const std::string& address);
};
