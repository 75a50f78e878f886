// The shipped QX90 data: every repository query the QX90 takes finds its node, and the
// PPD's choices are exactly what the repository describes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "outside/driver-core/ATLXMLManager.h"
#include "outside/driver-core/ComOrvaneATLJSJobSettings.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"
#include "outside/driver-core/XPathQuoting.h"

namespace {

const std::string kRepository = std::string(ORVANE_SOURCE_DIR) + "/data/printer-info/QX90.xml";
const std::string kPPD = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";

using outside::xpathLiteral;

class QX90Repository : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        manager = ATLXMLManager::managerWithContentsOfURL(kRepository, "linux", &error);
        ASSERT_TRUE(manager) << error.localizedDescription();
        product = manager->infoForProductName("QX90");
        ASSERT_TRUE(product);
        settings = ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(kPPD, &error);
        ASSERT_TRUE(settings) << error.localizedDescription();
    }

    std::vector<std::string> choices(std::string_view setting) {
        std::vector<std::string> out;
        for (const auto& v : settings->settingWithName(setting)->values()) out.push_back(v->name());
        return out;
    }

    void expectNode(const std::string& xpath) {
        platform::Error error;
        auto nodes = product->nodesForXPath(xpath, &error);
        ASSERT_TRUE(nodes) << xpath << ": " << error.localizedDescription();
        EXPECT_FALSE(nodes->empty()) << "no node for " << xpath;
    }

    std::string printMode(const std::string& quality, const std::string& media, const std::string& pens,
                          const std::string& colorMode) {
        std::string x = "job/print-modes/print-mode[qz-matches(@quality," + outside::wholeWordPatternLiteral(quality) +
                        ")][qz-matches(@media-type," + outside::wholeWordPatternLiteral(media) + ")]";
        if (!pens.empty()) x += "[contains(@pen-config," + xpathLiteral(pens) + ")]";
        if (!colorMode.empty()) x += "[contains(@color-mode," + xpathLiteral(colorMode) + ")]";
        return x;
    }

    std::shared_ptr<ATLXMLManager> manager;
    std::shared_ptr<ATLXMLElement> product;
    std::shared_ptr<ComOrvaneATLJSJobSettings> settings;
};

TEST_F(QX90Repository, EveryProductWideQueryFindsItsNode) {
    const char* paths[] = {
        "product/class-registry/class[@name='ARenderer']",
        "product/class-registry/class[@name='APDLServer']",
        "product/class-registry/class[@name='ACommandArbitrator']",
        "product/class-registry/class[@name='ALDLDecoder']",
        "product/features/feature[@name='needs-bidi-communication']",
        "product/features/feature[@name='supports-io-suspend']",
        "product/features/feature[@name='supports-io-during-errors']",
        "product/features/feature[@name='supports-bidi-io-for-vantu-connection']",
        "product/features/feature[@name='needs-last-job-time-stamp-saving-on-software-cancellation']",
        "product/features/feature[@name='needs-bodkin-processing']",
        "product/features/feature[@name='needs-skip-k-band']",
        "product/features/feature[@name='send-raw-color-space-in-colorsync']",
        "product/features/feature[@name='supports-ldl-born-on-date']",
        "product/features/feature[@name='supports-ldl-speedmech']",
        "product/features/feature[@name='speedMech-enabled-minimal-page-count']",
        "product/features/feature[@name='complete-canceling-sequence-timeout']",
        "product/features/feature[@name='needs-resolve-error-before-job-start']",
        "product/features/feature[@name='maximum-print-swath-width']",
        "capabilities/pen-configuration-pick/@default",
        "capabilities/pen-configuration-pick/pen-configuration",
        "capabilities/pen-configurations/pen-configuration",
        "capabilities/media-source-pick/media-source",
        "capabilities/dyes/dye",
        "capabilities/overspray-scales/overspray-scale-multiplier[@name='least']",
        "capabilities/overspray-scales/overspray-scale-multiplier[@name='less']",
        "capabilities/overspray-scales/overspray-scale-multiplier[@name='slightly-less']",
        "capabilities/media-type-properties-overrides/csl-media-type-overrides/csl-media-type-override",
        "capabilities/media-type-properties-overrides/pcl-media-type-overrides/pcl-media-type-override",
        "job/csl-data/@il-product-type",
        "job/csl-data/@resource-repository",
        "job/csl-data/@rm-product-type",
        "job/ldl-data/@product-type",
        "job/rendering/@raster-flush-buffer-size",
        "job/rendering/@requires-sending-separated-white-bands",
        "job/rendering/@band-height",
        "job/rendering/@band-height-multiply",
        "job/rendering/@unpadding-multiplier-for-input-band-width",
        "job/rendering/@can-skip-white-space",
        "job/raster-data",
        "job/rendering/sequence/sequence[@name='begin-job']/sequence[@name='initial-reset']/*/@name",
        "job/rendering/sequence/sequence[@name='begin-job']/sequence[@name='pjl-job-header']/*/@name",
        "job/rendering/sequence/sequence[@name='begin-job']/sequence[@name='pcl-job-header']/*/@name",
        "job/rendering/sequence/sequence[@name='begin-page']/*/@name",
        "job/rendering/sequence/sequence[@name='begin-page-no-k']/*/@name",
        "job/rendering/sequence/sequence[@name='end-page']/*/@name",
        "job/rendering/sequence/sequence[@name='end-job']/*/@name",
    };
    for (const char* p : paths) expectNode(p);
    // Internal status data is deliberately absent: the QX90 reports status itself.
    EXPECT_FALSE(product->cachedNodeForXPath("status-data"));
}

TEST_F(QX90Repository, EveryCommandOfEverySequenceHasATemplateOrAGenerator) {
    // Answered by generators without a template of their own.
    const std::set<std::string> generated = {"pdl-flush-raster", "pdl-horizontal-resolution"};
    auto names = product->nodesForXPath("job/rendering/sequence//sequence/command/@name");
    ASSERT_TRUE(names && !names->empty());
    for (const auto& n : *names) {
        const std::string name = n->stringValue();
        if (generated.count(name)) continue;
        auto command = product->cachedNodeForXPath("job/rendering/group/command[@name=" + xpathLiteral(name) + "]");
        ASSERT_TRUE(command) << name;
    }
    // The raster framing the PDL generator builds rows from.
    for (const char* name : {"pdl-raster-cmd-transfer-row", "pdl-raster-plane-size-begin", "pdl-raster-plane-size-end",
                             "pdl-raster-cmd-skip-last", "pdl-raster-cmd-skip", "pdl-raster-cmd-k-row", "pdl-resolution",
                             "pdl-media-size-perf-skip", "pdl-media-source-tray-one", "pdl-media-source-tray-one-banner",
                             "pdl-media-source-tray-two", "pdl-color-space-sRGB", "pdl-color-space-AdobeRGB",
                             "pdl-color-space-ColorSync-ICM", "pdl-page-orientation-portrait", "pdl-end-job",
                             "pdl-end-job-pjl"}) {
        auto command = product->cachedNodeForXPath(std::string("job/rendering/group/command[@name='") + name + "']");
        ASSERT_TRUE(command) << name;
        EXPECT_FALSE(command->dataValue().empty()) << name;
    }
    auto transfer = product->cachedNodeForXPath("job/rendering/group/command[@name='pdl-raster-plane-size-begin']");
    EXPECT_EQ(transfer->dataValue(), (platform::Data{0x1B, '*', 'b'}));
}

TEST_F(QX90Repository, EveryPPDChoiceIsDescribed) {
    for (const auto& size : choices("PageSize")) {
        const std::string node = "capabilities/media-size-pick/media-size[@name=" + xpathLiteral(size) + "]";
        for (const char* child : {"/size-info", "/overspray-info", "/extra-skip-info", "/@pcl-code", "/@pclxl-name"})
            expectNode(node + child);
    }
    for (const auto& type : choices("MediaType")) {
        const std::string info = "capabilities/media-type-pick/media-type[@name=" + xpathLiteral(type) + "]/media-type-info";
        for (const char* attr : {"/@csl-media-type", "/@pcl-media-type", "/@pclxl-name", "/@trm-media", "/@tessel-media-id",
                                 "/k-fortifications/k-fortification"})
            expectNode(info + attr);
    }
    for (const auto& source : choices("InputSlot")) {
        const std::string node = "capabilities/media-source-pick/media-source[@name=" + xpathLiteral(source) + "]";
        for (const char* attr : {"/@pdl-key", "/@pdl-banner-key", "/@pclxl-code"}) expectNode(node + attr);
    }
    expectNode("capabilities/media-source-pick/media-source[@name='Roll']/custom-media-size-info/size-info[@name='minimum']");
    expectNode("capabilities/media-source-pick/media-source[@name='Roll']/custom-media-size-info/size-info[@name='maximum']");
    expectNode("capabilities/media-source-pick/media-source[@name='Roll']/custom-media-size-info/margin-info");
    for (const auto& quality : choices("OVNPrintQuality")) {
        const std::string node = "capabilities/print-qualities/print-quality[@name=" + xpathLiteral(quality) + "]";
        for (const char* attr : {"/@QzQualityMode", "/@RMQualityMode", "/@PDLQualityCommand"}) expectNode(node + attr);
        auto command = product->cachedNodeForXPath(node + "/@PDLQualityCommand");
        expectNode("job/rendering/group/command[@name=" + xpathLiteral(command->stringValue()) + "]");
    }
    for (const auto& pens : choices("OVNPenConfiguration")) {
        const std::string node = "capabilities/pen-configuration-pick/pen-configuration[@name=" + xpathLiteral(pens) + "]";
        for (const char* attr : {"/@csl-pens-in-use", "/@pcl-raster-data-format", "/csl-dyes/*"}) expectNode(node + attr);
        expectNode("job/ldl-data/product-variants/product-variant[contains(@pens," + xpathLiteral(pens) + ")]");
    }
    // The banner and borderless sizes are marked as such in the PPD.
    EXPECT_TRUE(settings->settingWithName("PageSize")->settingValueWithName("4x36")->isBanner());
    EXPECT_TRUE(settings->settingWithName("PageSize")->settingValueWithName("4x6.Fullbleed")->supportsFullBleed());
    expectNode("capabilities/media-size-pick/media-size[@name='4x6.Fullbleed']/application-overspray-size");
}

TEST_F(QX90Repository, EveryAllowedPrintModeHasFormatResolutionsAndCompressValues) {
    std::set<std::string> colorSpaces;
    for (const auto& quality : choices("OVNPrintQuality"))
        for (const auto& media : choices("MediaType"))
            for (const auto& pens : choices("OVNPenConfiguration"))
                for (const auto& mode : choices("OVNColorMode")) {
                    // Combinations the PPD forbids need no print mode.
                    auto js = ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(kPPD);
                    js->applyCUPSOptions({{"OVNPrintQuality", quality},
                                          {"MediaType", media},
                                          {"OVNPenConfiguration", pens},
                                          {"OVNColorMode", mode}});
                    if (!js->conflicts().empty()) continue;
                    SCOPED_TRACE(quality + " " + media + " " + pens + " " + mode);
                    const std::string withMode = printMode(quality, media, pens, mode);
                    expectNode(withMode + "/@color-format");
                    auto format = product->cachedNodeForXPath(withMode + "/@color-format");
                    if (format) colorSpaces.insert(format->stringValue());
                    const std::string base = printMode(quality, media, pens, "");
                    for (const char* attr : {"/@mapped-quality", "/@output-black-levels", "/@output-color-levels",
                                             "/resolutions/resolution[@name='input']",
                                             "/resolutions/resolution[@name='renderer'][@component='black']",
                                             "/resolutions/resolution[@name='renderer'][@component='color']",
                                             "/resolutions/resolution[@name='output'][@component='black']",
                                             "/resolutions/resolution[@name='output'][@component='color']"})
                        expectNode(base + attr);
                    // Normal quality runs without Bodkin compression; the others name their values.
                    auto compressMode = product->cachedNodeForXPath(printMode(quality, media, "", ""));
                    ASSERT_TRUE(compressMode);
                    auto bodkin = compressMode->asElement()->valueOfAttributeForLocalName("bodkin");
                    EXPECT_EQ(!bodkin, quality == "normal");
                    if (bodkin)
                        expectNode("job/raster-data/bodkin-compress-values/bodkin-compress-value[@id=" +
                                   xpathLiteral(*bodkin) + "]/@slope");
                    // The mode's input resolution is one the PPD offers the rasterizer.
                    auto input = product->cachedNodeForXPath(base + "/resolutions/resolution[@name='input']");
                    ASSERT_TRUE(input);
                    auto h = input->asElement()->valueOfAttributeForLocalName("horizontal");
                    EXPECT_TRUE(settings->settingWithName("Resolution")->settingValueWithName(*h + "dpi")) << *h;
                }
    // Formats of the three colour models the PPD offers: RGB, RGBW and Gray.
    EXPECT_EQ(colorSpaces, (std::set<std::string>{"RGB24", "RGB24_K1", "K8"}));
    for (const char* model : {"RGB", "RGBW", "Gray"})
        EXPECT_TRUE(settings->settingWithName("ColorModel")->settingValueWithName(model)) << model;
}

TEST_F(QX90Repository, PPDNamesTheRepositoryProduct) {
    auto ppd = ComOrvaneATLPPDFile::PPDFileWithPath(kPPD);
    ASSERT_TRUE(ppd);
    auto name = ppd->attributeForKeyword("OVNProductName");
    ASSERT_TRUE(name);
    EXPECT_TRUE(manager->infoForProductName(*name));
}

}  // namespace
