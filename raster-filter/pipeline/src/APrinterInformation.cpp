// The printer-information repository reader: XPath queries relative to the product node.
#include "APrinterInformation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

#include "RectMath.h"
#include "outside/driver-core/XPathQuoting.h"
#include "raster-filter/pipeline/ARasterFormatFactory.h"
#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/IRasterFormat.h"

namespace {

using NodePtr = APrinterInformation::NodePtr;

// --- The few driver-core node calls every query goes through. ---

std::optional<std::string> attributeOf(const NodePtr& node, const std::string& name) {
    // Accepting a null node lets queries nest a lookup directly in this call: a missing node, a
    // node that is no element and a missing attribute can all end as nullopt.
    if (!node) return std::nullopt;
    std::shared_ptr<ATLXMLElement> element = node->asElement();
    if (!element) return std::nullopt;
    return element->valueOfAttributeForLocalName(name);
}

std::optional<std::string> textOf(const NodePtr& node) {
    if (!node) return std::nullopt;
    return node->stringValue();
}

std::optional<std::string> alternativeNameOf(const NodePtr& node) {
    if (!node) return std::nullopt;
    return node->alternativeName();
}

// Values go into expressions as XPath literals, so a name can never change the query.
std::string literal(std::string_view value) { return outside::xpathLiteral(value); }

// The platform's lenient conversions: leading blanks, a sign and digits; anything else 0.
std::int64_t intOf(const std::optional<std::string>& text, std::int64_t fallback = 0) {
    // The fallback stands in for missing text only. Text that is present but unreadable, such as
    // "abc", gives 0 whatever the fallback is.
    if (!text) return fallback;
    const char* p = text->c_str();
    const char* end = p + text->size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    // from_chars takes a minus sign but rejects a plus, so the plus is skipped by hand.
    if (p < end && *p == '+') ++p;
    long long v = 0;
    // Parsing stops at the first character that is no digit, so "600dpi" reads as 600.
    auto [ptr, ec] = std::from_chars(p, end, v);
    // Numbers too large for 64 bits clamp to the nearest limit. p still points at the sign,
    // because from_chars reports its end position in ptr.
    if (ec == std::errc::result_out_of_range) return *p == '-' ? INT64_MIN : INT64_MAX;
    if (ec != std::errc()) return 0;
    (void)ptr;
    return v;
}

double doubleOf(const std::optional<std::string>& text) {
    if (!text) return 0;
    const char* p = text->c_str();
    const char* end = p + text->size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p < end && *p == '+') ++p;
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v);
    // Unlike intOf, an out-of-range number gives 0 here instead of a limit. The finite check also
    // turns the texts "inf" and "nan", which from_chars accepts, into 0.
    if (ec != std::errc() || !std::isfinite(v)) return 0;
    (void)ptr;
    return v;
}

bool boolOf(const std::optional<std::string>& text) {
    if (!text) return false;
    // Skips blanks, signs and zeros, then judges by the first character left. "0" and "000" leave
    // nothing and are false, "01" and " yes" are true, while "on" and "0.5" are false because of
    // their 'o' and '.'.
    std::size_t i = text->find_first_not_of(" \t\r\n+-0");
    if (i == std::string::npos) return false;
    char c = (*text)[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// An empty name becomes one blank, so the whole-word pattern built from it in printModeNode is
// never made from an empty string.
std::string sized(std::string_view s) { return s.empty() ? std::string(" ") : std::string(s); }

}  // namespace

IPrinterInformation* LoadPrinterInformation(std::string_view productName, const std::string& repositoryPath,
                                            std::string_view platformValue, const std::string& resourceFolder) {
    // No exception leaves this function. The caller gets the same nullptr for an unreadable
    // repository, an unknown product and a failed construction.
    try {
        std::shared_ptr<ATLXMLManager> manager = ATLXMLManager::managerWithContentsOfURL(repositoryPath, platformValue);
        if (!manager) return nullptr;
        NodePtr product = manager->infoForProductName(productName);
        if (!product) return nullptr;
        return ASharedObjectCreate<APrinterInformation, IPrinterInformation>(std::move(manager), std::move(product),
                                                                             resourceFolder);
    } catch (...) {
        return nullptr;
    }
}

APrinterInformation::APrinterInformation(std::shared_ptr<ATLXMLManager> manager, NodePtr productNode,
                                         std::string resourceFolder)
    : manager_(std::move(manager)), product_(std::move(productNode)), resourceFolder_(std::move(resourceFolder)) {}

APrinterInformation::~APrinterInformation() = default;

std::shared_ptr<const APrinterInformation::NodeList> APrinterInformation::cachedNodesForXPath(const NodePtr& node,
                                                                                             const std::string& xpath) {
    if (!node) return nullptr;
    // The node keeps the cache for its lifetime, empty and failed results included.
    std::shared_ptr<const NodeList> found = node->cachedNodesForXPath(xpath);
    // Folds the empty list into null, so callers need one test for "nothing matched". The list is
    // shared with the node's cache and therefore const.
    if (!found || found->empty()) return nullptr;
    return found;
}

// When several nodes match, the last one wins, so a later entry in the repository overrides an
// earlier one of the same name.
NodePtr APrinterInformation::cachedNodeForXPath(const NodePtr& node, const std::string& xpath) {
    std::shared_ptr<const NodeList> list = cachedNodesForXPath(node, xpath);
    if (!list || list->empty()) return nullptr;
    return list->back();
}

// The fallback applies only when the product doesn't list the feature. A listed feature with empty
// or unreadable text is false, even where the fallback is true.
bool APrinterInformation::feature(const std::string& name, bool fallback) {
    NodePtr n = node("product/features/feature[@name=" + literal(name) + "]");
    if (!n) return fallback;
    return boolOf(textOf(n));
}

// As with feature, the fallback covers a missing node only. A band height that is present but not
// a number reads as 0, not as the default 75.
std::int64_t APrinterInformation::integerAt(const std::string& xpath, std::int64_t fallback) {
    NodePtr n = node(xpath);
    if (!n) return fallback;
    return intOf(textOf(n));
}

NodePtr APrinterInformation::mediaSourceNode(std::string_view source) {
    return node("capabilities/media-source-pick/media-source[@name=" + literal(source) + "]");
}
// Returns the media-type-info child and not the media-type itself, so a media type without that
// child looks the same as an unknown one.
NodePtr APrinterInformation::mediaTypeInfoNode(std::string_view type) {
    return node("capabilities/media-type-pick/media-type[@name=" + literal(type) + "]/media-type-info");
}
NodePtr APrinterInformation::mediaSizeNode(std::string_view size) {
    return node("capabilities/media-size-pick/media-size[@name=" + literal(size) + "]");
}
NodePtr APrinterInformation::printQualityNode(std::string_view quality) {
    return node("capabilities/print-qualities/print-quality[@name=" + literal(quality) + "]");
}

// Finds the print mode that supplies resolutions, levels, color format and mapped quality. Media
// type and quality are required; empty pens or color mode leave that filter out, so modes with any
// value there can match.
NodePtr APrinterInformation::printModeNode(std::string_view mediaType, std::string_view quality, std::string_view pens,
                                           std::string_view colorMode) {
    // Quality and media type are matched as whole words within the attribute, so one print mode
    // can serve several of them without a name matching part of a longer one.
    auto word = [](std::string_view value) { return outside::wholeWordPatternLiteral(sized(value)); };
    std::string xpath = "job/print-modes/print-mode[qz-matches(@quality," + word(quality) + ")][qz-matches(@media-type," +
                        word(mediaType) + ")]";
    // This is a plain substring test, not a word test: pens "K" also matches a pen-config of
    // "CMYK". The same holds for the color mode below.
    if (!pens.empty()) xpath += "[contains(@pen-config," + literal(pens) + ")]";
    if (!colorMode.empty()) xpath += "[contains(@color-mode," + literal(colorMode) + ")]";
    return node(xpath);
}

// Tries the selectable configurations, then the plain list, then the default of the selectable
// ones. An unknown name therefore yields the default's data, and null comes back only if there is
// no default or it names no entry.
NodePtr APrinterInformation::penConfigurationNode(std::string_view name) {
    if (NodePtr n = node("capabilities/pen-configuration-pick/pen-configuration[@name=" + literal(name) + "]")) return n;
    if (NodePtr n = node("capabilities/pen-configurations/pen-configuration[@name=" + literal(name) + "]")) return n;
    std::optional<std::string> fallback = textOf(node("capabilities/pen-configuration-pick/@default"));
    if (!fallback) return nullptr;
    // The default is looked up in the selectable list only; the plain list isn't tried for it.
    return node("capabilities/pen-configuration-pick/pen-configuration[@name=" + literal(*fallback) + "]");
}

// A null parent is passed through as null by the cached lookup, so callers can nest the size
// lookup without checking it first.
NodePtr APrinterInformation::lastChild(const NodePtr& parent, const std::string& name) {
    return cachedNodeForXPath(parent, name);
}

// Works in two steps: the media type gives a base value, and an override for these pens may
// replace it. With base "3" and an override whose value is "3" and whose text is "7", the result
// is "7". Without a base value the overrides aren't consulted.
std::optional<std::string> APrinterInformation::mediaTypeProperty(std::string_view mediaType, std::string_view pens,
                                                                  const std::string& attribute,
                                                                  const std::string& overridePath) {
    std::optional<std::string> value = attributeOf(mediaTypeInfoNode(mediaType), attribute);
    if (!value) return std::nullopt;
    // Pens have to equal the attribute here, whereas printModeNode accepts a substring.
    NodePtr overrideNode = node("capabilities/media-type-properties-overrides/" + overridePath + "[@pens=" +
                                literal(pens) + "][@value=" + literal(*value) + "]");
    // A matching override wins even when it has no text: the result is then an empty string, not
    // the base value.
    if (overrideNode) return textOf(overrideNode).value_or("");
    return value;
}

AResolution APrinterInformation::resolution(std::string_view mediaType, std::string_view quality,
                                            std::string_view pens, const std::string& kind,
                                            const std::string& component) {
    NodePtr mode = printModeNode(mediaType, quality, pens, {});
    std::string xpath = "resolutions/resolution[@name=" + literal(kind) + "]";
    // Without a component the filter is dropped, and an entry for any component can match.
    if (!component.empty()) xpath += "[@component=" + literal(component) + "]";
    NodePtr n = cachedNodeForXPath(mode, xpath);
    // An unknown print mode reaches this point too, because the cached lookup returns null for a
    // null node.
    if (!n) return {};
    // A missing attribute counts as 0, so callers that divide by a resolution have to check it
    // first.
    return {static_cast<double>(intOf(attributeOf(n, "horizontal"))), static_cast<double>(intOf(attributeOf(n, "vertical")))};
}

// Keeps the first occurrence of each name in list order. mediaSourcesCustomSizeLimits relies on
// this to visit a source once.
std::vector<std::string> APrinterInformation::mediaSourceNames() {
    std::vector<std::string> names;
    if (auto list = cachedNodesForXPath(product_, "capabilities/media-source-pick/media-source")) {
        for (const NodePtr& n : *list) {
            std::optional<std::string> name = alternativeNameOf(n);
            if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
        }
    }
    return names;
}

// --- Queries ---

std::optional<std::string> APrinterInformation::classNameForKey(std::string_view key) {
    return textOf(node("product/class-registry/class[@name=" + literal(key) + "]"));
}

// Lists the selectable configurations only, though penConfigurationNode also accepts names from a
// second list. Repeated names aren't removed.
std::vector<std::string> APrinterInformation::penConfigurationNames() {
    std::vector<std::string> names;
    if (auto list = cachedNodesForXPath(product_, "capabilities/pen-configuration-pick/pen-configuration")) {
        for (const NodePtr& n : *list) {
            if (auto name = alternativeNameOf(n)) names.push_back(*name);
        }
    }
    return names;
}

std::optional<std::string> APrinterInformation::productName() { return alternativeNameOf(product_); }
bool APrinterInformation::isBidirectionalCommunicationNeeded() { return feature("needs-bidi-communication", false); }
// Assumed to work unless the product says no; the error-state query below assumes the opposite.
// The fallback decides for products that don't list the feature, so changing it changes their
// behavior.
bool APrinterInformation::isCommunicationSupportedForSuspendedState() { return feature("supports-io-suspend", true); }
// The presence of the node is the whole answer; its content isn't read.
bool APrinterInformation::isInternalStatusDataSupported() { return node("status-data") != nullptr; }
bool APrinterInformation::isCommunicationSupportedForErrorState() { return feature("supports-io-during-errors", false); }
bool APrinterInformation::isBidirectionalCommunicationSupportedForVANTUConnection() {
    return feature("supports-bidi-io-for-vantu-connection", true);
}
bool APrinterInformation::isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling() {
    return feature("needs-last-job-time-stamp-saving-on-software-cancellation", false);
}
bool APrinterInformation::needsBodkinProcessing() { return feature("needs-bodkin-processing", true); }
bool APrinterInformation::needsSkipKBand() { return feature("needs-skip-k-band", false); }

// Having the size information at all means support, whatever limits it holds. An unknown source
// gives false.
bool APrinterInformation::supportsCustomMediaSizeForMediaSource(std::string_view mediaSource) {
    return cachedNodeForXPath(mediaSourceNode(mediaSource), "custom-media-size-info") != nullptr;
}

std::optional<std::string> APrinterInformation::cslILProductType() { return textOf(node("job/csl-data/@il-product-type")); }

// Joins folder and name with exactly one added slash when the folder lacks it: "/res" and "/res/"
// with "a.xml" both give "/res/a.xml". With no folder the name is returned as stored.
std::optional<std::string> APrinterInformation::cslResourceRepositoryPath() {
    std::optional<std::string> name = textOf(node("job/csl-data/@resource-repository"));
    if (!name) return std::nullopt;
    if (resourceFolder_.empty()) return name;
    return resourceFolder_ + (resourceFolder_.back() == '/' ? "" : "/") + *name;
}

std::optional<std::string> APrinterInformation::cslMediaType(std::string_view mediaType, std::string_view pens) {
    return mediaTypeProperty(mediaType, pens, "csl-media-type", "csl-media-type-overrides/csl-media-type-override");
}

std::optional<std::string> APrinterInformation::qualityMode(std::string_view printQuality) {
    return attributeOf(printQualityNode(printQuality), "QzQualityMode");
}

// An unknown pen configuration answers with the default configuration's pens, since the lookup
// falls back to it.
std::optional<std::string> APrinterInformation::cslPensInUse(std::string_view penConfiguration) {
    return attributeOf(penConfigurationNode(penConfiguration), "csl-pens-in-use");
}

// Maps dye names to their properties. Entries without a name, or whose content can't be
// represented, are left out instead of being stored as null.
platform::Dictionary APrinterInformation::dyes() {
    platform::Dictionary result;
    if (auto list = cachedNodesForXPath(product_, "capabilities/dyes/dye")) {
        for (const NodePtr& n : *list) {
            std::optional<std::string> key = alternativeNameOf(n);
            if (!key) continue;
            platform::Value value = n->dictionaryRepresentation();
            if (value.isNull()) continue;
            result.set(*key, std::move(value));
        }
    }
    return result;
}

std::vector<std::string> APrinterInformation::cslDyes(std::string_view penConfiguration) {
    std::vector<std::string> names;
    NodePtr pen = penConfigurationNode(penConfiguration);
    // The sorted query is called on the node itself and not through a null-tolerant helper, so
    // this check has to come first.
    if (!pen) return names;
    // The order of the result matters: it follows the "order" key and not the position in the
    // repository. The star accepts children of any element name.
    for (const NodePtr& n : pen->sortedNodesForXPath("csl-dyes/*", "order")) {
        if (auto name = alternativeNameOf(n)) names.push_back(*name);
    }
    return names;
}

// Looks below the media type's information, so an unknown media type, an unlisted name and a
// stored "no" all give false.
bool APrinterInformation::kFortification(std::string_view mediaType, std::string_view name) {
    NodePtr n = cachedNodeForXPath(mediaTypeInfoNode(mediaType), "k-fortifications/k-fortification[@name=" + literal(name) + "]");
    return n ? boolOf(textOf(n)) : false;
}

std::int64_t APrinterInformation::rasterFlushBufferSize() { return integerAt("job/rendering/@raster-flush-buffer-size", 0); }
std::optional<std::string> APrinterInformation::cslRMProductType() { return textOf(node("job/csl-data/@rm-product-type")); }
std::optional<std::string> APrinterInformation::trmMedia(std::string_view mediaType) {
    return attributeOf(mediaTypeInfoNode(mediaType), "trm-media");
}

std::vector<std::string> APrinterInformation::childNamesAtPath(std::string_view path) {
    std::vector<std::string> names;
    if (auto list = cachedNodesForXPath(product_, std::string(path) + "/*/@name")) {
        for (const NodePtr& n : *list) {
            if (auto text = textOf(n)) names.push_back(*text);
        }
    }
    return names;
}

// Supplies the raw templates that APDLServer caches and expands. The group isn't part of the
// query, so command names are looked up across all groups.
std::optional<platform::Data> APrinterInformation::commandDataWithName(std::string_view name) {
    NodePtr n = node("job/rendering/group/command[@name=" + literal(name) + "]");
    if (!n) return std::nullopt;
    return n->dataValue();
}

// Gives 0 for an unknown size or a missing code, so a caller can't tell these from a stored 0.
std::int64_t APrinterInformation::pclMediaSizeCode(std::string_view mediaSize) {
    return intOf(attributeOf(mediaSizeNode(mediaSize), "pcl-code"));
}
std::optional<std::string> APrinterInformation::pclxlMediaSizeName(std::string_view mediaSize) {
    return attributeOf(mediaSizeNode(mediaSize), "pclxl-name");
}
// The pen override is applied to the text before conversion, so an override without text gives
// code 0.
std::int64_t APrinterInformation::pclMediaTypeCode(std::string_view mediaType, std::string_view pens) {
    return intOf(mediaTypeProperty(mediaType, pens, "pcl-media-type", "pcl-media-type-overrides/pcl-media-type-override"));
}
std::optional<std::string> APrinterInformation::pclxlMediaTypeName(std::string_view mediaType) {
    return attributeOf(mediaTypeInfoNode(mediaType), "pclxl-name");
}
// White bands count as not needed when the attribute is missing; canSkipWhiteSpace takes the
// opposite default for its own.
bool APrinterInformation::requiresSendingSeparatedWhiteBands() {
    NodePtr n = node("job/rendering/@requires-sending-separated-white-bands");
    return n ? boolOf(textOf(n)) : false;
}
std::int64_t APrinterInformation::tesselMediaID(std::string_view mediaType) {
    return intOf(attributeOf(mediaTypeInfoNode(mediaType), "tessel-media-id"));
}

// Falls back to the quality passed in when the print mode is unknown or its mapping is missing or
// empty, so the result is empty only if the argument was.
std::string APrinterInformation::mappedQuality(std::string_view mediaType, std::string_view quality,
                                               std::string_view pens) {
    std::optional<std::string> mapped = attributeOf(printModeNode(mediaType, quality, pens, {}), "mapped-quality");
    if (!mapped || mapped->empty()) return std::string(quality);
    return *mapped;
}

std::int64_t APrinterInformation::rmQualityMode(std::string_view printQuality) {
    return intOf(attributeOf(printQualityNode(printQuality), "RMQualityMode"));
}
std::optional<std::string> APrinterInformation::pdlQualityCommand(std::string_view printQuality) {
    return attributeOf(printQualityNode(printQuality), "PDLQualityCommand");
}
// Banner printing reads its own key, and a source without one gives nullopt instead of its normal
// key.
std::optional<std::string> APrinterInformation::pdlKeyForMediaSource(std::string_view mediaSource, bool banner) {
    return attributeOf(mediaSourceNode(mediaSource), banner ? "pdl-banner-key" : "pdl-key");
}
std::int64_t APrinterInformation::pclxlMediaSourceCode(std::string_view mediaSource) {
    return intOf(attributeOf(mediaSourceNode(mediaSource), "pclxl-code"));
}

TLMediaSizeRect APrinterInformation::mediaSizeDimensions(std::string_view mediaSize) {
    NodePtr info = lastChild(mediaSizeNode(mediaSize), "size-info");
    if (!info) return rectmath::make(0, 0, 0, 0);
    // The rectangle starts at the origin, with the length as its bottom and the width as its right
    // side. Swapping the two would turn the page on its side.
    return rectmath::make(0, 0, static_cast<double>(intOf(attributeOf(info, "length"))),
                          static_cast<double>(intOf(attributeOf(info, "width"))));
}

std::optional<std::string> APrinterInformation::pclRasterDataFormat(std::string_view penConfiguration) {
    return attributeOf(penConfigurationNode(penConfiguration), "pcl-raster-data-format");
}
bool APrinterInformation::sendsRawColorSpaceInColorSync() { return feature("send-raw-color-space-in-colorsync", true); }
bool APrinterInformation::supportsLDLBornOnDate() { return feature("supports-ldl-born-on-date", true); }
bool APrinterInformation::supportsLDLSpeedMech() { return feature("supports-ldl-speedmech", false); }
// The fallback of -1 marks a product without the entry, which 0 couldn't do because unreadable
// text already reads as 0.
std::int64_t APrinterInformation::LDLProductTypeID() { return integerAt("job/ldl-data/@product-type", -1); }
std::int64_t APrinterInformation::LDLProductIDForPenConfigurationWithCodeName(std::string_view pens) {
    // The number is the text of the variant, not an attribute. Pens match as a substring, and if
    // no variant contains them the result is -1.
    return integerAt("job/ldl-data/product-variants/product-variant[contains(@pens," + literal(pens) + ")]", -1);
}
std::int64_t APrinterInformation::bandHeight() { return integerAt("job/rendering/@band-height", 75); }
// A missing multiplier has to be 1 and not 0, so that multiplying by it leaves the height
// unchanged.
std::int64_t APrinterInformation::bandHeightMultiply() { return integerAt("job/rendering/@band-height-multiply", 1); }
std::int64_t APrinterInformation::unpaddingMultiplierForInputBandWidth() {
    return integerAt("job/rendering/@unpadding-multiplier-for-input-band-width", 1);
}

// Reads the four stored amounts for the size, then shrinks or grows each side by its own factor if
// a scaling step is chosen. An unknown size gives zeros on all sides.
TLMediaSizeRect APrinterInformation::oversprayForMediaSize(std::string_view mediaSize, std::int64_t scaling) {
    TLMediaSizeRect r = rectmath::make(0, 0, 0, 0);
    NodePtr info = lastChild(mediaSizeNode(mediaSize), "overspray-info");
    if (!info) return r;
    r.left = static_cast<double>(intOf(attributeOf(info, "left")));
    r.right = static_cast<double>(intOf(attributeOf(info, "right")));
    r.top = static_cast<double>(intOf(attributeOf(info, "top")));
    r.bottom = static_cast<double>(intOf(attributeOf(info, "bottom")));
    static const char* const names[] = {"least", "less", "slightly-less"};
    // Steps 1 to 3 pick "least", "less" and "slightly-less" through scaling - 1. Any other value,
    // 0 included, returns the stored amounts unscaled, and this check also guards the array index
    // below.
    if (scaling < 1 || scaling > 3) return r;
    NodePtr scale = node("capabilities/overspray-scales/overspray-scale-multiplier[@name=" + literal(names[scaling - 1]) + "]");
    if (!scale) return r;
    auto multiplier = [&](const char* side) {
        double m = doubleOf(attributeOf(scale, side));
        // A missing, unreadable or near-zero factor counts as 1, so it leaves the side as it is
        // instead of wiping it out: with left at 50, a factor of 0.5 gives 25 and a missing one
        // gives 50.
        return std::fabs(m) < 0.0001 ? 1.0 : m;
    };
    r.top *= multiplier("top");
    r.left *= multiplier("left");
    r.right *= multiplier("right");
    r.bottom *= multiplier("bottom");
    return r;
}

// The return value tells whether the size has such an entry. When it is false, the output is left
// untouched; a null output pointer makes this a pure test.
bool APrinterInformation::applicationOversprayForMediaSize(std::string_view mediaSize, TLMediaSizeRect* out) {
    NodePtr info = lastChild(mediaSizeNode(mediaSize), "application-overspray-size");
    if (!info) return false;
    if (out) {
        *out = rectmath::make(static_cast<double>(intOf(attributeOf(info, "top"))),
                              static_cast<double>(intOf(attributeOf(info, "left"))),
                              static_cast<double>(intOf(attributeOf(info, "bottom"))),
                              static_cast<double>(intOf(attributeOf(info, "right"))));
    }
    return true;
}

TLMediaSizeRect APrinterInformation::extraSkipForMediaSize(std::string_view mediaSize) {
    NodePtr info = lastChild(mediaSizeNode(mediaSize), "extra-skip-info");
    if (!info) return rectmath::make(0, 0, 0, 0);
    // Only the top and left skips are read; the other two sides stay 0.
    return rectmath::make(static_cast<double>(intOf(attributeOf(info, "top"))),
                          static_cast<double>(intOf(attributeOf(info, "left"))), 0, 0);
}

// Goes through an id: the print mode names a bodkin entry, and the table under job/raster-data
// holds its slope. Pens and color mode aren't part of the lookup. A gap at any step gives 0.
std::int64_t APrinterInformation::bodkinCompressSlope(std::string_view mediaType, std::string_view quality) {
    std::optional<std::string> id = attributeOf(printModeNode(mediaType, quality, {}, {}), "bodkin");
    if (!id) return 0;
    NodePtr value = cachedNodeForXPath(node("job/raster-data"),
                                       "bodkin-compress-values/bodkin-compress-value[@id=" + literal(*id) + "]");
    return intOf(attributeOf(value, "slope"));
}

// Follows the same path as bodkinCompressSlope. Keep the two lookups alike, or slope and intercept
// could come from different entries.
std::int64_t APrinterInformation::bodkinCompressIntercept(std::string_view mediaType, std::string_view quality) {
    std::optional<std::string> id = attributeOf(printModeNode(mediaType, quality, {}, {}), "bodkin");
    if (!id) return 0;
    NodePtr value = cachedNodeForXPath(node("job/raster-data"),
                                       "bodkin-compress-values/bodkin-compress-value[@id=" + literal(*id) + "]");
    return intOf(attributeOf(value, "intercept"));
}

bool APrinterInformation::canSkipWhiteSpace() {
    NodePtr n = node("job/rendering/@can-skip-white-space");
    // Skipping is allowed unless the attribute is present and says no.
    return n ? boolOf(textOf(n)) : true;
}

std::int64_t APrinterInformation::speedMechMinimalPageCount() {
    // A number stored as feature text, so it is read with integerAt; feature would reduce it to
    // true or false.
    return integerAt("product/features/feature[@name='speedMech-enabled-minimal-page-count']", 0);
}

// The rectangle holds two limits, not an area: top and left are the smallest length and width,
// bottom and right the largest. Stored values count 2400 to the inch and are converted to r, so a
// length of 26400 at 72 gives 26400 * 72 / 2400 = 792.
TLMediaSizeRect APrinterInformation::customMediaSizeLimits(std::string_view mediaSource, AResolution r) {
    // Starts with no real limit: 0 below and the largest unsigned 32-bit number above. Minimum and
    // maximum are looked up separately, so a source may set just one of them.
    TLMediaSizeRect limits = rectmath::make(0, 0, 4294967295.0, 4294967295.0);
    NodePtr info = cachedNodeForXPath(mediaSourceNode(mediaSource), "custom-media-size-info");
    if (NodePtr minimum = cachedNodeForXPath(info, "size-info[@name='minimum']")) {
        limits.top = static_cast<double>(intOf(attributeOf(minimum, "length"))) * r.vertical / 2400.0;
        limits.left = static_cast<double>(intOf(attributeOf(minimum, "width"))) * r.horizontal / 2400.0;
    }
    if (NodePtr maximum = cachedNodeForXPath(info, "size-info[@name='maximum']")) {
        limits.bottom = static_cast<double>(intOf(attributeOf(maximum, "length"))) * r.vertical / 2400.0;
        limits.right = static_cast<double>(intOf(attributeOf(maximum, "width"))) * r.horizontal / 2400.0;
    }
    return limits;
}

// Margins come out in units of r. The media rectangle has to be in the same units, since its width
// is set against lengths converted with r.
TLMediaSizeRect APrinterInformation::customMediaSizeMargins(std::string_view mediaSource, const TLMediaSizeRect& media,
                                                            AResolution r) {
    TLMediaSizeRect margins = rectmath::make(0, 0, 0, 0);
    NodePtr info = cachedNodeForXPath(mediaSourceNode(mediaSource), "custom-media-size-info/margin-info");
    // A source without margin information has zero margins, and the swath width isn't looked at.
    if (!info) return margins;
    margins.top = static_cast<double>(intOf(attributeOf(info, "top"))) * r.vertical / 2400.0;
    margins.left = static_cast<double>(intOf(attributeOf(info, "left"))) * r.horizontal / 2400.0;
    margins.bottom = static_cast<double>(intOf(attributeOf(info, "bottom"))) * r.vertical / 2400.0;
    margins.right = static_cast<double>(intOf(attributeOf(info, "right"))) * r.horizontal / 2400.0;
    if (NodePtr swathNode = node("product/features/feature[@name='maximum-print-swath-width']")) {
        double swath = doubleOf(textOf(swathNode)) * r.horizontal / 2400.0;
        double printable = rectmath::width(media) - (margins.left + margins.right);
        if (printable > swath) margins.left = margins.right = (printable - swath) * 0.5;
    }
    return margins;
}

// Merges the limits of all sources that take custom sizes into one range, in points. It is an
// envelope: a size inside it may still be refused by a particular source, so check
// customMediaSizeLimits for the one chosen.
void APrinterInformation::mediaSourcesCustomSizeLimits(TLMediaSizeRect* outLimits, TLMediaSizeRect* outMargins) {
    const AResolution points{72, 72};
    std::vector<std::string> sources;
    for (const std::string& name : mediaSourceNames()) {
        if (supportsCustomMediaSizeForMediaSource(name)) sources.push_back(name);
    }
    // Without a suitable source neither output is written, so callers should set them beforehand.
    if (sources.empty()) return;
    // Seeds the merge with real values, because a minimum started from zeros would stay 0. The
    // loop meets this source again, which changes nothing.
    TLMediaSizeRect limits = customMediaSizeLimits(sources.front(), points);
    TLMediaSizeRect margins =
        customMediaSizeMargins(sources.front(), rectmath::make(0, 0, limits.bottom, limits.right), points);
    for (const std::string& name : sources) {
        TLMediaSizeRect l = customMediaSizeLimits(name, points);
        // Margins are computed for the largest sheet the source takes, whose length and width are
        // the bottom and right of its limits.
        TLMediaSizeRect m = customMediaSizeMargins(name, rectmath::make(0, 0, l.bottom, l.right), points);
        // The smallest minimum and the largest maximum survive: widths of 200 to 600 and 300 to
        // 800 merge into 200 to 800.
        limits.top = std::min(limits.top, l.top);
        limits.left = std::min(limits.left, l.left);
        limits.bottom = std::max(limits.bottom, l.bottom);
        limits.right = std::max(limits.right, l.right);
        // Of each margin the smallest is kept, so a source with larger margins may not print up to
        // the merged edge.
        margins.top = std::min(margins.top, m.top);
        margins.left = std::min(margins.left, m.left);
        margins.bottom = std::min(margins.bottom, m.bottom);
        margins.right = std::min(margins.right, m.right);
    }
    // Either pointer may be null if the caller wants just the other result.
    if (outLimits) *outLimits = limits;
    if (outMargins) *outMargins = margins;
}

std::int64_t APrinterInformation::completeCancelingSequenceTimeout() {
    return integerAt("product/features/feature[@name='complete-canceling-sequence-timeout']", 10);
}

bool APrinterInformation::isErrorResolvingNeededForStartingJob() {
    return feature("needs-resolve-error-before-job-start", false);
}

IRasterFormat* APrinterInformation::colorFormat(std::string_view mediaType, std::string_view colorMode,
                                                std::string_view quality, std::string_view pens) {
    // Passes the color mode on to the print mode search, which the resolution and level queries
    // leave open. The same media type and quality can thus have a different format per color mode.
    std::optional<std::string> name = attributeOf(printModeNode(mediaType, quality, pens, colorMode), "color-format");
    if (!name) return nullptr;
    return ARasterFormatFactory::sharedFactory().formatWithName(*name);
}

AResolution APrinterInformation::inputResolution(std::string_view t, std::string_view q, std::string_view p) {
    // The input resolution is asked for without a component, while the renderer and output queries
    // below choose between black and color.
    return resolution(t, q, p, "input", {});
}
AResolution APrinterInformation::rendererBlackResolution(std::string_view t, std::string_view q, std::string_view p) {
    return resolution(t, q, p, "renderer", "black");
}
AResolution APrinterInformation::rendererColorResolution(std::string_view t, std::string_view q, std::string_view p) {
    return resolution(t, q, p, "renderer", "color");
}
AResolution APrinterInformation::outputColorResolution(std::string_view t, std::string_view q, std::string_view p) {
    return resolution(t, q, p, "output", "color");
}
AResolution APrinterInformation::outputBlackResolution(std::string_view t, std::string_view q, std::string_view p) {
    return resolution(t, q, p, "output", "black");
}
std::int64_t APrinterInformation::outputBlackLevels(std::string_view t, std::string_view q, std::string_view p) {
    // Levels are attributes of the print mode itself, not of a resolution entry. An unknown mode
    // or a missing attribute gives 0.
    return intOf(attributeOf(printModeNode(t, q, p, {}), "output-black-levels"));
}
std::int64_t APrinterInformation::outputColorLevels(std::string_view t, std::string_view q, std::string_view p) {
    return intOf(attributeOf(printModeNode(t, q, p, {}), "output-color-levels"));
}
