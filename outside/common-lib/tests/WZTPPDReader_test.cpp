// The QX90's PPD through libcups: attributes by name, the filter, damaged copies.
#include "common-lib/WZTPPDReader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

// Opens the PPD that the build names in PPD_FILE and looks its attributes up by keyword, then
// repeats the opening with a gzip copy and with files that must be refused. Opening is where
// failure shows: a file that cannot be used gives no reader. Once there is a reader, an unknown or
// empty keyword simply gives an empty list.
const std::string kPPD = PPD_FILE;

TEST(WZTPPDReader, AttributesOfTheQX90PPD) {
    const auto reader = WZTPPDReader::initWithPPDFile(kPPD);
    ASSERT_TRUE(reader);
    // The parentheses belong to the value and are kept.
    EXPECT_EQ(reader->attributesForName("Product"), (std::vector<std::string>{"(QX90)"}));
    EXPECT_EQ(reader->attributesForName("OVNProductName"), (std::vector<std::string>{"QX90"}));
    // One value per option keyword, in file order.
    EXPECT_EQ(reader->attributesForName("OVNMediaID"), (std::vector<std::string>{"1", "2", "3"}));
    // Equal values are not merged: the first two options both give "0 0 0 0", so the position in
    // the list still matches the option.
    EXPECT_EQ(reader->attributesForName("OVNMarginsLimitation"),
              (std::vector<std::string>{"0 0 0 0", "0 0 0 0", "0 0 9 0"}));
    EXPECT_TRUE(reader->attributesForName("NoSuchKeyword").empty());
    EXPECT_TRUE(reader->attributesForName("").empty());
    // The filter line as the file writes it (the PPD has only a cupsFilter2 line).
    const std::string text = testsupport::readFile(kPPD);
    const std::size_t at = text.find("\n*cupsFilter2: \"");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 16 characters long, counting the line break and the opening quote, so
    // begin is the first character of the value.
    const std::size_t begin = at + 16;
    EXPECT_EQ(reader->cupsFilter(), text.substr(begin, text.find('"', begin) - begin));
    EXPECT_NE(reader->cupsFilter()->find(" Rastrel"), std::string::npos);
}

TEST(WZTPPDReader, ACompressedCopyReadsAlike) {
    testsupport::TempDir dir;
    const std::string bytes = testsupport::readFile(kPPD);
    const std::string gz = dir / "QX90.ppd.gz";
    gzFile out = gzopen(gz.c_str(), "wb");
    ASSERT_TRUE(out);
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    // Closing writes out what zlib still buffers and the gzip trailer; a reader opened earlier
    // could meet an incomplete file.
    gzclose(out);
    const auto reader = WZTPPDReader::initWithPPDFile(gz);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->attributesForName("OVNMediaID").size(), 3u);
}

TEST(WZTPPDReader, MissingDamagedOrOddFilesGiveNothing) {
    testsupport::TempDir dir;
    const std::string bytes = testsupport::readFile(kPPD);
    ASSERT_GT(bytes.size(), 1000u);
    // Cut inside the first quoted value, and inside an option group.
    const std::size_t inValue = bytes.find("*Product: \"(QX") + 14;
    // The other cut, 14 characters into the Product line, ends right after "(QX" and leaves its
    // quote open.
    const std::size_t inGroup = bytes.find("*OpenUI") + 40;
    testsupport::writeFile(dir / "cut-value.ppd", bytes.substr(0, inValue));
    testsupport::writeFile(dir / "cut-group.ppd", bytes.substr(0, inGroup));
    testsupport::writeFile(dir / "empty.ppd", "");
    testsupport::writeFile(dir / "not-a-ppd.ppd", "<html>not a PPD</html>\n");
    testsupport::writeFile(dir / "garbage.ppd.gz", "\x1f\x8b\x08\x00garbage");
    std::filesystem::create_directories(dir / "folder.ppd");
    // An ordinary blocking open of a FIFO for reading waits for a writer, and there is none here.
    // The reader has to turn it down without such a wait, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.ppd").c_str(), 0600), 0);
    for (const std::string name : {"cut-value.ppd", "cut-group.ppd", "empty.ppd", "not-a-ppd.ppd", "garbage.ppd.gz",
                                   "folder.ppd", "fifo.ppd", "missing.ppd"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(WZTPPDReader::initWithPPDFile(dir / name)) << name;
    }
    EXPECT_FALSE(WZTPPDReader::initWithPPDFile(""));
}

}  // namespace
