// Model links filled with a device's fields.
#include "common-lib/WZTLinksFactory.h"

#include "common-lib/WZTConfig.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTLaunchURL.h"

namespace {

// Turns a link key and a connected device into a web address. The template comes from the links in
// the model's description, and its fields in braces are filled with the device's model, serial
// number or name. A missing description, link or needed field value gives no link, so callers can
// fall back to another page.
std::optional<std::string> templateFor(std::string_view key, std::string_view model) {
    const auto description = WZTConfig::configurationDictionaryForPrinterModel(model);
    if (!description) return std::nullopt;
    const platform::Value* links = description->find(kWZTDeviceConfigLinksKey);
    if (!links || !links->dictionary()) return std::nullopt;
    const platform::Value* link = links->dictionary()->find(key);
    if (!link || !link->string() || link->string()->empty()) return std::nullopt;
    if (!WZTLinksFactory::isWebAddress(*link->string())) {
        if (WZTFileLogEnabled())
            WZTFileLog("Link %.*s of model %.*s is not a web address; refused", static_cast<int>(key.size()), key.data(),
                       static_cast<int>(model.size()), model.data());
        return std::nullopt;
    }
    return *link->string();
}

}  // namespace

// Checks just the start of the text: http or https in upper or lower case, then at least one
// character that does not begin a path, query or fragment. A bare scheme fails, and so does one
// followed at once by a third slash.
bool WZTLinksFactory::isWebAddress(std::string_view address) {
    auto startsWith = [&](std::string_view prefix) {
        if (address.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = address[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        const char next = address[prefix.size()];
        return next != '/' && next != '?' && next != '#';
    };
    return startsWith("http://") || startsWith("https://");
}

// Copies the text between fields and puts in encoded values: with model "A 1", a template ending
// in "?m={model}" ends in "?m=A%201". An unknown field, an unclosed brace or an empty value for a
// used field gives up the whole link; a field the template does not use may be empty.
std::optional<std::string> WZTLinksFactory::fillTemplate(std::string_view linkTemplate, std::string_view model,
                                                         std::string_view serial, std::string_view name) {
    if (!isWebAddress(linkTemplate)) return std::nullopt;
    std::string out;
    std::size_t pos = 0;
    while (pos < linkTemplate.size()) {
        const std::size_t open = linkTemplate.find('{', pos);
        out += linkTemplate.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = linkTemplate.find('}', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view field = linkTemplate.substr(open + 1, close - open - 1);
        std::string_view value;
        if (field == "model") value = model;
        else if (field == "serial") value = serial;
        else if (field == "name") value = name;
        else return std::nullopt;
        if (value.empty()) return std::nullopt;
        out += WZTPercentEncodeQueryValue(value);
        pos = close + 1;
    }
    return out;
}

// Looks at the template only; linkForKey can still give no link when the device lacks a field the
// template needs.
bool WZTLinksFactory::isLinkSupported(std::string_view key, std::string_view modelName) {
    return templateFor(key, modelName).has_value();
}

std::optional<std::string> WZTLinksFactory::linkForKey(std::string_view key,
                                                       const WZTPrinterConnectionProtocol& connection) {
    const std::string model = connection.modelName();
    const auto linkTemplate = templateFor(key, model);
    if (!linkTemplate) return std::nullopt;
    return fillTemplate(*linkTemplate, model, connection.serialNumber(), connection.printerName());
}
