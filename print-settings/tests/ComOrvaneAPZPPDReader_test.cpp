// The PPD reader: its cache, keyword values and the embedded property list.
#include "print-settings/ComOrvaneAPZPPDReader.h"

#include <gtest/gtest.h>

#include <vector>

#include "PrintSettingsTestSupport.h"

using namespace testsupport;
using platform::Value;

namespace {

// Members are destroyed in reverse order: the printers are let go first, then the queues, then the
// folder with the PPD files.
class PPDReaderTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        writeFile(folder / name, text);
        return folder / name;
    }
    // Every call makes a queue with a name of its own, so printers sharing one PPD still count as
    // different printers.
    PMPrinter printer(const std::string& ppd) {
        PMPrinter p = queues.add(uniqueQueue("Reader"), ppd);
        printers.push_back(std::unique_ptr<Released>(new Released{p}));
        return p;
    }
    TempFolder folder;
    FakeQueues queues;
    std::vector<std::unique_ptr<Released>> printers;
};

// The cache holds six readers. After the first six requests and the repeat for 0, the order from
// oldest is 1, 2, 3, 4, 5, 0, so the seventh printer pushes out 1. All printers share one PPD
// file, so the readers are kept by printer and not by path.
TEST_F(PPDReaderTest, SeventhPrinterEvictsTheLeastRecentlyUsed) {
    const std::string ppd = write("a.ppd", fixturePPD());
    std::vector<PMPrinter> p;
    // Weak pointers let the test see an eviction; shared ones would keep each reader alive and
    // expired() would stay false.
    std::vector<std::weak_ptr<ComOrvaneAPZPPDReader>> readers;
    for (int i = 0; i < 7; ++i) p.push_back(printer(ppd));
    for (int i = 0; i < 6; ++i) readers.push_back(ComOrvaneAPZPPDReader::PPDReaderForPrinter(p[i]));
    // Asking again for the first refreshes it, so the second is now the oldest.
    EXPECT_EQ(ComOrvaneAPZPPDReader::PPDReaderForPrinter(p[0]), readers[0].lock());
    auto seventh = ComOrvaneAPZPPDReader::PPDReaderForPrinter(p[6]);
    ASSERT_NE(seventh, nullptr);
    EXPECT_TRUE(readers[1].expired()) << "the oldest reader stays cached";
    // Each request here also refreshes its reader, which leaves the seventh as the oldest for the
    // next step.
    for (int i : {0, 2, 3, 4, 5}) {
        ASSERT_FALSE(readers[i].expired()) << i;
        EXPECT_EQ(ComOrvaneAPZPPDReader::PPDReaderForPrinter(p[i]), readers[i].lock()) << i;
    }
    // The evicted printer gets a new reader, which evicts the next oldest (the seventh).
    std::weak_ptr<ComOrvaneAPZPPDReader> seventhWeak = seventh;
    // The test's own hold has to go first, or the seventh reader would survive its eviction and
    // the check below would fail.
    seventh.reset();
    EXPECT_NE(ComOrvaneAPZPPDReader::PPDReaderForPrinter(p[1]), nullptr);
    EXPECT_TRUE(seventhWeak.expired());
}

// Eight further printers are more than the cache holds, so the first reader drops out and lives on
// through held alone. The property list is first asked for after that.
TEST_F(PPDReaderTest, EvictedReaderStillHeldAnswers) {
    const std::string ppd = write("a.ppd", fixturePPD());
    auto held = ComOrvaneAPZPPDReader::PPDReaderForPrinter(printer(ppd));
    ASSERT_NE(held, nullptr);
    ASSERT_NE(held->PPDFile(), nullptr);
    for (int i = 0; i < 8; ++i) ASSERT_NE(ComOrvaneAPZPPDReader::PPDReaderForPrinter(printer(ppd)), nullptr);
    EXPECT_EQ(held->attributeForName("ModelName"), Value("Orvane QX90"));
    EXPECT_EQ(held->XMLAttributeForKey("QX90Family"), Value("label"));
}

TEST_F(PPDReaderTest, NoReaderWithoutAPPD) {
    EXPECT_EQ(ComOrvaneAPZPPDReader::PPDReaderForPrinter(nullptr), nullptr);
    // The queue exists but its PPD does not, and for a printer that means no reader at all.
    PMPrinter p = printer(folder / "missing.ppd");
    EXPECT_EQ(ComOrvaneAPZPPDReader::PPDReaderForPrinter(p), nullptr);
    // Opening by path differs: a missing file still gives an object, which answers null to
    // everything. Just the empty path gives no object. The / binds before the +, so the path is
    // joined first and the scheme put in front.
    auto unreadable = ComOrvaneAPZPPDReader::initWithPPDFile("file://" + folder / "missing.ppd");
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(unreadable->PPDFile(), nullptr);
    EXPECT_TRUE(unreadable->attributeForName("ModelName").isNull());
    EXPECT_TRUE(unreadable->XMLAttributes().isNull());
    EXPECT_EQ(ComOrvaneAPZPPDReader::initWithPPDFile(""), nullptr);
}

TEST_F(PPDReaderTest, KeywordValues) {
    // The bytes E9 and FF are not valid UTF-8 where they stand here, and a value holding one is
    // left out. OVNBadText has no other value and becomes null; OVNMixed keeps two of its three.
    // One value comes back as plain text, several as an array.
    const std::string ppd = write("k.ppd", fixturePPD("*APDialogExtension: \"/a/One.pde\"\n"
                                                      "*APDialogExtension: \"/b/Two.pde\"\n"
                                                      "*OVNBadText: \"caf\xe9\"\n"
                                                      "*OVNMixed: \"one\"\n*OVNMixed: \"t\xffwo\"\n*OVNMixed: \"three\"\n"));
    auto reader = ComOrvaneAPZPPDReader::initWithPPDFile("file://" + ppd);
    ASSERT_NE(reader, nullptr);
    struct Row {
        const char* keyword;
        Value expected;
    } rows[] = {
        {"ModelName", "Orvane QX90"},
        {"APDialogExtension", platform::Array{"/a/One.pde", "/b/Two.pde"}},
        {"OVNBadText", Value()},
        {"OVNMixed", platform::Array{"one", "three"}},
        {"NoSuchKeyword", Value()},
        {"", Value()},
    };
    for (const Row& r : rows) EXPECT_EQ(reader->attributeForName(r.keyword), r.expected) << r.keyword;
    // The strict form used by dialog host information refuses the whole answer.
    EXPECT_TRUE(ComOrvaneAPZPPDReader::attributeInPPD(reader->PPDFile(), "OVNMixed", true).isNull());
    // The strict form refuses on a bad value, not on principle: a keyword with clean text gets the
    // same answer as before.
    EXPECT_EQ(ComOrvaneAPZPPDReader::attributeInPPD(reader->PPDFile(), "ModelName", true), Value("Orvane QX90"));
}

// The reader gathers the text after each "*%XML:" marker and parses the joined pieces as one
// property list. The marker and the space after it go, the line feed stays: "a" and "b" on two
// marked lines give "a\nb".
TEST_F(PPDReaderTest, EmbeddedPropertyList) {
    const std::string plistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Row {
        const char* name;
        std::string lines;
        Value expected;
        bool gzip = false;
    } rows[] = {
        {"consecutive lines",
         "*%XML: " + plistHead + "\n*%XML: <plist version=\"1.0\"><dict><key>A</key>\n*%XML: <string>x</string></dict></plist>\n",
         platform::Dictionary{{"A", "x"}}},
        {"a line between two pieces stays out",
         "*%XML: <plist version=\"1.0\"><dict><key>A</key>\n*OVNOther: \"<key>B</key><string>y</string>\"\n"
         "*%XML: <string>x</string></dict></plist>\n",
         platform::Dictionary{{"A", "x"}}},
        {"interleaved with several lines",
         "*%XML: <plist version=\"1.0\"><dict>\n*% a comment\n*OVNOne: \"1\"\n*%XML: <key>A</key><integer>7</integer>\n"
         "*OVNTwo: \"2\"\n*%XML: </dict></plist>\n",
         platform::Dictionary{{"A", 7}}},
        {"text within a piece keeps its line feed",
         "*%XML: <plist version=\"1.0\"><string>a\n*%XML: b</string></plist>\n", Value("a\nb")},
        {"gzip-compressed file", "*%XML: <plist version=\"1.0\"><array><string>z</string></array></plist>\n",
         platform::Array{"z"}, true},
        {"unparsable", "*%XML: <plist version=\"1.0\"><dict><key>A</key>\n", Value()},
        {"last piece without a line feed", "*%XML: <plist version=\"1.0\"><true/></plist>", Value(true)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cuts the fixture's own property list off at its first marker, so the row's lines are the
        // only pieces in the file.
        const std::string text = fixturePPD().substr(0, fixturePPD().find("*%XML:")) + r.lines;
        // The row's name becomes the file name, so most of these paths contain spaces, and they
        // are put into the URL unescaped.
        const std::string path = folder / (std::string(r.name) + (r.gzip ? ".ppd.gz" : ".ppd"));
        if (r.gzip) {
            writeGzip(path, text);
        } else {
            writeFile(path, text);
        }
        auto reader = ComOrvaneAPZPPDReader::initWithPPDFile("file://" + path);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->XMLAttributes(), r.expected);
        // Keywords are read from the compressed file too, so both ways of reading the PPD have to
        // unpack it.
        if (r.gzip) {
            EXPECT_EQ(reader->attributeForName("ModelName"), Value("Orvane QX90"));
        }
    }
    // No marker, a marker with nothing after it and a marker with just a line feed all count as no
    // property list.
    EXPECT_TRUE(ComOrvaneAPZPPDReader::XMLAttributesOfText("*PPD-Adobe: \"4.3\"\n").isNull());
    EXPECT_TRUE(ComOrvaneAPZPPDReader::XMLAttributesOfText("*%XML:").isNull());
    EXPECT_TRUE(ComOrvaneAPZPPDReader::XMLAttributesOfText("*%XML:\n").isNull());
}

TEST_F(PPDReaderTest, KeyOfThePropertyListIsReadOnce) {
    const std::string path = write("x.ppd", fixturePPD());
    auto reader = ComOrvaneAPZPPDReader::initWithPPDFile("file://" + path);
    // The first request parses the whole list, before the file is rewritten without one.
    EXPECT_EQ(reader->XMLAttributeForKey("Trays"), Value(platform::Array{"Roll", "Fan-fold"}));
    // A changed file does not change what was parsed.
    writeFile(path, fixturePPD().substr(0, fixturePPD().find("*%XML:")));
    // This key was not asked for before the rewrite, so its answer shows that the whole list is
    // held, not just the keys already requested.
    EXPECT_EQ(reader->XMLAttributeForKey("QX90Family"), Value("label"));
    EXPECT_TRUE(reader->XMLAttributeForKey("Nothing").isNull());
}

// Runs CUPS's own checker over the fixture PPDs, so the tool has to be on the path. Translation
// problems are reported as warnings and do not fail the file; an exit status of 0 is a pass.
TEST(FixturePPDs, PassCupstestppd) {
    for (const auto& entry : std::filesystem::directory_iterator(TEST_DATA_DIR)) {
        // extension() looks at the last suffix, so a ".ppd.gz" file would be skipped as well.
        if (entry.path().extension() != ".ppd") continue;
        const std::string command = "cupstestppd -q -W translations '" + entry.path().string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << entry.path();
    }
}

}  // namespace
