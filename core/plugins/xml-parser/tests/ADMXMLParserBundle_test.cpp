// The parser bundle found and loaded by class name.
#include <gtest/gtest.h>

#include "core/foundation/ADMPlugInManager.h"
#include "core/modelinfo/ADMXMLParserFactory.h"
#include "platform/foundation/ClassRegistry.h"

// Checks that asking the factory for its default parser loads the bundle, and that the parser it
// provides works.
TEST(XMLParserBundleTest, FactoryLoadsTheBundleThatListsTheClass) {
    ADMPlugInManager::setBuiltInPlugInsPath(XMLPARSER_PLUGINS_DIR);
    // The class must be unknown at first, or the test would not show that the factory call loaded
    // it. A program that links the parser in and registers it would fail here.
    EXPECT_FALSE(platform::ClassRegistry::shared().classNamed(kDMNSXMLParserClassName));
    auto parser = ADMXMLParserFactory::defaultFactory().defaultParser();
    ASSERT_TRUE(parser);
    auto cls = platform::ClassRegistry::shared().classNamed(kDMNSXMLParserClassName);
    ASSERT_TRUE(cls);
    EXPECT_TRUE(cls->bundle);  // registered by bundle code
    const std::string doc = "<?xml version='1.0'?><R><A>1</A></R>";
    auto root = parser->parseData(platform::Data(doc.begin(), doc.end()));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->value()["A"], platform::Value("1"));
    EXPECT_TRUE(ADMXMLParserFactory::defaultFactory().libXMLParser());
}
