// The libxml2 parser plug-in: trees, white space, and input from outside.
#include "core/plugins/ADMLibXMLParserImp.h"

#include <gtest/gtest.h>

#include "platform/foundation/ClassRegistry.h"

namespace {
// Tests the libxml2 parser directly on short documents, then through the factory that finds it by
// class name. The direct tests cover the shape of the tree, references to outside files and the
// error text for bad input. bytes() turns each literal into the Data the parser takes, without a
// closing zero byte.
platform::Data bytes(const std::string& s) { return platform::Data(s.begin(), s.end()); }
}  // namespace

TEST(LibXMLParserTest, BuildsElementsTextAndAttributesDroppingBlankText) {
    ADMLibXMLParserImp parser;
    auto root = parser.parseData(bytes("<?xml version='1.0'?>\n<R a='1' b='&amp;'>\n  <C>  spaced  </C>\n  "
                                       "<D><![CDATA[<raw>]]></D>\n</R>"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ADMXMLNodeImp::name(), std::optional<std::string>("R"));
    EXPECT_EQ(root->attributes(), (ADMAttributes{{"a", "1"}, {"b", "&"}}));
    // R has five child nodes in the source, three of them white space, which leaves C and D.
    ASSERT_EQ(root->children().size(), 2u);  // blank text between elements is gone
    EXPECT_EQ(root->elementNamed("C")->value(), platform::Value("  spaced  "));
    auto cdata = root->elementNamed("D")->children();
    ASSERT_EQ(cdata.size(), 1u);
    EXPECT_EQ(cdata[0]->kind(), kDMXMLCDataKind);
    // The angle brackets inside CDATA are text, so no element named raw appears.
    EXPECT_EQ(cdata[0]->content(), std::optional<std::string>("<raw>"));
}

TEST(LibXMLParserTest, NeverReadsExternalEntitiesOrDTDs) {
    ADMLibXMLParserImp parser;
    // Points outside twice, through the DTD and the entity named secret, while the entity named
    // inner holds its text in the document itself.
    const std::string doc =
        "<?xml version='1.0'?>\n"
        "<!DOCTYPE R SYSTEM 'file:///nonexistent/dtd' [<!ENTITY secret SYSTEM 'file:///etc/passwd'>"
        "<!ENTITY inner 'expanded'>]>\n"
        "<R><S>&secret;</S><I>&inner;</I></R>";
    std::string error;
    auto root = parser.parseData(bytes(doc), &error);
    // The parse must succeed: references are left out of the tree and do not make the document an
    // error.
    ASSERT_TRUE(root) << error;
    EXPECT_TRUE(root->elementNamed("S")->value().isNull());  // not replaced by the file
    EXPECT_EQ(root->elementNamed("S")->description().find("root:"), std::string::npos);
    EXPECT_TRUE(root->elementNamed("I")->value().isNull());  // entity references are dropped
}

TEST(LibXMLParserTest, MalformedInputGivesAnErrorText) {
    ADMLibXMLParserImp parser;
    // The empty string is refused before libxml2 sees it. The others are a wrongly closed element,
    // plain text and a declaration with no root element.
    for (const std::string& doc : {std::string(), std::string("<R><unclosed></R>"), std::string("not xml"),
                                  std::string("<?xml version='1.0'?>")}) {
        std::string error;
        EXPECT_FALSE(parser.parseData(bytes(doc), &error)) << doc;
        EXPECT_FALSE(error.empty()) << doc;
    }
}

TEST(LibXMLParserTest, ServesBothParserClassNamesThroughTheFactory) {
    ADMLibXMLParserImp::registerClasses();
    ADMLibXMLParserImp::registerClasses();  // harmless twice
    // Two registrations would list the class twice if the second call were not ignored.
    EXPECT_EQ(platform::ClassRegistry::shared().classesNamed(kDMLibXMLParserClassName).size(), 1u);
    for (auto parser : {ADMXMLParserFactory::defaultFactory().NSXMLParser(),
                        ADMXMLParserFactory::defaultFactory().libXMLParser()}) {
        ASSERT_TRUE(parser);
        EXPECT_TRUE(parser->parseData(bytes("<?xml version='1.0'?><R/>")));
    }
    EXPECT_FALSE(ADMXMLParserFactory::defaultFactory().parserNamed("ADMNoSuchParser"));
}
