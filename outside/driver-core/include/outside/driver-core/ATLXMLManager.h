// ATLXMLManager: loads a printer-information repository and finds products in it.
//
// A repository is one XML file or a folder of *.xml files (read in name order).
// Every document has the root element "printer-information" whose children
// "printer-info" are product information nodes, each named by its attribute
// "name" (and optionally "alternative-name"). The parser never touches the
// network, substitutes no entities and loads no DTD. After loading nothing
// changes; the manager and its nodes may be used from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outside/driver-core/ATLXMLNode.h"
#include "platform/foundation/Error.h"

// Error domain of loading failures: 1 bad URL, 2 unreadable, 3 malformed XML,
// 4 not a repository, 5 no such product.
inline constexpr std::string_view kATLXMLManagerErrorDomain = "com.orvane.tl.xml.manager.error";

class ATLXMLManager {
public:
    // url: a "file://" URL or a plain path, of a file or a folder. platform is kept
    // (ComOrvaneVUZSystemInfo::platform()). Null (and *error) when nothing could be
    // loaded or any document is malformed.
    [[nodiscard]] static std::shared_ptr<ATLXMLManager> managerWithContentsOfURL(
        std::string_view url, std::string_view platform, platform::Error* error = nullptr);

    ATLXMLManager(const ATLXMLManager&) = delete;
    ATLXMLManager& operator=(const ATLXMLManager&) = delete;
    ~ATLXMLManager();

    // The information node of the product whose "name" or "alternative-name"
    // equals productName exactly; the last one when several do. Null otherwise.
    std::shared_ptr<ATLXMLElement> infoForProductName(std::string_view productName,
                                                      platform::Error* error = nullptr);
    // The "name" of every product, in document order.
    std::vector<std::string> productNames();

    const std::string& platform() const { return platform_; }
    // Files loaded, in load order.
    const std::vector<std::string>& paths() const { return paths_; }

private:
    ATLXMLManager() = default;
    std::string platform_;
    std::vector<std::string> paths_;
    std::vector<std::shared_ptr<outside::XMLDocument>> documents_;
};
